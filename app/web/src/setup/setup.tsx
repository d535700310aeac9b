import '../styles/app.css';
import { Minus, X } from 'lucide-react';
import { createRoot } from 'react-dom/client';
import { afterFrames } from '../lib/frames';
import { commands } from '../native/commands';
import { installPageGuards } from '../native/guards';
import { t } from '../native/i18n';
import { currentWindow, installDragRegions } from '../native/window';
import { WindowButton } from '../widgets/WindowButton';
import { Wordmark } from '../widgets/Wordmark';

function SetupApp() {
  const ignore = () => {};
  return (
    <div className="page-window flex h-full flex-col">
      <header data-drag-region className="flex h-[52px] shrink-0 items-center">
        <div data-drag-region className="flex items-center gap-3 pl-[14px]">
          <Wordmark height={26} />
          <span className="text-muted">{t('setup.title')}</span>
        </div>
        <div data-drag-region className="flex-1 self-stretch" />
        <div className="flex self-stretch">
          <WindowButton label={t('window.minimize')} onClick={() => currentWindow.minimize().catch(ignore)}>
            <Minus size={15} strokeWidth={1.25} />
          </WindowButton>
          {/* Closing the wizard finishes the setup without the two choices. */}
          <WindowButton danger label={t('window.close')} onClick={() => commands.setupFinish().catch(ignore)}>
            <X size={15} strokeWidth={1.25} />
          </WindowButton>
        </div>
      </header>
      <main className="flex min-h-0 flex-1 items-center justify-center">
        <Wordmark height={64} />
      </main>
    </div>
  );
}

installPageGuards();
installDragRegions();
createRoot(document.getElementById('root')!).render(<SetupApp />);
afterFrames(2).then(() => currentWindow.show().catch(() => {}));
