import { afterEach, describe, expect, it, vi } from 'vitest';
import { errorCode } from '../../src/native/errors';
import { errorMessage, i18n, languageName, resetLanguageNamesForTest, t } from '../../src/native/i18n';
import { textAt, withPlatformTexts } from '../../src/native/platformTexts';
import { en } from '../../src/native/texts';
import table from '../../../src/platform/texts/platform_texts.json';

describe('error messages', () => {
  it.each([
    [
      'download_network: HTTP 416',
      'download_network',
      'The download failed. Check the internet connection and try again. (HTTP 416)',
    ],
    [
      'failed: disk I/O error: database is locked',
      'failed',
      'Something went wrong: disk I/O error: database is locked',
    ],
    ['cleanup_timeout', 'cleanup_timeout', "The provider didn't answer in time."],
    ['startup_failed', 'startup_failed', "Your desktop didn't accept the startup setting: "],
    ['bad_model: extra detail', 'bad_model', "That speech model doesn't exist."],
    [': no code here', ': no code here', ': no code here'],
    ['not_found', 'not_found', 'not_found'],
    // Texts that look like templates stay as they came, with or without a message for the code.
    ['not_found: $t(errors.busy)', 'not_found', 'not_found: $t(errors.busy)'],
    ['not_found: id {{detail}}', 'not_found', 'not_found: id {{detail}}'],
    ['failed: $t(errors.busy) {{detail}}', 'failed', 'Something went wrong: $t(errors.busy) {{detail}}'],
    ['missing argument `key`', 'missing argument `key`', 'missing argument `key`'],
    [
      'invalid args `id` for command `model_delete`: expected a string',
      'invalid args `id` for command `model_delete`',
      'invalid args `id` for command `model_delete`: expected a string',
    ],
    ['pill: x', 'pill', 'pill: x'],
    ['', '', ''],
  ])('%j has code %j and shows %j', (error, code, message) => {
    expect(errorCode(error)).toBe(code);
    expect(errorMessage(error)).toBe(message);
  });

  it('takes Error objects by their message and inserts details without escaping', () => {
    expect(errorCode(new Error('busy'))).toBe('busy');
    expect(errorMessage('mic_failed: <b>&"device"</b>')).toBe('The microphone couldn\'t be opened: <b>&"device"</b>');
    expect(errorMessage('busy', (k) => `[${k}]`)).toBe('[errors.busy]');
  });
});

describe('platform texts', () => {
  it.each([
    [
      'startup_failed: the autostart folder is read-only',
      "Your desktop didn't accept the startup setting: the autostart folder is read-only",
    ],
    ['no_mic', 'No microphone found. Plug one in, or check your sound settings.'],
    ['mic_denied', "Microphone access is off for desktop apps in your system's privacy settings."],
  ])('%j shows %j', (error, message) => {
    expect(errorMessage(error)).toBe(message);
  });

  it('replace existing texts worded as noted, and name no facility of the other platform', () => {
    for (const [key, entry] of Object.entries(table.pages)) {
      expect(textAt(en, key), key).toBe(entry.windows);
      expect(t(key, { detail: '{{detail}}' }), key).toBe(entry.text);
      expect(entry.text, key).not.toMatch(/Windows|Credential Manager|Task Manager|registry|PowerShell/);
    }
  });

  it('leave the source texts and keys that hold no text alone', () => {
    const source = { a: { b: 'old' }, c: 'keep' };
    const result = withPlatformTexts(source, {
      'a.b': 'new',
      'a.z': 'added?',
      'c.d': 'under a text?',
      a: 'a group?',
      '__proto__.x': 'p',
      'b.c': 'x',
    });
    expect(result).toEqual({ a: { b: 'new' }, c: 'keep' });
    expect(source).toEqual({ a: { b: 'old' }, c: 'keep' });
    expect(({} as Record<string, unknown>).x).toBeUndefined();
  });
});

describe('texts', () => {
  it('are English, unescaped, with plural variants and default values', () => {
    i18n.addResource('en', 'translation', 'test.items_one', '{{count}} item');
    i18n.addResource('en', 'translation', 'test.items_other', '{{count}} items');
    expect(t('test.items', { count: 1 })).toBe('1 item');
    expect(t('test.items', { count: 0 })).toBe('0 items');
    expect(t('test.items', { count: 2 })).toBe('2 items');
    expect(t('pill.into', { app: 'Tom & Jerry <3>' })).toBe('into Tom & Jerry <3>');
    expect(t('no.such.key', { defaultValue: 'fallback' })).toBe('fallback');
    expect(t('app.name')).toBe('Orvanta');
    expect(i18n.language).toBe('en');
  });
});

describe('languageName', () => {
  afterEach(() => {
    vi.restoreAllMocks();
    resetLanguageNamesForTest();
  });

  it.each([
    ['auto', undefined, 'Detect automatically'],
    ['de', 'German?', 'German'],
    ['jw', 'Javanese (fallback)', 'Javanese'],
    ['qq', 'Qq language', 'Qq language'],
    ['qq', undefined, 'qq'],
    ['not a code!', 'Fallback', 'Fallback'],
  ])('%s → %s', (code, fallback, name) => {
    expect(languageName(code, fallback)).toBe(name);
  });

  it('upper-cases the first letter of the display name', () => {
    vi.spyOn(Intl, 'DisplayNames').mockImplementation(function () {
      return { of: (c: string) => (c === 'xx' ? 'élan' : c) } as unknown as Intl.DisplayNames;
    });
    resetLanguageNamesForTest();
    expect(languageName('xx', 'X')).toBe('Élan');
  });

  it('falls back to the given name when the display-name service cannot be created', () => {
    vi.spyOn(Intl, 'DisplayNames').mockImplementation(function () {
      throw new RangeError('no service');
    });
    resetLanguageNamesForTest();
    expect(languageName('de', 'Deutsch')).toBe('Deutsch');
    expect(languageName('de')).toBe('de');
    expect(languageName('auto')).toBe('Detect automatically');
  });
});
