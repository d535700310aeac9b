// The setup wizard in Chromium against a stand-in for the program: its six screens and the Back
// and Next rules, the country list and map, every microphone test state, the model step with a
// download's progress and cancel, the trial box, the usage step and Finish (also refused).
//
// Inputs (set by CTest): OV_WEB_DIST, OV_WEB_POLICY, OV_CHROMIUM, as for pages.test.mjs.
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { extname, join, normalize } from 'node:path';
import { describe, it } from 'node:test';
import { browser, dist, policy, waitUntil as waitFor } from './harness.mjs';
import { assertInside, assertOutlines, boxOf, clientBoxOf, scrolls, walkFocus } from './layout.mjs';

const ORIGIN = 'https://app.orvanta.test';
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml' };

const MODELS = [
  { id: 'turbo', size: 574041195, installed: false, downloaded: null },
  { id: 'small', size: 190000000, installed: false, downloaded: null },
  { id: 'base', size: 57000000, installed: true, downloaded: null },
];

// Runs in the page before its scripts: the setup window's commands over window.__data.
function installStandin(config) {
  const data = structuredClone(config);
  window.__data = data;
  window.__calls = [];
  window.__emit = (name, payload = null) => window.__ovEvent?.(name, JSON.stringify(payload));
  const emitLater = (name, payload) => setTimeout(() => window.__emit(name, payload), 0);
  const handlers = {
    settings: () => data.settings,
    set_setting: ({ key, value }) => {
      data.settings = { ...data.settings, [key]: value };
      if (key === 'country') data.settings.usageDefault = !data.euCodes.includes(value);
      emitLater('settings-changed');
      return null;
    },
    speech_status: () => data.speech,
    models: () => data.models,
    mics: () => {
      if (data.micsFail) throw 'failed: no audio system';
      return data.mics;
    },
    mic_test_start: () => {
      if (data.micError) throw data.micError;
      data.micRunning = (data.micRunning ?? 0) + 1;
      return 'started';
    },
    mic_test_cancel: () => {
      data.micRunning = 0;
      return null;
    },
    open_mic_privacy: () => null,
    model_download: ({ id }) =>
      new Promise((resolve, reject) => {
        data.downloads[id] = { resolve, reject };
      }),
    model_cancel: ({ id }) => {
      data.downloads[id]?.reject('download_canceled');
      delete data.downloads[id];
      emitLater('models-changed');
      return null;
    },
    model_delete: () => null,
    setup_finish: () => {
      if (data.finishError) throw data.finishError;
      return null;
    },
  };
  window.__finishDownload = (id) => {
    data.models = {
      ...data.models,
      active: id,
      models: data.models.models.map((m) => (m.id === id ? { ...m, installed: true, downloaded: null } : m)),
    };
    data.downloads[id]?.resolve(null);
    window.__emit('models-changed');
  };
  const postMessage = async (message) => {
    const { cmd, args } = JSON.parse(message);
    window.__calls.push({ cmd, args });
    try {
      const h = handlers[cmd];
      return JSON.stringify({ ok: h ? await h(args ?? {}) : null });
    } catch (e) {
      return JSON.stringify({ err: String(e) });
    }
  };
  window.webkit = { messageHandlers: { ov: { postMessage } } };
}

const EU = 'AT BE BG HR CY CZ DK EE FI FR DE GR HU IE IT LV LT LU MT NL PL PT RO SK SI ES SE IS LI NO GB CH'.split(' ');

async function openSetup(options = {}) {
  const context = await browser.newContext({
    colorScheme: 'dark',
    viewport: { width: 760, height: 540 },
    reducedMotion: options.reducedMotion ?? 'no-preference',
  });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.route(`${ORIGIN}/**`, async (route) => {
    const url = new URL(route.request().url());
    const path = normalize(decodeURIComponent(url.pathname));
    const filePath = join(dist, path);
    if (!filePath.startsWith(dist) || !existsSync(filePath)) return route.fulfill({ status: 404, body: '' });
    const headers = { 'content-type': TYPES[extname(path)] ?? 'application/octet-stream' };
    if (path.endsWith('.html')) headers['content-security-policy'] = policy;
    return route.fulfill({ status: 200, headers, body: readFileSync(filePath) });
  });
  const country = options.country === undefined ? null : options.country;
  const config = {
    euCodes: EU,
    settings: {
      setupDone: false,
      country,
      usageDefault: country ? !EU.includes(country) : true,
      mic: options.mic ?? null,
      hotkey: { mods: ['ctrl', 'win'], key: null, keyName: null },
      hotkeyMode: options.hotkeyMode ?? 'toggle',
    },
    speech: options.speech ?? { checked: true, gpuName: null, integratedName: null, usingGpu: false, gpuFailed: null },
    models: { models: options.models ?? MODELS, active: options.active ?? null, recommended: 'turbo' },
    mics: options.mics ?? ['  USB Microphone  ', 'Built-in Audio'],
    micsFail: options.micsFail ?? false,
    micError: options.micError ?? null,
    finishError: options.finishError ?? null,
    downloads: {},
  };
  await page.addInitScript(installStandin, config);
  await page.goto(`${ORIGIN}/setup.html`);
  await page.getByRole('button', { name: 'Set it up' }).waitFor();
  return { page, context, errors };
}

const calls = (page, cmd) => page.evaluate((cmd) => window.__calls.filter((c) => c.cmd === cmd), cmd);
const emit = (page, name, payload = null) => page.evaluate(([n, p]) => window.__emit(n, p), [name, payload]);
const heading = (page) => page.getByRole('heading', { level: 1 }).textContent();
const click = (page, name) => page.getByRole('button', { name, exact: true }).click();
async function goTo(page, title, nexts) {
  await click(page, 'Set it up');
  for (let i = 0; i < nexts; i++) await click(page, 'Next');
  assert.equal(await heading(page), title);
}
describe('setup wizard', () => {
  it('walks the six screens forward and back, with the step strip', async () => {
    const { page, context, errors } = await openSetup({ active: 'base' });
    assert.equal(await page.getByText('Welcome to').count(), 1);
    assert.equal(await page.getByText('Setup', { exact: true }).count(), 0); // no title text on welcome
    const titles = [
      'Where do you live?',
      "Let's check your microphone",
      'Download the speech model',
      'Try it',
      'Help improve Orvanta?',
    ];
    await click(page, 'Set it up');
    for (const [i, title] of titles.entries()) {
      assert.equal(await heading(page), title);
      const current = page.locator('[aria-current="step"]');
      assert.equal(
        await current.textContent(),
        `${i + 1} · ${['Country', 'Microphone', 'Speech model', 'Try it', 'Usage data'][i]}`,
      );
      if (i < titles.length - 1) await click(page, 'Next');
    }
    assert.equal(await page.getByRole('button', { name: 'Next' }).count(), 0);
    for (const title of titles.slice(0, -1).reverse()) {
      await click(page, 'Back');
      assert.equal(await heading(page), title);
    }
    await click(page, 'Back');
    await page.getByRole('button', { name: 'Set it up' }).waitFor();
    assert.deepEqual(errors, []);
    await context.close();
  });

  it('country: the choose entry, storing a choice, the map and the usage default it decides', async () => {
    const { page, context } = await openSetup({ active: 'base' });
    await goTo(page, 'Where do you live?', 0);
    const select = page.getByRole('combobox', { name: 'Country' });
    assert.equal(await select.locator('option').first().textContent(), 'Choose your country');
    assert.equal(await select.locator('option').count(), 251);
    await select.selectOption('');
    assert.deepEqual(await calls(page, 'set_setting'), []);
    assert.equal(await page.getByTestId('map-lit').locator('circle').count(), 0);
    await select.selectOption('DE');
    await waitFor(async () => (await select.inputValue()) === 'DE', 'the country to come back');
    assert.deepEqual((await calls(page, 'set_setting'))[0].args, { key: 'country', value: 'DE' });
    assert.equal(await select.locator('option').count(), 250); // the choose entry is gone
    assert.ok((await page.getByTestId('map-lit').locator('circle').count()) >= 5);
    assert.equal(await page.getByTestId('map-marker').count(), 1);
    // Germany: no usage data by default.
    for (let i = 0; i < 4; i++) await click(page, 'Next');
    assert.equal(
      await page.getByRole('switch', { name: 'Share anonymous usage data' }).getAttribute('aria-checked'),
      'false',
    );
    await page.getByText('It stays off unless you turn it on', { exact: false }).waitFor();
    await context.close();
  });

  it('country: an outside country starts the usage switch on; Next works with no country', async () => {
    for (const country of ['US', null]) {
      const { page, context } = await openSetup({ country, active: 'base' });
      await goTo(page, 'Help improve Orvanta?', 4);
      assert.equal(
        await page.getByRole('switch', { name: 'Share anonymous usage data' }).getAttribute('aria-checked'),
        'true',
      );
      await page.getByText("It's on unless you turn it off here", { exact: false }).waitFor();
      await context.close();
    }
  });

  it('mic: lists the devices, a missing saved one, stores the choice and restarts the test', async () => {
    const { page, context } = await openSetup({ mic: 'Old Headset ' });
    await goTo(page, "Let's check your microphone", 1);
    const select = page.getByRole('combobox', { name: 'Microphone' });
    await waitFor(async () => (await select.locator('option').count()) === 4, 'the device list');
    assert.deepEqual(await select.locator('option').allTextContents(), [
      'System default',
      'USB Microphone',
      'Built-in Audio',
      'Old Headset (not connected)',
    ]);
    await page.getByText('Say something.').waitFor();
    const starts = (await calls(page, 'mic_test_start')).length;
    // Shown trimmed, stored as the system names it: the native lookup is exact.
    await select.selectOption({ label: 'USB Microphone' });
    await waitFor(async () => (await calls(page, 'mic_test_start')).length > starts, 'a restarted test');
    assert.deepEqual((await calls(page, 'set_setting')).at(-1).args, { key: 'mic', value: '  USB Microphone  ' });
    await waitFor(async () => (await select.inputValue()) === '  USB Microphone  ', 'the stored choice selected');
    assert.deepEqual(
      await select.locator('option').allTextContents(),
      ['System default', 'USB Microphone', 'Built-in Audio'],
      'the chosen device is listed once, as connected',
    );
    await select.selectOption('');
    await waitFor(async () => (await calls(page, 'set_setting')).at(-1).args.value === null, 'the default');
    await page.getByText('Audio stays on this PC. It is never saved or sent anywhere.').waitFor();
    await context.close();
  });

  it('mic: the status line through starting, say something, quiet, heard, restart and lost', async () => {
    const { page, context } = await openSetup();
    await page.evaluate(() => {
      // Hold the first start so "starting" can be seen.
      const inner = window.webkit.messageHandlers.ov.postMessage;
      window.webkit.messageHandlers.ov.postMessage = (m) => {
        if (JSON.parse(m).cmd === 'mic_test_start' && !window.__released)
          return new Promise((r) => (window.__releaseStart = () => ((window.__released = true), r(inner(m)))));
        return inner(m);
      };
    });
    await goTo(page, "Let's check your microphone", 1);
    const status = page.getByTestId('mic-status');
    await page.getByText('Opening the microphone').waitFor();
    await page.evaluate(() => window.__releaseStart());
    await page.getByText('Say something.').waitFor();
    for (let i = 0; i < 50; i++) await emit(page, 'mic-level', { level: 0.1, seconds: i / 10, listening: true });
    assert.equal(await status.textContent(), 'Say something.');
    await emit(page, 'mic-level', { level: 0.1, seconds: 5.1, listening: true });
    await page.getByText('Nothing heard yet.', { exact: false }).waitFor();
    await emit(page, 'mic-level', { level: 0.3, seconds: 5.2, listening: true });
    await page.getByText('Hearing you clearly').waitFor();
    await emit(page, 'mic-level', { level: 0.0, seconds: 5.3, listening: true });
    assert.equal(await status.textContent(), 'Hearing you clearly');
    // At 28 s the test starts again, with a cancel before the new start.
    const before = (await calls(page, 'mic_test_start')).length;
    await emit(page, 'mic-level', { level: 0.0, seconds: 28, listening: true });
    await waitFor(async () => (await calls(page, 'mic_test_start')).length === before + 1, 'the restart');
    await page.getByText('Say something.').waitFor();
    await emit(page, 'mic-lost');
    await page.getByText('The microphone stopped working. Plug it back in or pick another one.').waitFor();
    // Leaving the step stops the test.
    await click(page, 'Back');
    await waitFor(
      async () =>
        (await calls(page, 'mic_test_cancel')).length > 0 &&
        (await page.evaluate(() => window.__data.micRunning)) === 0,
      'the cancel',
    );
    const order = (await page.evaluate(() => window.__calls.map((c) => c.cmd))).filter((c) => c.startsWith('mic_test'));
    assert.equal(order.at(-1), 'mic_test_cancel');
    for (let i = 1; i < order.length; i++)
      if (order[i] === 'mic_test_start') assert.equal(order[i - 1], 'mic_test_cancel', order.join(','));
    await context.close();
  });

  it('mic: a refused start shows its message; denied access offers the privacy settings', async () => {
    const { page, context } = await openSetup({ micError: 'mic_denied', micsFail: true });
    await goTo(page, "Let's check your microphone", 1);
    await page.getByText('Microphone access is off for desktop apps', { exact: false }).waitFor();
    await click(page, 'Open sound settings');
    await waitFor(async () => (await calls(page, 'open_mic_privacy')).length === 1, 'the privacy call');
    const select = page.getByRole('combobox', { name: 'Microphone' });
    assert.deepEqual(await select.locator('option').allTextContents(), ['System default']);
    await context.close();
    const other = await openSetup({ micError: 'no_mic' });
    await goTo(other.page, "Let's check your microphone", 1);
    await other.page.getByText('No microphone found.', { exact: false }).waitFor();
    assert.equal(await other.page.getByRole('button', { name: 'Open sound settings' }).count(), 0);
    await other.context.close();
  });

  it('model: the lead by speech status, download progress, cancel, and Next once a model is active', async () => {
    const { page, context } = await openSetup({
      speech: { checked: true, gpuName: 'GeForce RTX 4060', integratedName: null, usingGpu: true, gpuFailed: null },
    });
    await goTo(page, 'Download the speech model', 2);
    await page.getByText('The recommended one suits your GeForce RTX 4060.', { exact: false }).waitFor();
    const next = page.getByRole('button', { name: 'Next' });
    assert.equal(await next.isDisabled(), true);
    await page.getByText('Next unlocks when the download finishes.').waitFor();
    assert.equal(await page.getByRole('radio').count(), 1);
    await page.getByText('Recommended for this PC').waitFor();
    await page.getByText('574 MB', { exact: false }).first().waitFor();
    await click(page, 'Choose a different model');
    assert.equal(await page.getByRole('radio').count(), 3);
    await click(page, 'Show only the recommended model');
    assert.equal(await page.getByRole('radio').count(), 1);

    await click(page, 'Download');
    await emit(page, 'model-progress', { id: 'turbo', done: 287020597, total: 574041195 });
    await page.getByText('287 of 574 MB').waitFor();
    assert.equal(await page.getByRole('progressbar').getAttribute('aria-valuenow'), '50');
    await click(page, 'Cancel');
    await waitFor(async () => (await calls(page, 'model_cancel')).length === 1, 'the cancel');
    assert.deepEqual((await calls(page, 'model_cancel'))[0].args, { id: 'turbo' });

    // A second download finishes: the model becomes active and Next unlocks.
    await page.evaluate(() => {
      window.__data.models.models[0] = { ...window.__data.models.models[0], downloaded: 1000 };
      window.__emit('models-changed');
    });
    await page.getByRole('progressbar').waitFor();
    await page.evaluate(() => window.__finishDownload('turbo'));
    await waitFor(async () => !(await next.isDisabled()), 'Next to unlock');
    assert.equal(await page.getByText('Next unlocks when the download finishes.').count(), 0);
    assert.equal(await page.getByRole('radio', { name: 'Turbo' }).getAttribute('aria-checked'), 'true');
    await context.close();

    const cpu = await openSetup({ active: 'base' });
    await goTo(cpu.page, 'Download the speech model', 2);
    await cpu.page.getByText("The recommended one suits this PC's processor.", { exact: false }).waitFor();
    assert.equal(await cpu.page.getByRole('button', { name: 'Next' }).isDisabled(), false);
    await cpu.context.close();
  });

  it('try: the lead by mode, dictated text joins with one space, the time shown', async () => {
    const { page, context } = await openSetup({ active: 'base', hotkeyMode: 'hold' });
    await goTo(page, 'Try it', 3);
    await page.getByText('hold the keys down while you say a sentence', { exact: false }).waitFor();
    await page.getByText('Prefer pressing once to start and once to stop? Change it in Settings.').waitFor();
    const box = page.getByRole('textbox', { name: 'Try it' });
    assert.equal(await box.evaluate((el) => el === document.activeElement), true);
    assert.equal(await box.getAttribute('placeholder'), 'Your words appear here.');
    await emit(page, 'dictated', { text: 'hello', ms: 1234 });
    await emit(page, 'dictated', { text: 'world', ms: 870 });
    await waitFor(async () => (await box.inputValue()) === 'hello world', 'two words');
    await page.getByText('It works. That took 0.9 seconds.').waitFor();
    await box.fill('typed   ');
    await emit(page, 'dictated', { text: 'more', ms: 500 });
    await waitFor(async () => (await box.inputValue()) === 'typed more', 'one space');
    const sw = page.getByRole('switch', { name: 'Start Orvanta when I sign in, so the keys always work' });
    assert.equal(await sw.getAttribute('aria-checked'), 'true');
    await sw.click();
    // Going back and forth clears the box; the switch keeps its value.
    await click(page, 'Back');
    await click(page, 'Next');
    assert.equal(await box.inputValue(), '');
    assert.equal(await sw.getAttribute('aria-checked'), 'false');
    await context.close();

    const toggle = await openSetup({ active: 'base' });
    await emit(toggle.page, 'dictated', { text: 'ignored', ms: 100 });
    await goTo(toggle.page, 'Try it', 3);
    await toggle.page.getByText('press the keys, say a sentence, then press them again', { exact: false }).waitFor();
    assert.equal(await toggle.page.getByRole('textbox', { name: 'Try it' }).inputValue(), '');
    await toggle.context.close();
  });

  it('usage and finish: the lists, the example, both choices sent; a refused finish stays', async () => {
    const { page, context } = await openSetup({ country: 'US', active: 'base', finishError: 'failed: disk full' });
    await goTo(page, 'Try it', 3);
    await page.getByRole('switch', { name: 'Start Orvanta when I sign in, so the keys always work' }).click();
    await click(page, 'Next');
    for (const text of ['Which model, graphics card or processor', 'Never your transcripts', 'Never your API keys'])
      await page.getByText(text).waitFor();
    assert.equal(await page.getByTestId('usage-example').count(), 0);
    await page.getByRole('button', { name: "See an example of exactly what's sent" }).click();
    // The sample shared with the native dictation tests, as compact JSON in its key order.
    const sample = JSON.parse(readFileSync(new URL('../../src/main/settings/exampleUsageEvent.json', import.meta.url)));
    assert.equal(await page.getByTestId('usage-example').textContent(), JSON.stringify(sample));
    await page.getByRole('switch', { name: 'Share anonymous usage data' }).click();
    await click(page, 'Finish');
    await page.getByRole('alert').waitFor();
    assert.match(await page.getByRole('alert').textContent(), /Something went wrong: disk full/);
    assert.deepEqual((await calls(page, 'setup_finish'))[0].args, { startWithWindows: false, usageData: false });
    assert.equal(await heading(page), 'Help improve Orvanta?');
    assert.equal(await page.getByRole('button', { name: 'Finish' }).isDisabled(), false);
    await context.close();
  });

  it('close on any screen finishes without the two choices', async () => {
    const { page, context } = await openSetup({ active: 'base' });
    await click(page, 'Close');
    await goTo(page, "Let's check your microphone", 1);
    await click(page, 'Close');
    const finishes = await calls(page, 'setup_finish');
    assert.equal(finishes.length, 2);
    for (const f of finishes) assert.deepEqual(f.args, {});
    await context.close();

    // A refused close says why instead of leaving a window that does nothing.
    const refused = await openSetup({ finishError: 'failed: disk full' });
    await click(refused.page, 'Close');
    await refused.page.locator('[data-tone=danger]', { hasText: 'Something went wrong: disk full' }).waitFor();
    await refused.context.close();
  });
});

describe('setup window at its size (760 × 540)', () => {
  const body = (page) => page.locator('[data-testid=step-body]');
  const footer = (page) => page.locator('footer');
  async function assertShownAboveFooter(page, locator, what) {
    const row = await boxOf(locator, what);
    assertInside(row, await clientBoxOf(body(page)), `${what} within the step's visible area`);
    assert.ok(row.y + row.height <= (await boxOf(footer(page), 'the footer')).y + 0.5, `${what} above the footer`);
  }

  it('try: nothing scrolls before a trial, and after one the start-at-sign-in row is whole above the footer', async () => {
    const { page, context } = await openSetup({ active: 'base' });
    await goTo(page, 'Try it', 3);
    const startRow = page.getByTestId('start-row');
    assert.equal(await scrolls(body(page)), false, 'the step fits before anything happens');
    await assertShownAboveFooter(page, startRow, 'the start row');
    await emit(page, 'dictated', { text: 'hello there, this is a test of the box', ms: 1234 });
    await page.getByTestId('try-worked').waitFor();
    await assertShownAboveFooter(page, startRow, 'the start row after a trial');
    const box = await boxOf(page.getByRole('textbox', { name: 'Try it' }), 'the trial box');
    assert.ok(box.height >= 3 * 18, `the trial box keeps its three lines (${box.height} px)`);
    await context.close();
  });

  it('usage: the example stays in its box, and opening it keeps the switch row in view', async () => {
    const { page, context } = await openSetup({ active: 'base' });
    await goTo(page, 'Help improve Orvanta?', 4);
    const switchRow = page.getByTestId('share-row');
    await assertShownAboveFooter(page, switchRow, 'the switch row');
    await page.getByRole('button', { name: "See an example of exactly what's sent" }).click();
    const example = page.getByTestId('usage-example');
    await example.waitFor();
    assert.equal(await scrolls(example), false, 'the example JSON fits its box');
    assertInside(await boxOf(example, 'the example'), await clientBoxOf(body(page)), 'the example within the step');
    await assertShownAboveFooter(page, switchRow, 'the switch row with the example open');
    await context.close();
  });

  it('every control that Tab reaches draws its focus outline, on every screen', async () => {
    const { page, context } = await openSetup({ active: 'base', country: 'DE' });
    assertOutlines(await walkFocus(page), 'welcome');
    const screens = ['Where do you live?', "Let's check your microphone", 'Download the speech model', 'Try it'];
    await click(page, 'Set it up');
    for (const title of screens) {
      assert.equal(await heading(page), title);
      assertOutlines(await walkFocus(page), title);
      await click(page, 'Next');
    }
    await page.getByRole('button', { name: "See an example of exactly what's sent" }).click();
    assertOutlines(await walkFocus(page), 'usage');
    await context.close();
  });
});
