import { useCallback, useEffect } from 'react';
import { useEvent } from '../lib/useEvent';
import { watchSettings, watchSpeech, watchStyles } from '../lib/stores';
import { events } from '../native/events';
import { Toasts } from '../widgets/Toasts';
import { DictionaryPage } from './DictionaryPage';
import { HistoryPage } from './HistoryPage';
import { navigateTo, navStore } from './navStore';
import { NavColumn } from './NavColumn';
import { SettingsPage } from './settings/SettingsPage';
import { StylesPage } from './StylesPage';
import { TitleBar } from './TitleBar';

function CurrentPage({ page }: { page: string }) {
  switch (page) {
    case 'history':
      return <HistoryPage />;
    case 'dictionary':
      return <DictionaryPage />;
    case 'styles':
      return <StylesPage />;
    case 'settings':
      return <SettingsPage />;
    default:
      return null;
  }
}

export function App() {
  const page = navStore((s) => s.page);
  useEffect(() => {
    const releases = [watchSettings(), watchSpeech(), watchStyles()];
    return () => releases.forEach((release) => release());
  }, []);
  useEvent(
    events.navigate,
    useCallback((route: string) => navigateTo(route), []),
  );
  return (
    <div className="page-window flex h-full flex-col" data-page={page}>
      <TitleBar aside={page === 'history'} />
      <div className="flex min-h-0 flex-1">
        <NavColumn />
        <main className="min-w-0 flex-1 overflow-hidden">
          <CurrentPage page={page} />
        </main>
      </div>
      <Toasts />
    </div>
  );
}
