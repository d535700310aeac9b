import { afterEach, describe, expect, it, vi } from 'vitest';
import { BRIDGE_BAD_REPLY, BRIDGE_MISSING, deliverEvent, invoke, listen } from '../../src/native/bridge';
import { commands } from '../../src/native/commands';
import { events, subscription } from '../../src/native/events';

type Post = (message: string) => Promise<unknown>;
function installHandler(post: Post) {
  const postMessage = vi.fn(post);
  window.webkit = { messageHandlers: { ov: { postMessage } } };
  return postMessage;
}

afterEach(() => {
  delete window.webkit;
});

const nextTask = () => new Promise((done) => setTimeout(done, 0));

describe('invoke', () => {
  it('posts one JSON string with the command and its arguments, leaving out absent ones', async () => {
    const post = installHandler(async () => '{"ok":null}');
    await commands.setSetting('theme', 'dark');
    await commands.setupFinish();
    await commands.setupFinish(true, false);
    await commands.pillClick();
    expect(post.mock.calls.map(([m]) => m)).toEqual([
      '{"cmd":"set_setting","args":{"key":"theme","value":"dark"}}',
      '{"cmd":"setup_finish","args":{}}',
      '{"cmd":"setup_finish","args":{"startWithWindows":true,"usageData":false}}',
      '{"cmd":"pill_click","args":{}}',
    ]);
    for (const [m] of post.mock.calls) expect(typeof m).toBe('string');
  });

  it.each<[string, () => Promise<unknown>, string, Record<string, unknown>]>([
    [
      'supportSend',
      () => commands.supportSend('problem', 'It froze', null, true),
      'support_send',
      { kind: 'problem', text: 'It froze', replyTo: null, diagnostics: true },
    ],
    [
      'styleCreate',
      () => commands.styleCreate('Terse', 'Be brief'),
      'style_create',
      { name: 'Terse', prompt: 'Be brief' },
    ],
    [
      'styleSave',
      () => commands.styleSave('u1', 'Terse', 'Be brief'),
      'style_save',
      { id: 'u1', name: 'Terse', prompt: 'Be brief' },
    ],
    [
      'styleTry',
      () => commands.styleTry('Be brief', 'hello there'),
      'style_try',
      { instructions: 'Be brief', text: 'hello there' },
    ],
    [
      'dictionaryAdd',
      () => commands.dictionaryAdd('gpt', 'GPT'),
      'dictionary_add',
      { term: 'gpt', replacement: 'GPT' },
    ],
    [
      'dictionaryUpdate',
      () => commands.dictionaryUpdate('7', 'gpt', null),
      'dictionary_update',
      { id: '7', term: 'gpt', replacement: null },
    ],
    ['hotkeyCapture', () => commands.hotkeyCapture(false), 'hotkey_capture', { on: false }],
    ['historyStats', () => commands.historyStats('2026-01-01'), 'history_stats', { since: '2026-01-01' }],
    ['modelDownload', () => commands.modelDownload('turbo'), 'model_download', { id: 'turbo' }],
    ['cleanupKeySet', () => commands.cleanupKeySet('sk-1'), 'cleanup_key_set', { key: 'sk-1' }],
  ])('%s sends its arguments in order under their keys', async (_name, call, cmd, args) => {
    const post = installHandler(async () => '{"ok":null}');
    await call();
    expect(JSON.parse(post.mock.calls[0][0])).toEqual({ cmd, args });
  });

  it('has one wrapper for each of the page commands', () => {
    expect(Object.keys(commands)).toHaveLength(44);
  });

  it.each([
    ['{"ok":{"setupDone":true,"a":[1,2]}}', { setupDone: true, a: [1, 2] }],
    ['{"ok":false}', false],
    ['{"ok":null}', null],
    ['{"ok":"Built-in microphone"}', 'Built-in microphone'],
  ])('resolves the ok value of %s', async (reply, value) => {
    installHandler(async () => reply);
    await expect(invoke('x')).resolves.toEqual(value);
  });

  it.each([
    ['{"err":"download_network: HTTP 416"}', 'download_network: HTTP 416'],
    ['{"err":"missing argument key"}', 'missing argument key'],
    ['{"err":"","ok":1}', ''],
    ['not json', BRIDGE_BAD_REPLY],
    ['["ok"]', BRIDGE_BAD_REPLY],
    ['{"result":1}', BRIDGE_BAD_REPLY],
    ['null', BRIDGE_BAD_REPLY],
  ])('rejects %s with the error text itself', async (reply, text) => {
    installHandler(async () => reply);
    const error = await invoke('x').catch((e: unknown) => e);
    expect(error).toBe(text);
  });

  it('rejects with a string when the reply is not a string or the native side fails the call', async () => {
    installHandler(async () => ({ ok: 1 }));
    await expect(invoke('x')).rejects.toBe(BRIDGE_BAD_REPLY);
    installHandler(async () => {
      throw new Error('unknown command nope');
    });
    await expect(invoke('nope')).rejects.toBe('unknown command nope');
    installHandler(() => {
      throw new Error('handler gone');
    });
    await expect(invoke('x')).rejects.toBe('handler gone');
  });

  it('rejects without a bridge, and when the arguments cannot be sent', async () => {
    await expect(commands.settings()).rejects.toBe(BRIDGE_MISSING);
    installHandler(async () => '{"ok":null}');
    const loop: Record<string, unknown> = {};
    loop.self = loop;
    await expect(invoke('x', loop)).rejects.toMatch(/^The arguments of x cannot be sent/);
  });
});

describe('events', () => {
  it('delivers parsed payloads to every listener of that name only', async () => {
    const a = vi.fn();
    const b = vi.fn();
    const other = vi.fn();
    const offA = await events.pillState(a);
    const offB = await events.pillState(b);
    const offO = await events.pillLevel(other);
    window.__ovEvent!('pill-state', '{"kind":"inserted","app":"Notepad"}');
    window.__ovEvent!('settings-changed', 'null');
    expect(a).toHaveBeenCalledWith({ kind: 'inserted', app: 'Notepad' });
    expect(b).toHaveBeenCalledTimes(1);
    expect(other).not.toHaveBeenCalled();
    offA();
    offB();
    offO();
    window.__ovEvent!('pill-state', '{"kind":"idle"}');
    expect(a).toHaveBeenCalledTimes(1);
  });

  it('keeps delivering when a handler throws or unsubscribes itself, and skips bad payloads', async () => {
    const seen: string[] = [];
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const err = vi.spyOn(console, 'error').mockImplementation(() => {});
    let offSelf: () => void = () => {};
    offSelf = await listen('navigate', () => {
      seen.push('self');
      offSelf();
    });
    const offBad = await listen('navigate', () => {
      throw new Error('boom');
    });
    const offGood = await events.navigate((route) => seen.push(route));
    window.__ovEvent!('navigate', '"settings:speech"');
    window.__ovEvent!('navigate', '{broken');
    window.__ovEvent!('navigate', '"settings"');
    expect(seen).toEqual(['self', 'settings:speech', 'settings']);
    expect(warn).toHaveBeenCalledTimes(1);
    expect(err).toHaveBeenCalledTimes(2);
    offBad();
    offGood();
    warn.mockRestore();
    err.mockRestore();
  });

  it('registers the same handler twice as two registrations, each removed on its own', async () => {
    const h = vi.fn();
    const off1 = await events.micLevel(h);
    const off2 = await events.micLevel(h);
    window.__ovEvent!('mic-level', '{"level":0.5,"seconds":1,"listening":true}');
    expect(h).toHaveBeenCalledTimes(2);
    off1();
    off1();
    window.__ovEvent!('mic-level', 'null');
    expect(h).toHaveBeenCalledTimes(3);
    off2();
  });

  // Each case starts a page afresh: the bridge module with the events the shell kept before it ran.
  async function freshPage(kept: [string, string][] = []) {
    vi.resetModules();
    window.__ovEarlyEvents = kept;
    const bridge = await import('../../src/native/bridge');
    return bridge;
  }
  afterEach(() => {
    window.__ovEvent = deliverEvent; // back to the module the other tests use
  });

  it('hands what came while the page started to its first listeners, the last of each name', async () => {
    const page = await freshPage([
      ['pill-state', '{"kind":"listening","app":"Editor"}'],
      ['pill-level', '{"level":0.4,"seconds":2}'],
    ]);
    expect(window.__ovEarlyEvents).toBeUndefined();
    expect(window.__ovEvent).toBe(page.deliverEvent);
    window.__ovEvent!('pill-state', '{"kind":"transcribing"}');
    const states = vi.fn();
    const levels = vi.fn();
    const second = vi.fn();
    // The first components subscribe in one task.
    await Promise.all([
      page.listen('pill-state', states),
      page.listen('pill-level', levels),
      page.listen('pill-state', second),
    ]);
    await nextTask();
    expect(states.mock.calls).toEqual([[{ kind: 'transcribing' }]]);
    expect(levels.mock.calls).toEqual([[{ level: 0.4, seconds: 2 }]]);
    expect(second).not.toHaveBeenCalled();
    window.__ovEvent!('pill-state', '{"kind":"inserted","app":"Editor"}');
    expect(second).toHaveBeenCalledWith({ kind: 'inserted', app: 'Editor' });
  });

  it('drops, once the page has started, what nobody took and what comes while nobody listens', async () => {
    const page = await freshPage([['navigate', '"settings"']]);
    const off = await page.listen('settings-changed', vi.fn());
    await nextTask();
    window.__ovEvent!('dictated', '{"text":"too early for the try step","ms":1}');
    const navigate = vi.fn();
    const dictated = vi.fn();
    await page.listen('navigate', navigate);
    await page.listen('dictated', dictated);
    await nextTask();
    expect(navigate).not.toHaveBeenCalled();
    expect(dictated).not.toHaveBeenCalled();
    off();
  });

  it('a listener released before a kept event reaches it does not get it', async () => {
    const page = await freshPage([['update-changed', 'null']]);
    const gone = vi.fn();
    const off = await page.listen('update-changed', gone);
    off();
    await nextTask();
    expect(gone).not.toHaveBeenCalled();
  });

  it('a subscription released before its registration completed ends once it does', async () => {
    const h = vi.fn();
    const release = subscription(() => events.historyChanged(h));
    release();
    await Promise.resolve();
    await Promise.resolve();
    window.__ovEvent!('history-changed', 'null');
    expect(h).not.toHaveBeenCalled();

    const kept = vi.fn();
    const releaseKept = subscription(() => events.historyChanged(kept));
    await Promise.resolve();
    window.__ovEvent!('history-changed', 'null');
    expect(kept).toHaveBeenCalledWith(null);
    releaseKept();
    window.__ovEvent!('history-changed', 'null');
    expect(kept).toHaveBeenCalledTimes(1);
  });
});
