// Command errors are texts: a snake_case code, optionally ": " and a detail.

/** The text function of the page texts (i18next's t, or anything with its contract). */
export type Translate = (key: string, options?: Record<string, unknown>) => string;

function asText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

function split(error: unknown): { text: string; code: string; detail: string } {
  const text = asText(error);
  const at = text.indexOf(': ');
  // A separator at the very start leaves no code: the whole text counts as the code.
  if (at > 0) return { text, code: text.slice(0, at), detail: text.slice(at + 2) };
  return { text, code: text, detail: '' };
}

/** The code part of an error: the text before the first ": ", or the whole text. */
export function errorCode(error: unknown): string {
  return split(error).code;
}

// What the text function gives back for a code without a message: no text resource holds a NUL.
const NO_TEXT = '\u0000';

/** The English message of an error; the error text itself when its code has no message. */
export function errorMessage(error: unknown, t: Translate): string {
  const { text, code, detail } = split(error);
  // Codes are snake_case words; anything else (a bridge text with spaces or dots) is no key.
  if (!/^[a-z0-9_]+$/.test(code)) return text;
  // The error text itself is never handed to the text function: as a default value it would be
  // read as a template ("$t(…)", "{{…}}") and could come back changed.
  const message = t(`errors.${code}`, { detail, defaultValue: NO_TEXT });
  return message === NO_TEXT ? text : message;
}
