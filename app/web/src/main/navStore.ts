import { create } from 'zustand';

export type Page = 'history' | 'dictionary' | 'styles' | 'settings';
export type SettingsTab = 'general' | 'speech' | 'cleanup' | 'privacy' | 'about';

interface NavState {
  page: Page | string;
  settingsTab: SettingsTab | string;
  feedback: null | 'feedback' | 'problem';
}

export const navStore = create<NavState>(() => ({ page: 'history', settingsTab: 'general', feedback: null }));

/** Applies a navigate route "page[:tab[:extra]]". */
export function navigateTo(route: string): void {
  const [page, tab, extra] = String(route).split(':');
  const next: Partial<NavState> = { page };
  if (tab) next.settingsTab = tab;
  if (extra === 'feedback') next.feedback = 'feedback';
  navStore.setState(next);
}
