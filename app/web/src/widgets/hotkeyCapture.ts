// Which hotkey row is capturing: at most one at a time, so one captured combination can never be
// saved into two settings. Starting a capture in one row ends the capture of any other.
import { create } from 'zustand';
import type { Hotkey } from '../native/types';

export const captureStore = create<{ owner: string | null }>(() => ({ owner: null }));

export const startCapture = (setting: string) => captureStore.setState({ owner: setting });
export const endCapture = (setting: string) => {
  if (captureStore.getState().owner === setting) captureStore.setState({ owner: null });
};

/** The same key code and the same set of modifiers, in any order. */
export function sameHotkey(a: Hotkey | null | undefined, b: Hotkey | null | undefined): boolean {
  if (!a || !b) return false;
  if (a.key !== b.key) return false;
  const am = new Set(a.mods);
  const bm = new Set(b.mods);
  return am.size === bm.size && [...am].every((m) => bm.has(m));
}
