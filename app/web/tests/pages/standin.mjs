// A stand-in for the program behind the page bridge, for page tests in Chromium: the page
// commands of the main window over in-memory data, the change events they send, and a record of
// every call. Each test gives the starting data; delays and refusals are per command.
import { existsSync, readFileSync } from 'node:fs';
import { extname, join, normalize } from 'node:path';

export const ORIGIN = 'https://app.orvanta.test';
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml' };

export const baseSettings = {
  setupDone: true,
  hotkey: { mods: ['ctrl', 'win'], key: null, keyName: null },
  hotkeyMode: 'toggle',
  mic: null,
  incognito: false,
  historySave: true,
  cleanupOn: true,
  style: 'clean',
  cleanupModel: 'llama3',
  theme: 'system',
};

const prompt = (id) => `Default instructions of ${id}.`;
export const builtInStyles = ['verbatim', 'clean', 'email', 'chat', 'bullets'].map((id) => ({
  id,
  name: null,
  builtIn: true,
  prompt: id === 'verbatim' ? '' : prompt(id),
  defaultPrompt: id === 'verbatim' ? '' : prompt(id),
}));

/** A transcript row; `minutesAgo` or `at` (a Date) sets its time. */
export function row(
  id,
  finalText,
  { minutesAgo = 0, at, rawText, appName = 'Text Editor', insertResult = 'inserted' } = {},
) {
  return {
    id,
    createdAt: (at ?? new Date(Date.now() - minutesAgo * 60000)).toISOString(),
    rawText: rawText ?? finalText,
    finalText,
    styleId: null,
    appName,
    language: 'en',
    durationMs: 4200,
    insertResult,
  };
}

// Runs in the page before its scripts.
function installStandin(config) {
  const data = {
    settings: config.settings,
    history: config.history,
    dictionary: config.dictionary,
    styles: config.styles,
  };
  window.__calls = [];
  window.__data = data;
  let next = 1;
  const emit = (name) => setTimeout(() => window.__ovEvent?.(name, 'null'), 0);
  const fail = (text) => {
    throw text;
  };
  const handlers = {
    app_info: () => ({ name: 'Orvanta', version: '0.1.0', dataDir: '/tmp' }),
    start_hidden: () => false,
    settings: () => data.settings,
    set_setting: ({ key, value }) => {
      const camel = key.replace(/_([a-z])/g, (_, c) => c.toUpperCase());
      data.settings = { ...data.settings, [camel]: value };
      emit('settings-changed');
      return null;
    },
    speech_status: () => ({ checked: true, gpuName: null, integratedName: null, usingGpu: false, gpuFailed: null }),
    models: () => ({ models: [], active: config.activeModel, recommended: 'turbo' }),
    history: ({ query }) => {
      const q = query.trim().toLowerCase();
      const rows = data.history.filter(
        (r) => !q || r.finalText.toLowerCase().includes(q) || r.rawText.toLowerCase().includes(q),
      );
      return rows.slice(0, 500);
    },
    history_stats: () => config.stats,
    history_delete: ({ id }) => {
      data.history = data.history.filter((r) => r.id !== id);
      emit('history-changed');
      return null;
    },
    history_insert: ({ id }) => (data.history.some((r) => r.id === id) ? null : fail('not_found')),
    dictionary: () => ({
      entries: data.dictionary,
      whisperWords: config.whisperWords ?? data.dictionary.filter((e) => e.replacement === null).length,
    }),
    dictionary_add: ({ term, replacement }) => {
      const id = `d${next++}`;
      data.dictionary = [...data.dictionary, { id, term: term.trim(), replacement: replacement?.trim() ?? null }];
      emit('dictionary-changed');
      return id;
    },
    dictionary_update: ({ id, term, replacement }) => {
      data.dictionary = data.dictionary.map((e) =>
        e.id === id ? { id, term: term.trim(), replacement: replacement?.trim() ?? null } : e,
      );
      emit('dictionary-changed');
      return null;
    },
    dictionary_delete: ({ id }) => {
      data.dictionary = data.dictionary.filter((e) => e.id !== id);
      emit('dictionary-changed');
      return null;
    },
    styles: () => data.styles,
    style_create: ({ name, prompt }) => {
      const id = `s${next++}`;
      data.styles = [
        ...data.styles,
        { id, name: name.trim(), builtIn: false, prompt: prompt.trim(), defaultPrompt: null },
      ];
      emit('styles-changed');
      return id;
    },
    style_save: ({ id, name, prompt }) => {
      data.styles = data.styles.map((s) =>
        s.id === id ? { ...s, prompt: prompt.trim(), name: s.builtIn ? null : (name?.trim() ?? s.name) } : s,
      );
      emit('styles-changed');
      return null;
    },
    style_reset: ({ id }) => {
      data.styles = data.styles.map((s) => (s.id === id ? { ...s, prompt: s.defaultPrompt } : s));
      emit('styles-changed');
      return null;
    },
    style_delete: ({ id }) => {
      data.styles = data.styles.filter((s) => s.id !== id);
      emit('styles-changed');
      return null;
    },
    style_try: ({ text }) => ({
      ms: 1234,
      style: 'clean',
      input: text,
      output: config.tryOutput ?? text.toUpperCase(),
    }),
  };
  const postMessage = (message) => {
    const { cmd, args } = JSON.parse(message);
    window.__calls.push({ cmd, args });
    const delay = config.delays[cmd]?.[args?.query ?? ''] ?? config.delays[cmd]?.['*'] ?? 0;
    const refusal = config.errors[cmd]?.[args?.key ?? '*'] ?? config.errors[cmd]?.['*'];
    return new Promise((resolve) => {
      setTimeout(() => {
        if (refusal) return resolve(JSON.stringify({ err: refusal }));
        try {
          const h = handlers[cmd];
          resolve(JSON.stringify({ ok: h ? h(args ?? {}) : null }));
        } catch (e) {
          resolve(JSON.stringify({ err: String(e) }));
        }
      }, delay);
    });
  };
  window.webkit = { messageHandlers: { ov: { postMessage } } };
}

/**
 * Opens index.html against the stand-in. options: settings (merged over baseSettings), history,
 * dictionary, styles (after the built-ins), stats, activeModel, whisperWords, tryOutput,
 * delays {cmd: {query or "*": ms}}, errors {cmd: {setting key or "*": error text}}, scheme,
 * viewport (1120 × 720, the window's first size, without it).
 */
export async function openMain(browser, dist, policy, options = {}) {
  const context = await browser.newContext({
    colorScheme: options.scheme ?? 'dark',
    viewport: options.viewport ?? { width: 1120, height: 720 },
  });
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: ORIGIN });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('console', (m) => {
    if (m.type() === 'error') errors.push(m.text());
  });
  await page.route(`${ORIGIN}/**`, async (route) => {
    const url = new URL(route.request().url());
    const path = normalize(decodeURIComponent(url.pathname));
    const filePath = join(dist, path);
    if (!filePath.startsWith(dist) || !existsSync(filePath)) return route.fulfill({ status: 404, body: '' });
    const headers = { 'content-type': TYPES[extname(path)] ?? 'application/octet-stream' };
    if (path.endsWith('.html')) headers['content-security-policy'] = policy;
    return route.fulfill({ status: 200, headers, body: readFileSync(filePath) });
  });
  const config = {
    settings: { ...baseSettings, ...(options.settings ?? {}) },
    history: options.history ?? [],
    dictionary: options.dictionary ?? [],
    styles: [...builtInStyles, ...(options.styles ?? [])],
    stats: options.stats ?? { total: 0, today: 0, wordsToday: 0 },
    activeModel: options.activeModel ?? 'turbo',
    whisperWords: options.whisperWords,
    tryOutput: options.tryOutput,
    delays: options.delays ?? {},
    errors: options.errors ?? {},
  };
  await page.addInitScript(installStandin, config);
  // More stand-in commands a test brings: each script runs after the stand-in is installed.
  for (const [script, arg] of options.initScripts ?? []) await page.addInitScript(script, arg);
  await page.goto(`${ORIGIN}/index.html`);
  return { page, context, errors };
}

/** The calls made so far, optionally only those of one command. */
export const callsOf = (page, cmd) => page.evaluate((cmd) => window.__calls.filter((c) => !cmd || c.cmd === cmd), cmd);
