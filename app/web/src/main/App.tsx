import { useCallback } from 'react';
import { useEvent } from '../lib/useEvent';
import { events } from '../native/events';
import { navigateTo, navStore } from './navStore';
import { NavColumn } from './NavColumn';
import { TitleBar } from './TitleBar';

export function App() {
  const page = navStore((s) => s.page);
  useEvent(
    events.navigate,
    useCallback((route: string) => navigateTo(route), []),
  );
  return (
    <div className="page-window flex h-full flex-col" data-page={page}>
      <TitleBar aside={page === 'history'} />
      <div className="flex min-h-0 flex-1">
        <NavColumn />
        <main className="min-w-0 flex-1 overflow-auto" />
      </div>
    </div>
  );
}
