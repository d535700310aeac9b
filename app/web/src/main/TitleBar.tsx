import { Copy, Minus, Square, X } from 'lucide-react';
import { useCallback, useEffect, useState } from 'react';
import { join } from '../lib/cn';
import { useEvent } from '../lib/useEvent';
import { events } from '../native/events';
import { t } from '../native/i18n';
import { currentWindow } from '../native/window';
import { WindowButton } from '../widgets/WindowButton';
import { Wordmark } from '../widgets/Wordmark';

export function TitleBar({ aside }: { aside: boolean }) {
  const [maximized, setMaximized] = useState(false);
  const [snapHover, setSnapHover] = useState(false);

  useEffect(() => {
    const ask = () =>
      currentWindow.isMaximized().then(
        (m) => setMaximized(m === true),
        () => {},
      );
    ask();
    window.addEventListener('resize', ask);
    return () => window.removeEventListener('resize', ask);
  }, []);

  useEvent(
    events.snapOverlayEnter,
    useCallback(() => setSnapHover(true), []),
  );
  useEvent(
    events.snapOverlayLeave,
    useCallback(() => setSnapHover(false), []),
  );

  const ignore = () => {};
  return (
    <header data-drag-region className="flex h-[52px] shrink-0">
      <div data-drag-region className="flex w-[200px] shrink-0 items-center bg-panel pl-[14px]">
        <Wordmark height={36} />
      </div>
      <div data-drag-region className="flex-1" />
      <div data-drag-region className={join('flex justify-end', aside && 'w-[300px] bg-panel')}>
        <WindowButton label={t('window.minimize')} onClick={() => currentWindow.minimize().catch(ignore)}>
          <Minus size={15} strokeWidth={1.25} />
        </WindowButton>
        <WindowButton
          id="titlebar-max"
          label={maximized ? t('window.restore') : t('window.maximize')}
          hot={snapHover}
          onClick={() => currentWindow.toggleMaximize().catch(ignore)}
        >
          {maximized ? (
            <Copy size={14} strokeWidth={1.25} className="-scale-x-100" />
          ) : (
            <Square size={13} strokeWidth={1.25} />
          )}
        </WindowButton>
        <WindowButton danger label={t('window.close')} onClick={() => currentWindow.close().catch(ignore)}>
          <X size={15} strokeWidth={1.25} />
        </WindowButton>
      </div>
    </header>
  );
}
