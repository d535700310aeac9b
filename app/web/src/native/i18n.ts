// The page texts in i18next: one language, "en", values inserted without escaping (pages put
// texts into the document as text, never as markup). Texts that name another platform's
// facilities are taken from the platform text table.
import i18next from 'i18next';
import { initReactI18next } from 'react-i18next';
import { errorMessage as messageOf, type Translate } from './errors';
import { withPlatformTexts } from './platformTexts';
import { en } from './texts';

export const TEXT_LANGUAGE = 'en';

export const i18n = i18next.createInstance();
i18n.use(initReactI18next).init({
  lng: TEXT_LANGUAGE,
  fallbackLng: TEXT_LANGUAGE,
  resources: { en: { translation: withPlatformTexts(en) } },
  interpolation: { escapeValue: false },
  returnNull: false,
  initAsync: false,
  showSupportNotice: false,
} as Parameters<typeof i18n.init>[0]);

/** The text of a key with its placeholders filled; "count" picks the _one/_other variant. */
export const t: Translate = (key, options) => i18n.t(key, options as never) as unknown as string;

/** The English message of a command error (see errors.ts). */
export function errorMessage(error: unknown, translate: Translate = t): string {
  return messageOf(error, translate);
}

let displayNames: Intl.DisplayNames | null | undefined;
function languageNames(): Intl.DisplayNames | null {
  if (displayNames === undefined) {
    try {
      displayNames = new Intl.DisplayNames([TEXT_LANGUAGE], { type: 'language', fallback: 'code' });
    } catch {
      displayNames = null;
    }
  }
  return displayNames;
}

/** The English name of a speech language code, else the fallback name, else the code. */
export function languageName(code: string, fallback?: string | null): string {
  if (code === 'auto') return t('languages.auto');
  const names = languageNames();
  if (names) {
    const lookup = code === 'jw' ? 'jv' : code;
    let name: string | undefined;
    try {
      name = names.of(lookup);
    } catch {
      name = undefined;
    }
    if (name && name !== lookup) {
      const first = String.fromCodePoint(name.codePointAt(0)!);
      return first.toLocaleUpperCase(TEXT_LANGUAGE) + name.slice(first.length);
    }
  }
  return fallback || code;
}

/** For tests: forget the display-name service so the next lookup creates it again. */
export function resetLanguageNamesForTest(): void {
  displayNames = undefined;
}
