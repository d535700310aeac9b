// The page stores shared by the main and setup pages, and the functions that fill them from
// commands and events. Pages never change a setting locally: saveSetting asks, and the new value
// arrives with the next settings-changed.
import { create } from 'zustand';
import { commands } from '../native/commands';
import { events, subscription } from '../native/events';
import { errorMessage, t } from '../native/i18n';
import type { Json, ModelsResult, Settings, SpeechInfo, Style } from '../native/types';

export const settingsStore = create<{ settings: Settings | null }>(() => ({ settings: null }));

export const speechStore = create<{
  status: SpeechInfo | null;
  models: ModelsResult | null;
  progress: Record<string, { done: number; total: number }>;
}>(() => ({ status: null, models: null, progress: {} }));

export const stylesStore = create<{ styles: Style[] }>(() => ({ styles: [] }));

export type ToastTone = 'info' | 'warn' | 'danger';
export interface Toast {
  id: number;
  text: string;
  tone: ToastTone;
}
export const toastStore = create<{ toasts: Toast[] }>(() => ({ toasts: [] }));

const MAX_TOASTS = 4;
let toastCounter = 0;

/** Shows a toast for `timeout` ms; at most four are on screen, the oldest going first. */
export function showToast(text: string, tone: ToastTone = 'info', timeout = 5000): void {
  const toast: Toast = { id: ++toastCounter, text, tone };
  toastStore.setState((s) => ({ toasts: [...s.toasts.slice(-(MAX_TOASTS - 1)), toast] }));
  setTimeout(() => toastStore.setState((s) => ({ toasts: s.toasts.filter((x) => x.id !== toast.id) })), timeout);
}

/** A danger toast with the English message of a command error. */
export function showError(error: unknown): void {
  showToast(errorMessage(error), 'danger');
}

export async function reloadSettings(): Promise<void> {
  const settings = await commands.settings();
  settingsStore.setState({ settings });
}

/** Loads the settings (again every second until it works) and follows settings-changed. */
export function watchSettings(retryMs = 1000): () => void {
  let released = false;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const first = () => {
    reloadSettings().catch(() => {
      if (!released) timer = setTimeout(first, retryMs);
    });
  };
  first();
  const unsubscribe = subscription(() => events.settingsChanged(() => reloadSettings().catch(() => {})));
  return () => {
    released = true;
    clearTimeout(timer);
    unsubscribe();
  };
}

/** Asks for a setting change; a refusal is shown as a danger toast. Resolves whether it worked. */
export async function saveSetting(key: string, value: Json): Promise<boolean> {
  try {
    await commands.setSetting(key, value);
    return true;
  } catch (error) {
    showError(error);
    return false;
  }
}

export async function reloadSpeechStatus(): Promise<void> {
  const status = await commands.speechStatus();
  speechStore.setState({ status });
}

export async function reloadModels(): Promise<void> {
  const models = await commands.models();
  if (!models || !Array.isArray(models.models)) return;
  const progress = { ...speechStore.getState().progress };
  for (const m of models.models) if (m.downloaded === null) delete progress[m.id];
  speechStore.setState({ models, progress });
}

export function watchSpeech(): () => void {
  const quiet = () => {};
  const both = () => {
    reloadSpeechStatus().catch(quiet);
    reloadModels().catch(quiet);
  };
  both();
  const subs = [
    subscription(() => events.speechStatus(both)),
    subscription(() => events.modelsChanged(() => reloadModels().catch(quiet))),
    subscription(() =>
      events.modelProgress((p) =>
        speechStore.setState((s) => ({ progress: { ...s.progress, [p.id]: { done: p.done, total: p.total } } })),
      ),
    ),
  ];
  return () => subs.forEach((release) => release());
}

export async function reloadStyles(): Promise<void> {
  const styles = await commands.styles();
  if (Array.isArray(styles)) stylesStore.setState({ styles });
}

export function watchStyles(): () => void {
  reloadStyles().catch(() => {});
  return subscription(() => events.stylesChanged(() => reloadStyles().catch(() => {})));
}

const BUILT_IN_NAMES = new Set(['verbatim', 'clean', 'email', 'chat', 'bullets']);

/** The display name of a style: the user's name, else the built-in's text, else the id. */
export function styleName(id: string, styles: Style[] = stylesStore.getState().styles): string {
  const own = styles.find((s) => s.id === id)?.name;
  if (own) return own;
  if (BUILT_IN_NAMES.has(id)) return t(`styles.${id}.name`);
  return id;
}
