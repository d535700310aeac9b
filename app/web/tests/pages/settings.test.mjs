// The Settings page's General, Speech and Cleanup tabs in Chromium against a stand-in for the
// program: the tab frame, hotkey capture (one row at a time, in_use, Esc), the microphone list,
// the five speech-status variants, the model rows with download progress and cancel, the six
// microphone-test states, and every row of the Cleanup tab with the API key committed only on
// Enter or Save and the model list asked again on every key change.
//
// Inputs (set by CTest): OV_WEB_DIST, OV_WEB_POLICY, OV_CHROMIUM, as for pages.test.mjs.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { callsOf, openMain } from './standin.mjs';
import { browser, dist, policy, scaled, waitUntil as until } from './harness.mjs';
import { assertOutlines, boxOf, clientBoxOf, assertInside, joinFaults, walkFocus } from './layout.mjs';

const MODELS = [
  { id: 'turbo', size: 574041195, installed: false, downloaded: null },
  { id: 'small', size: 190000000, installed: true, downloaded: null },
  { id: 'base', size: 57000000, installed: true, downloaded: null },
];

// The commands of these tabs over window.__extra; the rest goes to the shared stand-in.
function installExtra(extra) {
  window.__extra = extra;
  const inner = window.webkit.messageHandlers.ov.postMessage;
  const emit = (name, payload = null) => setTimeout(() => window.__ovEvent?.(name, JSON.stringify(payload)), 0);
  window.__emit = (name, payload = null) => window.__ovEvent?.(name, JSON.stringify(payload));
  const ok = (value) => Promise.resolve(JSON.stringify({ ok: value }));
  const err = (text) => Promise.resolve(JSON.stringify({ err: text }));
  const held = {};
  window.__release = (cmd) => held[cmd]?.();
  const mask = (k) => '\u2022\u2022\u2022\u2022' + [...k].slice(-4).join('');
  window.webkit.messageHandlers.ov.postMessage = (message) => {
    const { cmd, args } = JSON.parse(message);
    const x = window.__extra;
    const s = window.__data.settings;
    const record = () => window.__calls.push({ cmd, args });
    const hold = (answer) => {
      if (!x.hold?.includes(cmd)) return answer();
      return new Promise((resolve) => (held[cmd] = () => resolve(answer())));
    };
    switch (cmd) {
      case 'set_setting':
        if (args.key === 'cleanup_provider') s.cleanupModel = null;
        return inner(message);
      case 'speech_status':
        record();
        return ok(x.speech);
      case 'models':
        record();
        return ok(x.models);
      case 'mics':
        record();
        return ok(x.mics);
      case 'languages':
        record();
        return ok(x.languages);
      case 'hotkey_capture':
        record();
        return ok(null);
      case 'model_download':
        record();
        return new Promise((resolve) => (x.downloadDone = () => resolve(JSON.stringify({ err: 'download_canceled' }))));
      case 'model_cancel':
        record();
        x.downloadDone?.();
        x.models.models[0].downloaded = null;
        emit('models-changed');
        return ok(null);
      case 'mic_test_start':
        record();
        return hold(() => (x.micError ? err(x.micError) : ok('USB Microphone')));
      case 'mic_test_stop':
        record();
        return hold(() => ok(x.micResult));
      case 'mic_test_cancel':
        record();
        return ok(null);
      case 'cleanup_key': {
        record();
        const k = x.keys[s.cleanupProvider];
        return ok(k ? mask(k) : null);
      }
      case 'cleanup_key_set': {
        record();
        const k = String(args.key).trim();
        if (!k || /\s/u.test(k) || new TextEncoder().encode(k).length > 500) return err('cleanup_bad_key');
        x.keys[s.cleanupProvider] = k;
        emit('settings-changed');
        return ok(null);
      }
      case 'cleanup_key_clear':
        record();
        if (x.clearError) return err(x.clearError);
        delete x.keys[s.cleanupProvider];
        emit('settings-changed');
        return ok(null);
      case 'cleanup_models':
        record();
        return hold(() => {
          const m = x.cleanupModels[s.cleanupProvider];
          return typeof m === 'string' ? err(m) : ok(m ?? []);
        });
      case 'cleanup_test':
        record();
        return hold(() =>
          x.testError ? err(x.testError) : ok({ ms: 1234, style: s.style, input: 'um hi', output: 'Hi.' }),
        );
      default:
        return inner(message);
    }
  };
}

async function open(route, { settings = {}, extra = {}, viewport } = {}) {
  const h = await openMain(browser, dist, policy, {
    viewport,
    settings: {
      cleanupProvider: 'openai',
      cleanupOn: true,
      cleanupModel: 'gpt-4o-mini',
      cleanupUrl: 'http://127.0.0.1:11434',
      cleanupCompatUrl: '',
      cleanupTimeout: 5,
      cleanupDictionary: true,
      pasteHotkey: { mods: ['alt', 'shift'], key: 86, keyName: 'V' },
      languageHotkey: null,
      maxMinutes: 5,
      sounds: true,
      ...settings,
    },
    initScripts: [
      [
        installExtra,
        {
          speech: { checked: true, gpuName: null, integratedName: null, usingGpu: false, gpuFailed: null },
          models: { models: MODELS, active: 'small', recommended: 'turbo' },
          mics: ['USB Microphone', ' Built-in Audio '],
          languages: [
            { code: 'en', name: 'english' },
            { code: 'de', name: 'german' },
            { code: 'fr', name: 'french' },
          ],
          keys: {},
          cleanupModels: {
            openai: ['gpt-4o-mini', 'gpt-4.1'],
            anthropic: ['claude-haiku'],
            ollama_local: ['llama3.2'],
          },
          micResult: {
            text: 'Testing one two.',
            language: 'en',
            ms: 870,
            onGpu: false,
            model: 'small',
            seconds: 3.2,
            micLost: false,
          },
          ...extra,
        },
      ],
    ],
  });
  await h.page.waitForFunction(
    (r) => {
      window.__ovEvent?.('navigate', JSON.stringify(r));
      return document.querySelector('[data-testid=settings-page]') !== null;
    },
    route,
    { timeout: scaled(10000), polling: 100 },
  );
  return h;
}
const emit = (page, name, payload = null) => page.evaluate(([n, p]) => window.__emit(n, p), [name, payload]);
const button = (scope, name) => scope.getByRole('button', { name, exact: true });
const toastTexts = (page) => page.locator('[data-tone=danger]').allTextContents();

describe('settings frame', () => {
  it('has five tabs; an unknown tab shows General', async () => {
    const { page, context, errors } = await open('settings:nonsense');
    assert.deepEqual(await page.getByRole('tab').allTextContents(), [
      'General',
      'Speech',
      'Cleanup',
      'Privacy',
      'About',
    ]);
    assert.equal(await page.getByRole('tab', { selected: true }).textContent(), 'General');
    await page.getByTestId('general-tab').waitFor();
    await page.getByRole('tab', { name: 'Cleanup' }).click();
    await page.getByTestId('cleanup-tab').waitFor();
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe('settings layout', () => {
  for (const viewport of [
    { width: 860, height: 560 },
    { width: 1120, height: 720 },
  ])
    it(`at ${viewport.width} × ${viewport.height} every tab opens at its top, whatever the last one was scrolled to`, async () => {
      const { page, context } = await open('settings:general', { viewport });
      const scroller = page.getByTestId('settings-scroll');
      await page.getByTestId('general-tab').waitFor();
      let from = 'general';
      for (const [tab, first] of [
        ['Speech', 'speech-tab'],
        ['Cleanup', 'cleanup-tab'],
        ['Privacy', 'privacy-tab'],
        ['About', 'about-tab'],
        ['General', 'general-tab'],
      ]) {
        await scroller.evaluate((el) => el.scrollTo(0, el.scrollHeight));
        await page.getByRole('tab', { name: tab }).click();
        const content = page.getByTestId(first);
        await content.waitFor();
        await until(async () => (await content.evaluate((el) => el.children.length)) > 0, `${tab} drawn`);
        assert.equal(await scroller.evaluate((el) => el.scrollTop), 0, `${tab} after ${from} opens at its top`);
        const top = await boxOf(content.locator(':scope > *').first(), `the first part of ${tab}`);
        assertInside({ ...top, height: 1 }, await clientBoxOf(scroller), `the top of ${tab} in view`);
        from = tab;
      }
      await context.close();
    });

  it('joined rows touch the row above them, with square corners where they meet', async () => {
    const { page, context } = await open('settings:general', { settings: { cleanupOn: false } });
    for (const [tab, id, least] of [
      ['General', 'general-tab', 4],
      ['Cleanup', 'cleanup-tab', 4],
    ]) {
      await page.getByRole('tab', { name: tab }).click();
      await page.getByTestId(id).waitFor();
      const { faults, joins } = await joinFaults(page, `[data-testid=${id}]`);
      assert.ok(joins >= least, `${tab} shows its joined rows (${joins})`);
      assert.deepEqual(faults, [], `${tab}: joined rows join`);
    }
    await context.close();
  });
});

describe('keyboard focus in the main window', () => {
  it('every control that Tab reaches on every page and tab draws its outline', async () => {
    const { page, context } = await open('settings:general', { settings: { cleanupProvider: 'openai_compatible' } });
    for (const tab of ['General', 'Speech', 'Cleanup', 'Privacy', 'About']) {
      await page.getByRole('tab', { name: tab }).click();
      await page.getByTestId(`${tab.toLowerCase()}-tab`).waitFor();
      assertOutlines(await walkFocus(page), `Settings, ${tab}`);
    }
    await page.getByRole('button', { name: 'Report a problem', exact: true }).click();
    await page.getByRole('dialog').getByRole('button', { name: 'See what is sent' }).click();
    assertOutlines(await walkFocus(page), 'Report a problem');
    await page.keyboard.press('Escape');
    const nav = page.getByRole('navigation').first();
    await page.evaluate(() => {
      window.__data.history = [
        {
          id: 'h1',
          createdAt: new Date().toISOString(),
          rawText: 'um hello',
          finalText: 'Hello.',
          styleId: null,
          appName: 'Editor',
          language: 'en',
          durationMs: 1000,
          insertResult: 'inserted',
        },
        {
          id: 'h2',
          createdAt: new Date().toISOString(),
          rawText: 'older',
          finalText: 'Older.',
          styleId: null,
          appName: 'Editor',
          language: 'en',
          durationMs: 1000,
          insertResult: 'admin',
        },
      ];
      window.__data.dictionary = [
        { id: 'd1', term: 'velmor', replacement: null },
        { id: 'd2', term: 'orvanta', replacement: 'Orvanta' },
      ];
      window.__data.styles = [
        ...window.__data.styles,
        { id: 'u1', name: 'Mine', builtIn: false, prompt: 'Mine.', defaultPrompt: null },
      ];
      window.__ovEvent('styles-changed', 'null');
    });
    await nav.getByRole('button', { name: 'History' }).click();
    await page.locator('[data-testid=transcript-card]').waitFor();
    assertOutlines(await walkFocus(page), 'History');
    await nav.getByRole('button', { name: 'Dictionary' }).click();
    await page.getByText('velmor').first().waitFor();
    assertOutlines(await walkFocus(page), 'Dictionary');
    await nav.getByRole('button', { name: 'Styles' }).click();
    await page.getByRole('button', { name: /^Mine/ }).click();
    await page.getByRole('textbox', { name: 'Name' }).waitFor();
    assertOutlines(await walkFocus(page), 'Styles');
    await context.close();
  });
});

describe('general tab', () => {
  it('captures one hotkey at a time and saves it only under the row that captures', async () => {
    const { page, context } = await open('settings:general');
    const dictation = page.getByTestId('hotkey-row-hotkey');
    const paste = page.getByTestId('hotkey-row-paste_hotkey');
    assert.equal(await button(dictation, 'Remove').count(), 0);
    await button(dictation, 'Change').click();
    await dictation.getByText('Press the new keys, then let go. Esc cancels.').waitFor();
    // Starting the other row ends the first capture.
    await button(paste, 'Change').click();
    await paste.getByText('Press the new keys, then let go. Esc cancels.').waitFor();
    assert.equal(await dictation.getByText('Press the new keys', { exact: false }).count(), 0);
    await until(async () => (await callsOf(page, 'hotkey_capture')).length === 3, 'three capture calls');
    assert.deepEqual(
      (await callsOf(page, 'hotkey_capture')).map((c) => c.args.on),
      [true, false, true],
    );
    await emit(page, 'hotkey-captured', { hotkey: { mods: ['ctrl', 'shift'], key: 80, keyName: 'P' }, error: null });
    await until(async () => (await callsOf(page, 'set_setting')).length === 1, 'one save');
    assert.deepEqual((await callsOf(page, 'set_setting'))[0].args, {
      key: 'paste_hotkey',
      value: { mods: ['ctrl', 'shift'], key: 80, keyName: 'P' },
    });
    await until(async () => (await callsOf(page, 'hotkey_capture')).at(-1).args.on === false, 'the capture to end');
    await context.close();
  });

  it('refuses a hotkey another row uses (modifiers in any order) and Esc ends without a toast', async () => {
    const { page, context } = await open('settings:general');
    const dictation = page.getByTestId('hotkey-row-hotkey');
    await button(dictation, 'Change').click();
    await emit(page, 'hotkey-captured', { hotkey: { mods: ['shift', 'alt'], key: 86, keyName: 'V' }, error: null });
    await page.getByText('Another Orvanta hotkey already uses those keys.').waitFor();
    assert.equal((await callsOf(page, 'set_setting')).length, 0);
    await button(dictation, 'Change').click();
    await emit(page, 'hotkey-captured', { hotkey: null, error: 'cancelled' });
    await button(dictation, 'Change').waitFor();
    await button(dictation, 'Change').click();
    await emit(page, 'hotkey-captured', { hotkey: null, error: 'reserved' });
    await page.getByText('Your desktop keeps that combination for itself.').waitFor();
    assert.equal((await toastTexts(page)).length, 2);
    await context.close();
  });

  it('lists microphones with a missing saved one, and offers the other rows', async () => {
    const { page, context } = await open('settings:general', { settings: { mic: 'Old Headset ' } });
    const select = page.getByRole('combobox', { name: 'Microphone' });
    await until(async () => (await select.locator('option').count()) === 4, 'the devices');
    assert.deepEqual(await select.locator('option').allTextContents(), [
      'System default',
      'USB Microphone',
      'Built-in Audio',
      'Old Headset (not connected)',
    ]);
    assert.equal(await select.inputValue(), 'Old Headset ');
    // Shown trimmed, stored as the system names it: the native lookup is exact.
    await select.selectOption({ label: 'Built-in Audio' });
    await until(
      async () => (await callsOf(page, 'set_setting')).at(-1)?.args.value === ' Built-in Audio ',
      'the untrimmed name',
    );
    await until(async () => (await select.inputValue()) === ' Built-in Audio ', 'the stored choice selected');
    assert.equal(await select.locator('option').count(), 3, 'the chosen device is not listed twice');
    await select.selectOption('');
    await until(async () => (await callsOf(page, 'set_setting')).at(-1)?.args.value === null, 'the default mic');
    await page.getByRole('radio', { name: 'Hold to talk' }).click();
    await page.getByRole('combobox', { name: 'Maximum dictation length' }).selectOption('10');
    await page.getByRole('switch', { name: 'Start at sign-in' }).click();
    await page.getByRole('combobox', { name: 'App theme' }).selectOption('dark');
    await until(async () => (await callsOf(page, 'set_setting')).length === 6, 'the saves');
    assert.deepEqual(
      (await callsOf(page, 'set_setting')).slice(2).map((c) => [c.args.key, c.args.value]),
      [
        ['hotkey_mode', 'hold'],
        ['max_minutes', 10],
        ['start_with_windows', true],
        ['theme', 'dark'],
      ],
    );
    await button(page, 'Test').click();
    await page.getByTestId('speech-tab').waitFor();
    await context.close();
  });
});

describe('speech tab', () => {
  it('shows the five speech-status variants', async () => {
    const variants = [
      [
        { checked: false, gpuName: null, integratedName: null, usingGpu: false, gpuFailed: null },
        'Checking this PC',
        null,
      ],
      [
        { checked: true, gpuName: 'RTX', integratedName: null, usingGpu: true, gpuFailed: 'cuda' },
        'Switched to the processor',
        'note',
      ],
      [
        { checked: true, gpuName: 'RTX 4060', integratedName: null, usingGpu: true, gpuFailed: null },
        'Runs on your RTX 4060',
        'ok',
      ],
      [
        { checked: true, gpuName: null, integratedName: 'Iris Xe', usingGpu: false, gpuFailed: null },
        "Runs on this PC's processor",
        'plain',
      ],
      [
        { checked: true, gpuName: null, integratedName: null, usingGpu: false, gpuFailed: null },
        "Runs on this PC's processor",
        'plain',
      ],
    ];
    for (const [speech, title, tone] of variants) {
      const { page, context } = await open('settings:speech', { extra: { speech } });
      const card = page.getByTestId('speech-status');
      await card.getByText(title, { exact: true }).waitFor();
      const badge = card.locator('[data-tone]');
      assert.equal(await badge.count(), tone ? 1 : 0, title);
      if (tone) assert.equal(await badge.getAttribute('data-tone'), tone);
      if (speech.integratedName)
        await card.getByText('The Iris Xe is built into the processor', { exact: false }).waitFor();
      await context.close();
    }
  });

  it('model rows: sizes, download progress and cancel, delete and choosing', async () => {
    const { page, context } = await open('settings:speech');
    await page.getByText('574 MB · Best accuracy.', { exact: false }).waitFor();
    assert.equal(await page.getByRole('radio', { name: 'Turbo' }).isDisabled(), true);
    assert.equal(await page.getByRole('radio', { name: 'Small' }).getAttribute('aria-checked'), 'true');
    await button(page, 'Download').click();
    await emit(page, 'model-progress', { id: 'turbo', done: 287020597, total: 574041195 });
    await page.getByText('287 of 574 MB').waitFor();
    await button(page, 'Cancel').click();
    await until(async () => (await callsOf(page, 'model_cancel')).length === 1, 'the cancel');
    assert.deepEqual(await toastTexts(page), []);
    await page.getByRole('button', { name: 'Delete Base' }).click();
    await until(async () => (await callsOf(page, 'model_delete')).length === 1, 'the delete');
    await page.getByRole('radio', { name: 'Base' }).click();
    await until(async () => (await callsOf(page, 'set_setting')).at(-1)?.args.key === 'model', 'the choice');
    await context.close();
  });

  it('languages: the main one, other languages as chips, and the switch hotkey', async () => {
    const { page, context } = await open('settings:speech', { settings: { language: 'en', languages: ['fr'] } });
    const speak = page.getByRole('combobox', { name: 'I speak' });
    await until(async () => (await speak.locator('option').count()) === 4, 'the languages');
    assert.deepEqual(await speak.locator('option').allTextContents(), [
      'Detect automatically',
      'English',
      'French',
      'German',
    ]);
    const add = page.getByRole('combobox', { name: 'Add' });
    assert.deepEqual(await add.locator('option').allTextContents(), ['Add', 'German']);
    await add.selectOption('de');
    await until(async () => (await callsOf(page, 'set_setting')).length === 1, 'the add');
    assert.deepEqual((await callsOf(page, 'set_setting'))[0].args, { key: 'languages', value: ['fr', 'de'] });
    await page.getByRole('button', { name: 'Remove French' }).click();
    await until(async () => (await callsOf(page, 'set_setting')).length === 2, 'the removal');
    assert.deepEqual((await callsOf(page, 'set_setting'))[1].args, { key: 'languages', value: ['de'] });
    await page.getByText('Moves to the next language. The pill shows which one.').waitFor();
    await context.close();
  });

  it('microphone test: idle, starting, listening, transcribing, done and error', async () => {
    const { page, context } = await open('settings:speech', { extra: { hold: ['mic_test_start', 'mic_test_stop'] } });
    const panel = page.getByTestId('mic-test');
    await until(async () => (await panel.getAttribute('data-state')) === 'idle', 'idle');
    await button(panel, 'Record').click();
    assert.equal(await panel.getAttribute('data-state'), 'starting');
    await panel.getByText('Opening the microphone').waitFor();
    assert.equal(await button(panel, 'Stop').isDisabled(), true);
    await page.evaluate(() => window.__release('mic_test_start'));
    await until(async () => (await panel.getAttribute('data-state')) === 'listening', 'listening');
    await emit(page, 'mic-level', { level: 0.42, seconds: 1.5, listening: true });
    await panel.getByText('Listening. Say a sentence, then press Stop.').waitFor();
    await panel.getByText('Microphone: USB Microphone').waitFor();
    assert.equal(await page.getByTestId('mic-test-level').evaluate((el) => el.style.width), '42%');
    await button(panel, 'Stop').click();
    assert.equal(await panel.getAttribute('data-state'), 'transcribing');
    await panel.getByText('Turning speech into text').waitFor();
    await page.evaluate(() => window.__release('mic_test_stop'));
    await panel.getByText('Testing one two.').waitFor();
    await panel
      .getByText('3.2 s recorded, turned into text in 0.9 s on the processor with Small. Microphone: USB Microphone')
      .waitFor();
    // 30 s stops by itself; then an error with the privacy button.
    await page.evaluate(() => {
      window.__extra.hold = [];
      window.__extra.micError = 'mic_denied';
    });
    await button(panel, 'Try again').click();
    await until(async () => (await panel.getAttribute('data-state')) === 'error', 'error');
    await panel.getByText('Microphone access is off for desktop apps', { exact: false }).waitFor();
    await button(panel, 'Open sound settings').waitFor();
    await context.close();
  });

  it('microphone test stops by itself at 30 s and cancels when the tab is left', async () => {
    const { page, context } = await open('settings:speech');
    const panel = page.getByTestId('mic-test');
    await button(panel, 'Record').click();
    await until(async () => (await panel.getAttribute('data-state')) === 'listening', 'listening');
    await emit(page, 'mic-level', { level: 0.1, seconds: 30, listening: true });
    await until(async () => (await callsOf(page, 'mic_test_stop')).length === 1, 'the stop');
    await button(panel, 'Try again').click();
    await until(async () => (await panel.getAttribute('data-state')) === 'listening', 'listening again');
    await page.getByRole('tab', { name: 'General' }).click();
    await until(async () => (await callsOf(page, 'mic_test_cancel')).length === 1, 'the cancel');
    await context.close();
  });
});

describe('cleanup tab', () => {
  it('shows its twelve rows, the example while off, and saves each', async () => {
    const { page, context, errors } = await open('settings:cleanup', { settings: { cleanupOn: false } });
    const tab = page.getByTestId('cleanup-tab');
    await tab.getByText('um so can we move the the cutover', { exact: false }).waitFor();
    await tab.getByText('Uses your own model, and it is off until you turn it on.').waitFor();
    for (const title of [
      'Clean up my text with an AI model',
      'Provider',
      'API key',
      'Model',
      'Connection',
      'Style',
      'Send my dictionary',
      'If the provider is slow',
    ])
      await tab.getByText(title, { exact: true }).first().waitFor();
    await tab.getByText('Kept in your desktop keyring, never in a file.', { exact: false }).waitFor();
    await page.getByRole('switch', { name: 'Clean up my text with an AI model' }).click();
    await until(async () => (await tab.getByText('You said', { exact: true }).count()) === 0, 'the example to go');
    const style = page.getByRole('combobox', { name: 'Style' });
    assert.equal((await style.locator('option').allTextContents()).includes('Verbatim'), false);
    await style.selectOption('email');
    await page.getByRole('switch', { name: 'Send my dictionary' }).click();
    await page.getByRole('combobox', { name: 'If the provider is slow' }).selectOption('20');
    assert.equal(
      await page.getByRole('combobox', { name: 'If the provider is slow' }).locator('option').first().textContent(),
      'Give up after 3 seconds',
    );
    await until(async () => (await callsOf(page, 'set_setting')).length === 4, 'the saves');
    assert.deepEqual(
      (await callsOf(page, 'set_setting')).map((c) => [c.args.key, c.args.value]),
      [
        ['cleanup_on', true],
        ['style', 'email'],
        ['cleanup_dictionary', false],
        ['cleanup_timeout', 20],
      ],
    );
    assert.deepEqual(errors, []);
    await context.close();
  });

  it('the key commits on Enter or Save only, Cancel keeps the old key, and every change reloads the models', async () => {
    const { page, context } = await open('settings:cleanup', { extra: { keys: { openai: 'sk-old-1111' } } });
    await page.getByTestId('masked-key').getByText('\u2022\u2022\u2022\u20221111').waitFor();
    await until(async () => (await callsOf(page, 'cleanup_models')).length === 1, 'the first list');
    await button(page, 'Replace').click();
    const field = page.getByRole('textbox', { name: 'API key' });
    await field.fill('sk-half');
    await field.blur();
    await button(page, 'Cancel').click();
    assert.equal((await callsOf(page, 'cleanup_key_set')).length, 0);
    await page.getByTestId('masked-key').getByText('\u2022\u2022\u2022\u20221111').waitFor();

    await button(page, 'Replace').click();
    await field.fill('  sk-new-2222  ');
    await field.press('Enter');
    await page.getByTestId('masked-key').getByText('\u2022\u2022\u2022\u20222222').waitFor();
    await until(async () => (await callsOf(page, 'cleanup_models')).length === 2, 'a list after the set');

    await button(page, 'Remove').click();
    await field.waitFor();
    await until(async () => (await callsOf(page, 'cleanup_models')).length === 3, 'a list after the clear');
    assert.equal(await button(page, 'Save').isDisabled(), true);
    await field.fill('pasted key with spaces');
    await button(page, 'Save').click();
    await page.getByText("That doesn't look like an API key.").waitFor();
    assert.equal(await field.inputValue(), 'pasted key with spaces');
    await context.close();
  });

  it('a refused key removal keeps the key shown and says why', async () => {
    const { page, context } = await open('settings:cleanup', {
      extra: { keys: { openai: 'sk-kept' }, clearError: 'failed: keyring error no answer' },
    });
    await button(page, 'Remove').click();
    await page.getByText('Something went wrong: keyring error no answer').waitFor();
    await page.getByTestId('masked-key').waitFor();
    await context.close();
  });

  it('address rows: trimmed without trailing slashes; empty stores nothing; switching provider asks again', async () => {
    const { page, context } = await open('settings:cleanup', {
      settings: { cleanupProvider: 'ollama_local', cleanupModel: null },
    });
    assert.equal(await page.getByRole('textbox', { name: 'API key' }).count(), 0);
    const address = page.getByRole('textbox', { name: 'Address', exact: true });
    await address.fill('  http://10.0.0.5:11434///  ');
    await address.press('Enter');
    await until(async () => (await callsOf(page, 'set_setting')).length === 1, 'the address');
    assert.deepEqual((await callsOf(page, 'set_setting'))[0].args, {
      key: 'cleanup_url',
      value: 'http://10.0.0.5:11434',
    });
    await address.fill('');
    await address.blur();
    assert.equal((await callsOf(page, 'set_setting')).length, 1);
    await page.getByText('Choose a model below first.').waitFor();
    assert.equal(await button(page, 'Test').isDisabled(), true);
    const models = page.getByRole('combobox', { name: 'Model' });
    assert.equal(await models.locator('option').first().textContent(), 'Choose a model');

    const asked = (await callsOf(page, 'cleanup_models')).length;
    await page.getByRole('combobox', { name: 'Provider', exact: true }).selectOption('openai_compatible');
    await until(async () => (await callsOf(page, 'cleanup_models')).length > asked, 'a new list');
    await page.getByText('The server lists no models.').waitFor();
    await page.getByText('API key (if the server needs one)').waitFor();
    await page.getByRole('textbox', { name: 'Address', exact: true }).waitFor();
    await context.close();
  });

  it('model list states, choosing a model, and the connection test', async () => {
    const { page, context } = await open('settings:cleanup', {
      settings: { cleanupModel: 'gone-model' },
      extra: {
        hold: ['cleanup_models', 'cleanup_test'],
        cleanupModels: { openai: ['gpt-4o-mini'], anthropic: 'cleanup_key_rejected' },
      },
    });
    const sub = page.getByTestId('model-sub');
    await sub.getByText('Asking the provider for its models...').waitFor();
    await page.evaluate(() => window.__release('cleanup_models'));
    await sub.getByText('The chat models your key can use.', { exact: false }).waitFor();
    const models = page.getByRole('combobox', { name: 'Model' });
    assert.deepEqual(await models.locator('option').allTextContents(), ['gpt-4o-mini', 'gone-model']);
    await models.selectOption('gpt-4o-mini');
    await until(async () => (await callsOf(page, 'set_setting')).length === 1, 'the model');
    await button(page, 'Test').click();
    await page.getByTestId('test-sub').getByText('Testing...').waitFor();
    assert.equal(await button(page, 'Test').isDisabled(), true);
    await page.evaluate(() => window.__release('cleanup_test'));
    await page.getByText('Connected. The test took 1.2 seconds.').waitFor();
    await page.getByText('Hi.', { exact: true }).waitFor();
    // Refresh clears the test result; a failure shows in the row.
    await page.evaluate(() => (window.__extra.hold = []));
    await page.getByRole('combobox', { name: 'Provider', exact: true }).selectOption('anthropic');
    await sub.getByText('The provider refused the API key.').waitFor();
    await page.evaluate(() => (window.__extra.cleanupModels.anthropic = []));
    await page.getByRole('button', { name: 'Refresh the list' }).click();
    await sub.getByText('Anthropic lists no models for this key.').waitFor();
    await page.evaluate(() => (window.__data.settings.cleanupModel = 'claude-haiku'));
    await context.close();
  });
});
