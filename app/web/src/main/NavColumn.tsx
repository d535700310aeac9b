import { BookOpen, History, Settings, Sparkles, type LucideIcon } from 'lucide-react';
import { useEffect, useState } from 'react';
import { join } from '../lib/cn';
import { commands } from '../native/commands';
import { t } from '../native/i18n';
import { navStore, type Page } from './navStore';

const ENTRIES: { page: Page; icon: LucideIcon }[] = [
  { page: 'history', icon: History },
  { page: 'dictionary', icon: BookOpen },
  { page: 'styles', icon: Sparkles },
  { page: 'settings', icon: Settings },
];

export function NavColumn() {
  const current = navStore((s) => s.page);
  const [version, setVersion] = useState<string | null>(null);
  useEffect(() => {
    commands.appInfo().then(
      (info) => setVersion(info.version),
      () => {},
    );
  }, []);
  return (
    <nav className="flex w-[200px] shrink-0 flex-col bg-panel px-2 pb-3">
      {ENTRIES.map(({ page, icon: Icon }) => (
        <button
          key={page}
          type="button"
          aria-current={current === page ? 'page' : undefined}
          onClick={() => navStore.setState({ page })}
          className={join(
            'relative flex h-[38px] items-center gap-3 rounded-md px-3 text-left',
            current === page ? 'bg-raised text-text' : 'text-muted hover:bg-raised/60',
          )}
        >
          {current === page && <span className="absolute top-2 bottom-2 left-0 w-[3px] rounded bg-yellow-line" />}
          <Icon size={16} strokeWidth={1.75} />
          {t(`nav.${page}`)}
        </button>
      ))}
      <div className="mt-auto px-3 text-[11px] text-faint">{version !== null && t('app.version', { version })}</div>
    </nav>
  );
}
