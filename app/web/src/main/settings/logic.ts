// What the Privacy and About tabs and the feedback form decide, apart from drawing: the update
// line for a status, the history-days options and the feedback form's send rule.
import type { Json } from '../../native/types';
import example from './exampleUsageEvent.json';

export type UpdateButton = { kind: 'check' | 'restart'; disabled: boolean };
export interface UpdateLine {
  key: string | null; // the text's key, or none for an empty text
  vars: Record<string, string | number>;
  button: UpdateButton;
}

/** The text and button of the update control for a status; autoUpdate picks the "ready" wording. */
export function updateLine(status: { [key: string]: unknown }, autoUpdate: boolean): UpdateLine {
  const version = typeof status.version === 'string' ? status.version : '';
  const progress = typeof status.progress === 'number' && Number.isFinite(status.progress) ? status.progress : 0;
  const check = (disabled: boolean): UpdateButton => ({ kind: 'check', disabled });
  const restart: UpdateButton = { kind: 'restart', disabled: false };
  switch (status.state) {
    case 'checking':
      return { key: 'update.checking', vars: {}, button: check(true) };
    case 'upToDate':
      return { key: 'update.upToDate', vars: {}, button: check(false) };
    case 'available':
      return { key: 'update.available', vars: { version }, button: restart };
    case 'downloading':
      return {
        key: 'update.downloading',
        vars: { version, percent: Math.round(progress * 100) },
        button: check(true),
      };
    case 'ready':
      return { key: autoUpdate ? 'update.readyWhenIdle' : 'update.ready', vars: { version }, button: restart };
    case 'installing':
      return { key: 'update.installing', vars: {}, button: check(true) };
    case 'failed':
      return { key: 'update.failed', vars: {}, button: check(false) };
    default:
      return { key: null, vars: {}, button: check(false) };
  }
}

/** The history-days choices in their order; 365 reads "1 year" and 0 "Never". */
export const HISTORY_DAYS = [1, 7, 30, 90, 365, 0] as const;

export const FEEDBACK_MAX = 5000;
export const FEEDBACK_COUNTER_FROM = 4500;

/** Whether "Send" may be pressed (lengths in UTF-16 code units, as the page counts them). */
export function canSend(form: { sending: boolean; text: string; problem: boolean; diagnostics: boolean }): boolean {
  if (form.sending) return false;
  if (form.text.length > FEEDBACK_MAX) return false;
  return form.text.trim() !== '' || (form.problem && form.diagnostics);
}

/** The e-mail as sent: trimmed, or null when nothing is left. */
export function replyTo(email: string): string | null {
  const trimmed = email.trim();
  return trimmed === '' ? null : trimmed;
}

/**
 * The sample event shown while no real one is at hand: a dictation's event with the keys, their
 * order and their kinds of value exactly as the program sends them (the dictation tests check the
 * file against the event the pipeline records).
 */
export const exampleUsageEvent: { name: string; props: Json } = example;
