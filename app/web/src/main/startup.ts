// How the main window shows itself at start. It is created hidden; once its page is on screen
// it shows itself unless setup is not done yet (the setup window is in front then) or the
// program was started hidden. A failed question never leaves the user without a window.
import type { Settings } from '../native/types';

export interface StartDeps {
  settings: () => Promise<Settings>;
  startHidden: () => Promise<boolean>;
  show: () => Promise<unknown>;
}

/** Returns whether the window was asked to show. */
export async function showMainAtStart(deps: StartDeps): Promise<boolean> {
  let setupDone: boolean;
  try {
    setupDone = (await deps.settings()).setupDone === true;
  } catch {
    await deps.show().catch(() => {});
    return true;
  }
  if (!setupDone) return false;
  let hidden = false;
  try {
    hidden = (await deps.startHidden()) === true;
  } catch {
    hidden = false;
  }
  if (hidden) return false;
  await deps.show().catch(() => {});
  return true;
}
