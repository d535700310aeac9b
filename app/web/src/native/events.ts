// One subscribe function per event the shell sends. Each returns a promise of the function that
// ends the subscription.
import { listen, type EventHandler, type Unlisten } from './bridge';
import type { Dictated, HotkeyCaptured, MicLevel, ModelProgress, PillLevel, PillState } from './types';

type Sub<T> = (handler: EventHandler<T>) => Promise<Unlisten>;
const on =
  <T>(name: string): Sub<T> =>
  (handler) =>
    listen<T>(name, handler);

export const events = {
  settingsChanged: on<null>('settings-changed'),
  navigate: on<string>('navigate'),
  speechStatus: on<null>('speech-status'),
  modelsChanged: on<null>('models-changed'),
  modelProgress: on<ModelProgress>('model-progress'),
  micLevel: on<MicLevel>('mic-level'),
  micLost: on<null>('mic-lost'),
  stylesChanged: on<null>('styles-changed'),
  dictated: on<Dictated>('dictated'),
  dictionaryChanged: on<null>('dictionary-changed'),
  historyChanged: on<null>('history-changed'),
  hotkeyCaptured: on<HotkeyCaptured>('hotkey-captured'),
  pillState: on<PillState>('pill-state'),
  pillLevel: on<PillLevel>('pill-level'),
  updateChanged: on<null>('update-changed'),
  // Hover of the native snap overlay kept over the title bar's maximise button.
  snapOverlayEnter: on<null>('snap-overlay://mouseenter'),
  snapOverlayLeave: on<null>('snap-overlay://mouseleave'),
};

/**
 * Runs subscribe now and returns a release function usable at once: when it is called before
 * the registration has completed, the subscription is ended as soon as it does.
 */
export function subscription(subscribe: () => Promise<Unlisten>): () => void {
  let released = false;
  let unlisten: Unlisten | null = null;
  subscribe().then(
    (u) => {
      if (released) u();
      else unlisten = u;
    },
    () => {
      // A failed registration is not retried; the page just misses those updates.
    },
  );
  return () => {
    released = true;
    unlisten?.();
    unlisten = null;
  };
}
