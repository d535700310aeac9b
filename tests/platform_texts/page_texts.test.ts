// The pages' English texts against the platform text table: every text that names a facility of
// the Windows desktop (as the texts are first worded) must have an entry in the table, so this
// build shows its own wording instead. Run by Vitest from app/web (see CMakeLists.txt).
import { describe, expect, it } from 'vitest';
import { en } from '../../app/web/src/native/texts';
import { t } from '../../app/web/src/native/i18n';
import table from '../../app/src/platform/texts/platform_texts.json';

type Tree = { readonly [key: string]: string | Tree };

// Names of Windows facilities (and of the system itself) a page text may mention.
const WINDOWS_FACILITIES: readonly RegExp[] = [
  /\bWindows\b/, // "Admin windows" (lower case) names windows, not the system
  /\bWin\b/,
  /\bregistry\b/i,
  /\bprivacy settings\b/i,
  /\bStart menu\b/i,
  /\bnotification area\b/i,
  /\bCredential Manager\b/i,
  /\bTask Manager\b/i,
  /\bPowerShell\b/i,
  /\bControl Panel\b/i,
  /\bSettings app\b/i,
  /\bFile Explorer\b/i,
  /\btaskbar\b/i,
  /\bWASAPI\b/,
  /\bUAC\b/,
];

function leaves(tree: Tree, prefix = ''): [string, string][] {
  return Object.entries(tree).flatMap(([k, v]): [string, string][] => {
    const key = prefix ? `${prefix}.${k}` : k;
    return typeof v === 'string' ? [[key, v]] : leaves(v, key);
  });
}

const namesAFacility = (text: string) => WINDOWS_FACILITIES.find((re) => re.test(text));

describe('page texts naming a Windows facility', () => {
  it('the check recognises the facilities it is meant to find', () => {
    for (const text of [
      'Open privacy settings',
      'Pin it to the Start menu.',
      'Stored in the registry.',
      'Windows keeps that combination for itself.',
      'Ctrl+Win',
      'Opens in the notification area.',
    ])
      expect(namesAFacility(text), text).toBeDefined();
    for (const text of ['Admin windows can’t receive text', 'Winning', 'Open sound settings', 'from the tray menu'])
      expect(namesAFacility(text), text).toBeUndefined();
  });

  it('all have an entry in the platform text table, which the pages show instead', () => {
    const pages: Record<string, { text: string }> = table.pages;
    const named = leaves(en as unknown as Tree).filter(([, text]) => namesAFacility(text));
    const missing = named.filter(([key]) => !Object.hasOwn(pages, key)).map(([key, text]) => `${key}: ${text}`);
    expect(missing).toEqual([]);
    for (const [key, text] of named) expect(t(key, { detail: '{{detail}}' }), key).not.toBe(text);
  });
});
