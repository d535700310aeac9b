// The Styles page's rules: which style is in use and shown, the duplicate's name, and what the
// editor saves.
import type { Style } from '../native/types';

export const STYLE_NAME_MAX_CHARS = 40;
export const STYLE_PROMPT_MAX_CHARS = 4000;

/** The style in use: the style setting while cleanup is on, else Verbatim. */
export function styleInUse(cleanupOn: boolean, style: string): string {
  return cleanupOn ? style : 'verbatim';
}

/** The selected style if it exists, else the one in use if it exists, else the first. */
export function shownStyle(styles: Style[], selected: string | null, inUse: string): Style | undefined {
  return styles.find((s) => s.id === selected) ?? styles.find((s) => s.id === inUse) ?? styles[0];
}

/**
 * The first `max` characters of a text. Characters are code points, so a pair of UTF-16
 * surrogates (an emoji, for example) is never split.
 */
export function cutChars(text: string, max: number): string {
  const chars = Array.from(text);
  return chars.length > max ? chars.slice(0, max).join('') : text;
}

export type EditorSave =
  | { kind: 'none' }
  | { kind: 'restoreName' }
  | { kind: 'restorePrompt' }
  | { kind: 'save'; name: string | null; prompt: string };

/** What leaving the editor does with what is typed. */
export function editorSave(style: Style, name: string, prompt: string): EditorSave {
  const own = !style.builtIn;
  if (own && name.trim() === '') return { kind: 'restoreName' };
  if (prompt.trim() === '') return { kind: 'restorePrompt' };
  const nameChanged = own && name !== (style.name ?? '');
  if (prompt !== style.prompt || nameChanged) return { kind: 'save', name: own ? name : null, prompt };
  return { kind: 'none' };
}
