import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fittingInsertion } from '../../src/lib/charLimit';
import {
  limitChars,
  matches,
  ruleEditNeedsSave,
  searchKey,
  splitEntries,
  wordEditNeedsSave,
} from '../../src/lib/dictionaryLogic';
import { formatDuration, formatListTime, formatWhen, startOfToday } from '../../src/lib/historyFormat';
import { hotkeyCaps, keycapGeometry } from '../../src/lib/keycap';
import { latestLoader } from '../../src/lib/latest';
import { showToast, styleName, toastStore } from '../../src/lib/stores';
import { cutChars, editorSave, shownStyle, styleInUse } from '../../src/lib/styleLogic';
import { chooseStyle } from '../../src/main/chooseStyle';
import { navStore } from '../../src/main/navStore';
import type { Style } from '../../src/native/types';

type Post = (message: string) => Promise<unknown>;
function installHandler(post: Post) {
  const postMessage = vi.fn(post);
  window.webkit = { messageHandlers: { ov: { postMessage } } };
  return postMessage;
}
afterEach(() => {
  delete window.webkit;
  vi.useRealTimers();
});

describe('history dates and durations', () => {
  const now = new Date(2026, 5, 15, 14, 30); // local time

  it('starts today at local midnight, written in UTC with milliseconds', () => {
    const since = startOfToday(now);
    expect(since).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:00\.000Z$/);
    expect(new Date(since).getTime()).toBe(new Date(2026, 5, 15).getTime());
  });

  it.each([
    ['today', new Date(2026, 5, 15, 15, 5), '3:05 PM', '3:05 PM'],
    ['yesterday', new Date(2026, 5, 14, 9, 0), 'Yesterday', 'Yesterday, 9:00 AM'],
    ['this year', new Date(2026, 0, 3, 9, 0), 'Jan 3', 'Jan 3, 9:00 AM'],
    ['an earlier year', new Date(2024, 10, 20, 9, 0), 'Nov 20, 2024', 'Nov 20, 2024, 9:00 AM'],
  ])('%s', (_name, when, list, full) => {
    expect(formatListTime(when.toISOString(), now)).toBe(list);
    expect(formatWhen(when.toISOString(), now)).toBe(full);
  });

  it.each([
    [400, '0:01'],
    [0, '0:01'],
    [1499, '0:01'],
    [1500, '0:02'],
    [75000, '1:15'],
    [3_600_000, '60:00'],
  ])('%d ms lasts %s', (ms, text) => expect(formatDuration(ms)).toBe(text));
});

describe('latest loader', () => {
  it('loads only the last text after the delay and drops answers for older texts', async () => {
    vi.useFakeTimers();
    const pending = new Map<string, (r: string) => void>();
    const load = vi.fn((q: string) => new Promise<string>((resolve) => pending.set(q, resolve)));
    const accepted: string[] = [];
    const loader = latestLoader(load, (r: string) => accepted.push(r));
    loader.request('h', 150);
    loader.request('he', 150);
    vi.advanceTimersByTime(149);
    loader.request('hel', 150);
    vi.advanceTimersByTime(150);
    expect(load.mock.calls.map(([q]) => q)).toEqual(['hel']);
    loader.request('', 0); // cleared: at once
    expect(load.mock.calls.map(([q]) => q)).toEqual(['hel', '']);
    pending.get('')!('newest');
    pending.get('hel')!('stale');
    await vi.runAllTimersAsync();
    expect(accepted).toEqual(['newest']);
  });
});

describe('dictionary logic', () => {
  const entries = [
    { id: '1', term: 'velmor', replacement: null },
    { id: '2', term: 'orvanta', replacement: 'Orvanta' },
    { id: '3', term: 'New York', replacement: null },
  ];
  it('splits words from rules and searches term and replacement without case', () => {
    const { words, rules } = splitEntries(entries);
    expect(words.map((e) => e.id)).toEqual(['1', '3']);
    expect(rules.map((e) => e.id)).toEqual(['2']);
    const key = searchKey('  ORV ');
    expect(entries.filter((e) => matches(e, key)).map((e) => e.id)).toEqual(['2']);
    expect(entries.filter((e) => matches(e, searchKey('YORK'))).map((e) => e.id)).toEqual(['3']);
    expect(entries.filter((e) => matches(e, searchKey('  '))).length).toBe(3);
  });
  it('sends an edit only when it changes something', () => {
    expect(wordEditNeedsSave(entries[0], '  velmor  ')).toBe(false);
    expect(wordEditNeedsSave(entries[0], '   ')).toBe(false);
    expect(wordEditNeedsSave(entries[0], 'Velmor')).toBe(true);
    expect(ruleEditNeedsSave(entries[1], ' orvanta', 'Orvanta ')).toBe(false);
    expect(ruleEditNeedsSave(entries[1], 'orvanta', ' ')).toBe(false);
    expect(ruleEditNeedsSave(entries[1], 'orvanta', 'ORVANTA')).toBe(true);
  });
  it.each([
    // value, selection start and end (UTF-16), inserted, max, what fits
    ['abc', 1, 1, 'x', 3, ''],
    ['abc', 1, 2, 'xy', 3, 'x'], // the selection's characters make room
    ['ab', 2, 2, 'xyz', 3, 'x'],
    ['😀😀', 2, 2, '😀😀', 3, '😀'], // emoji count as one and are never split
    ['😀😀', 0, 2, 'ab', 3, 'ab'],
    ['', 0, 0, 'abc', 3, 'abc'],
  ])('into %j [%i, %i) the insertion %j under %i keeps %j', (value, start, end, inserted, max, fits) => {
    expect(fittingInsertion(value, start, end, inserted, max)).toBe(fits);
  });
  it('limits fields to 100 characters, counting an emoji as one', () => {
    expect(Array.from(limitChars('😀'.repeat(150))).length).toBe(100);
    expect(limitChars('x'.repeat(10000)).length).toBe(100);
  });
});

const style = (id: string, over: Partial<Style> = {}): Style => ({
  id,
  name: null,
  builtIn: true,
  prompt: `${id} prompt`,
  defaultPrompt: `${id} prompt`,
  ...over,
});

describe('style logic', () => {
  const styles = [
    style('verbatim', { prompt: '', defaultPrompt: '' }),
    style('clean'),
    style('u1', { builtIn: false, name: 'Mine', defaultPrompt: null }),
  ];
  it('uses Verbatim while cleanup is off and shows selected, then in use, then first', () => {
    expect(styleInUse(false, 'clean')).toBe('verbatim');
    expect(styleInUse(true, 'u1')).toBe('u1');
    expect(shownStyle(styles, 'u1', 'clean')?.id).toBe('u1');
    expect(shownStyle(styles, 'gone', 'clean')?.id).toBe('clean');
    expect(shownStyle(styles, null, 'gone')?.id).toBe('verbatim');
  });
  // Regression: the duplicate's name was cut by UTF-16 units and could end in half an emoji.
  it('cuts a duplicate name by characters, never inside a surrogate pair', () => {
    const name = `${'a'.repeat(38)}😀😀 copy`;
    const cut = cutChars(name, 40);
    expect(Array.from(cut).length).toBe(40);
    expect(cut.endsWith('😀😀')).toBe(true);
    expect(cut).not.toMatch(/[\uD800-\uDBFF]$/);
    expect(cutChars(`${'b'.repeat(38)} copy`, 40)).toBe(`${'b'.repeat(38)} c`);
  });
  it('restores blank fields, sends null as the name of a built-in, and skips unchanged text', () => {
    const own = styles[2];
    expect(editorSave(own, '  ', 'x')).toEqual({ kind: 'restoreName' });
    expect(editorSave(own, 'Mine', ' \n ')).toEqual({ kind: 'restorePrompt' });
    expect(editorSave(own, 'Mine', own.prompt)).toEqual({ kind: 'none' });
    expect(editorSave(own, 'Ours', own.prompt)).toEqual({ kind: 'save', name: 'Ours', prompt: own.prompt });
    expect(editorSave(styles[1], '', 'Shorter.')).toEqual({ kind: 'save', name: null, prompt: 'Shorter.' });
  });
  it('names built-in styles by their texts and user styles by their names', () => {
    expect(styleName('bullets', styles)).toBe('Bullet list');
    expect(styleName('u1', styles)).toBe('Mine');
    expect(styleName('unknown-id', styles)).toBe('unknown-id');
  });
});

describe('choosing a style', () => {
  beforeEach(() => navStore.setState({ page: 'styles', settingsTab: 'general' }));
  const sent = (post: ReturnType<typeof installHandler>) => post.mock.calls.map(([m]) => JSON.parse(m as string));

  it('turns cleanup on after the style was stored, when a model is set', async () => {
    const post = installHandler(async () => '{"ok":null}');
    await chooseStyle('email', true);
    expect(sent(post)).toEqual([
      { cmd: 'set_setting', args: { key: 'style', value: 'email' } },
      { cmd: 'set_setting', args: { key: 'cleanup_on', value: true } },
    ]);
  });
  it('without a model stores the style, warns and opens the Cleanup tab', async () => {
    const post = installHandler(async () => '{"ok":null}');
    await chooseStyle('email', false);
    expect(sent(post)).toEqual([{ cmd: 'set_setting', args: { key: 'style', value: 'email' } }]);
    expect(navStore.getState()).toMatchObject({ page: 'settings', settingsTab: 'cleanup' });
    expect(toastStore.getState().toasts.at(-1)).toMatchObject({
      text: 'Choose a cleanup provider and model first.',
      tone: 'warn',
    });
  });
  // Regression: cleanup was turned on although the style itself had been refused.
  it('stops when the style is refused', async () => {
    const post = installHandler(async (m) =>
      JSON.parse(m).args.key === 'style' ? '{"err":"bad_setting"}' : '{"ok":null}',
    );
    await chooseStyle('deleted-style', true);
    expect(sent(post).map((c) => c.args.key)).toEqual(['style']);
    expect(toastStore.getState().toasts.at(-1)).toMatchObject({
      text: "That setting can't be changed.",
      tone: 'danger',
    });
    expect(navStore.getState().page).toBe('styles');
  });
  it('Verbatim only turns cleanup off', async () => {
    const post = installHandler(async () => '{"ok":null}');
    await chooseStyle('verbatim', true);
    expect(sent(post)).toEqual([{ cmd: 'set_setting', args: { key: 'cleanup_on', value: false } }]);
  });
});

describe('toasts and keycaps', () => {
  it('keeps at most four toasts, dropping the oldest, each for its timeout', () => {
    vi.useFakeTimers();
    toastStore.setState({ toasts: [] });
    for (let i = 1; i <= 5; i++) showToast(`t${i}`, 'danger');
    expect(toastStore.getState().toasts.map((x) => x.text)).toEqual(['t2', 't3', 't4', 't5']);
    vi.advanceTimersByTime(5000);
    expect(toastStore.getState().toasts).toEqual([]);
  });
  it('sizes caps by label and height and lists a hotkey as its caps', () => {
    expect(keycapGeometry('F5', 72).width).toBe(Math.round(Math.max(1.15 * 72, 2 * 72 * 0.3 + 0.6 * 72)));
    expect(keycapGeometry('Right Ctrl', 40).width).toBe(Math.round(10 * 40 * 0.24 + 0.6 * 40));
    expect(hotkeyCaps({ mods: ['rctrl'], key: null, keyName: null })).toEqual([{ mod: 'rctrl' }]);
    expect(hotkeyCaps({ mods: ['ctrl', 'win'], key: 32, keyName: 'Space' })).toEqual([
      { mod: 'ctrl' },
      { mod: 'win' },
      { text: 'Space' },
    ]);
    expect(hotkeyCaps(null)).toEqual([{ mod: 'ctrl' }, { mod: 'win' }]);
  });
});
