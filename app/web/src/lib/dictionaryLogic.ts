// The Dictionary page's own light logic: the split into words and rules, the search, and which
// edits need a command.
import type { DictionaryEntry } from '../native/types';

export const FIELD_MAX_CHARS = 100;

export function splitEntries(entries: DictionaryEntry[]): { words: DictionaryEntry[]; rules: DictionaryEntry[] } {
  return {
    words: entries.filter((e) => e.replacement === null),
    rules: entries.filter((e) => e.replacement !== null),
  };
}

/** The search text as the filter uses it: trimmed and lower-cased. */
export function searchKey(search: string): string {
  return search.trim().toLowerCase();
}

export function matches(entry: DictionaryEntry, key: string): boolean {
  if (!key) return true;
  return entry.term.toLowerCase().includes(key) || (entry.replacement ?? '').toLowerCase().includes(key);
}

/** A word edit needs the command unless it is blank or the stored term again. */
export function wordEditNeedsSave(stored: DictionaryEntry, term: string): boolean {
  const trimmed = term.trim();
  return trimmed !== '' && trimmed !== stored.term;
}

/** A rule edit needs the command unless a side is blank or both are the stored ones again. */
export function ruleEditNeedsSave(stored: DictionaryEntry, term: string, replacement: string): boolean {
  const a = term.trim();
  const b = replacement.trim();
  if (!a || !b) return false;
  return !(a === stored.term && b === stored.replacement);
}

/** Cuts a typed text to the field limit, counting characters (code points). */
export function limitChars(text: string, max = FIELD_MAX_CHARS): string {
  const chars = Array.from(text);
  return chars.length > max ? chars.slice(0, max).join('') : text;
}
