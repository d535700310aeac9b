// The Privacy and About tabs and the feedback form in Chromium against a stand-in for the
// program: every update state and its button, the feedback form's limits and sending, "Delete
// all" with its confirmation, and the usage-data panel.
//
// Inputs (set by CTest): OV_WEB_DIST, OV_WEB_POLICY, OV_CHROMIUM, as for pages.test.mjs.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { describe, it } from 'node:test';
import { callsOf, openMain } from './standin.mjs';
import { browser, dist, policy, scaled } from './harness.mjs';
import { boxOf, clientBoxOf, joinFaults } from './layout.mjs';

// The support, usage and update commands: answers from window.__extra, which tests change.
function installExtra(extra) {
  window.__extra = extra;
  const inner = window.webkit.messageHandlers.ov.postMessage;
  const emit = (name) => setTimeout(() => window.__ovEvent?.(name, 'null'), 0);
  const reply = (value) => Promise.resolve(JSON.stringify(value));
  window.__setUpdate = (status) => {
    window.__extra.update = status;
    emit('update-changed');
  };
  window.webkit.messageHandlers.ov.postMessage = (message) => {
    const { cmd, args } = JSON.parse(message);
    const x = window.__extra;
    const held = x.hold?.[cmd];
    switch (cmd) {
      case 'update_status':
        window.__calls.push({ cmd, args });
        return reply({ ok: x.update });
      case 'update_check':
        window.__calls.push({ cmd, args });
        return reply({ ok: x.update });
      case 'update_install':
        window.__calls.push({ cmd, args });
        return reply(x.installError ? { err: x.installError } : { ok: null });
      case 'usage_recent':
        window.__calls.push({ cmd, args });
        return reply({ ok: x.usage });
      case 'support_diagnostics':
        window.__calls.push({ cmd, args });
        return reply({
          ok: {
            summary: [
              ['Version', '0.1.0'],
              ['System', '<b>Debian</b>'],
            ],
            logs: x.logs ?? 'line one',
          },
        });
      case 'support_send':
        window.__calls.push({ cmd, args });
        return new Promise((resolve) => {
          const answer = () => resolve(JSON.stringify(x.sendError ? { err: x.sendError } : { ok: { sent: x.sent } }));
          if (held) window.__releaseSend = answer;
          else answer();
        });
      case 'history_stats':
        window.__calls.push({ cmd, args });
        return reply({ ok: { total: x.total, today: 0, wordsToday: 0 } });
      case 'history_delete_all':
        window.__calls.push({ cmd, args });
        x.total = 0;
        emit('history-changed');
        return reply({ ok: null });
      default:
        return inner(message);
    }
  };
}

const idle = { state: 'idle', version: null, progress: null, checkedAt: null };
async function open(route, { settings = {}, extra = {}, viewport } = {}) {
  const h = await openMain(browser, dist, policy, {
    viewport,
    settings: { autoUpdate: true, usageData: false, historyDays: 30, cleanupProvider: 'openai', ...settings },
    initScripts: [[installExtra, { update: idle, usage: [], total: 0, sent: true, ...extra }]],
  });
  // The route arrives as the tray sends it, once the page listens.
  await h.page.waitForFunction(
    (r) => {
      window.__ovEvent?.('navigate', JSON.stringify(r));
      return document.querySelector('[data-testid=privacy-tab], [data-testid=about-tab]') !== null;
    },
    route,
    { timeout: scaled(10000), polling: 100 },
  );
  return h;
}
const waitFor = (page, fn, arg) => page.waitForFunction(fn, arg, { timeout: scaled(10000) });
const toast = (page, text) => page.getByRole('status').getByText(text, { exact: true });
async function cleanClose({ page, context, errors }) {
  assert.equal(await page.evaluate(() => window.__pwned), undefined, 'no markup of the data ran');
  assert.deepEqual(errors, []);
  await context.close();
}

describe('About tab', () => {
  it('shows every update state with its text and button, following update-changed', async () => {
    const h = await open('settings:about');
    const { page } = h;
    const control = page.getByTestId('update-control');
    await page.getByTestId('about-tab').getByText('Version 0.1.0', { exact: true }).waitFor();
    const cases = [
      [idle, '', 'Check for updates', false],
      [{ ...idle, state: 'checking' }, 'Checking for updates...', 'Check for updates', true],
      [{ ...idle, state: 'upToDate', checkedAt: 'x' }, 'Orvanta is up to date.', 'Check for updates', false],
      [{ ...idle, state: 'available', version: '0.2.0' }, 'Version 0.2.0 is available.', 'Restart and update', false],
      [
        { ...idle, state: 'downloading', version: '0.2.0', progress: null },
        'Downloading version 0.2.0... 0%',
        'Check for updates',
        true,
      ],
      [
        { ...idle, state: 'downloading', version: '0.2.0', progress: 0.426 },
        'Downloading version 0.2.0... 43%',
        'Check for updates',
        true,
      ],
      [
        { ...idle, state: 'ready', version: '0.2.0' },
        'Version 0.2.0 installs when Orvanta is idle.',
        'Restart and update',
        false,
      ],
      [{ ...idle, state: 'installing', version: '0.2.0' }, 'Installing the update...', 'Check for updates', true],
      [{ ...idle, state: 'failed' }, "Couldn't check for updates.", 'Check for updates', false],
    ];
    for (const [status, text, button, disabled] of cases) {
      await page.evaluate((s) => window.__setUpdate(s), status);
      await waitFor(
        page,
        (s) => document.querySelector('[data-testid=update-control]')?.dataset.state === s,
        status.state,
      );
      await waitFor(page, ([t]) => document.querySelector('[data-testid=update-control] span').textContent === t, [
        text,
      ]);
      const b = control.getByRole('button', { name: button });
      assert.equal(await b.isDisabled(), disabled, `${status.state}: button disabled`);
    }
    // "ready" follows the automatic-update switch at once.
    await page.evaluate((s) => window.__setUpdate(s), { ...idle, state: 'ready', version: '0.2.0' });
    await control.getByText('Version 0.2.0 installs when Orvanta is idle.').waitFor();
    await page.getByRole('switch', { name: 'Install updates automatically' }).click();
    await control.getByText('Version 0.2.0 is ready.').waitFor();
    assert.deepEqual((await callsOf(page, 'set_setting')).at(-1).args, { key: 'auto_update', value: false });
    await cleanClose(h);
  });

  it('checks on "Check for updates" and shows an install refusal as a danger toast', async () => {
    const h = await open('settings:about', { extra: { installError: 'update_failed' } });
    const { page } = h;
    await page.getByRole('button', { name: 'Check for updates' }).click();
    await waitFor(page, () => window.__calls.some((c) => c.cmd === 'update_check'));
    await page.evaluate((s) => window.__setUpdate(s), { ...idle, state: 'available', version: '0.2.0' });
    await page.getByRole('button', { name: 'Restart and update' }).click();
    await toast(page, "The update couldn't be installed. Try again later.").waitFor();
    await page.getByText('Data folder', { exact: true }).waitFor();
    await page.getByText('/tmp', { exact: true }).waitFor();
    await cleanClose(h);
  });
});

describe('Feedback form', () => {
  it('counts past 4500, refuses past 5000, sends a trimmed e-mail or null, and closes', async () => {
    const h = await open('settings:about:feedback', { extra: { sent: false } });
    const { page } = h;
    const dialog = page.getByRole('dialog', { name: 'Send feedback' });
    await dialog.waitFor();
    const area = dialog.getByRole('textbox', { name: 'Send feedback' });
    assert.ok(await area.evaluate((el) => el === document.activeElement), 'the text area has the focus');
    const send = dialog.getByRole('button', { name: 'Send', exact: true });
    assert.ok(await send.isDisabled(), 'nothing typed');
    await area.fill('a'.repeat(4500));
    assert.equal(await page.getByTestId('counter').count(), 0);
    await area.fill('a'.repeat(4501));
    assert.equal(await page.getByTestId('counter').textContent(), '4501 of 5000 characters');
    assert.equal(await page.getByTestId('counter').getAttribute('data-over'), 'false');
    assert.ok(await send.isEnabled());
    await area.fill('a'.repeat(5001));
    assert.equal(await page.getByTestId('counter').getAttribute('data-over'), 'true');
    assert.ok(await send.isDisabled());
    await area.fill('  <img src=x onerror="window.__pwned=1"> love it  ');
    await dialog.getByRole('textbox', { name: "Your email, if you'd like an answer (optional)" }).fill('   ');
    await send.click();
    await toast(page, 'Saved. It will be sent when Orvanta can reach the internet.').waitFor();
    await dialog.waitFor({ state: 'detached' });
    assert.deepEqual((await callsOf(page, 'support_send'))[0].args, {
      kind: 'feedback',
      text: '  <img src=x onerror="window.__pwned=1"> love it  ',
      replyTo: null,
      diagnostics: false,
    });
    await cleanClose(h);
  });

  it('a problem report sends with diagnostics alone, shows them as text, and Escape closes while sending', async () => {
    const h = await open('settings:about', { extra: { hold: { support_send: true } } });
    const { page } = h;
    await page.getByRole('button', { name: 'Report a problem' }).click();
    const dialog = page.getByRole('dialog', { name: 'Report a problem' });
    const send = dialog.getByRole('button', { name: 'Send', exact: true });
    assert.ok(await send.isEnabled(), 'empty text with diagnostics can be sent');
    await dialog.getByRole('checkbox', { name: 'Include diagnostics' }).uncheck();
    assert.ok(await send.isDisabled());
    await dialog.getByRole('checkbox', { name: 'Include diagnostics' }).check();
    await dialog.getByRole('button', { name: 'See what is sent' }).click();
    await dialog.getByText('<b>Debian</b>', { exact: true }).waitFor();
    await dialog.getByText('line one').waitFor();
    await dialog
      .getByRole('textbox', { name: "Your email, if you'd like an answer (optional)" })
      .fill(' me@example.org ');
    await send.click();
    await dialog.getByRole('button', { name: 'Sending...' }).waitFor();
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    await page.evaluate(() => window.__releaseSend());
    await toast(page, "Thanks. It's sent.").waitFor();
    assert.deepEqual((await callsOf(page, 'support_send'))[0].args, {
      kind: 'problem',
      text: '',
      replyTo: 'me@example.org',
      diagnostics: true,
    });
    await cleanClose(h);
  });

  it('a refused send keeps the form open with its text', async () => {
    const h = await open('settings:about:feedback', { extra: { sendError: 'bad_email' } });
    const { page } = h;
    const dialog = page.getByRole('dialog', { name: 'Send feedback' });
    await dialog.getByRole('textbox', { name: 'Send feedback' }).fill('hello');
    await dialog.getByRole('button', { name: 'Send', exact: true }).click();
    await toast(page, "That doesn't look like an email address.").waitFor();
    assert.equal(await dialog.getByRole('textbox', { name: 'Send feedback' }).inputValue(), 'hello');
    assert.ok(await dialog.getByRole('button', { name: 'Send', exact: true }).isEnabled());
    await dialog.getByRole('button', { name: 'Cancel' }).first().click();
    await dialog.waitFor({ state: 'detached' });
    await cleanClose(h);
  });
});

describe('Privacy tab', () => {
  it('Delete all: disabled at 0, singular sub at 1, asks first, forgets on a tab switch, then deletes', async () => {
    const h = await open('settings:privacy', { extra: { total: 0 } });
    const { page } = h;
    const sub = page.getByTestId('delete-sub');
    await waitFor(page, () => document.querySelector('[data-testid=delete-sub]')?.textContent === '0 transcripts');
    assert.ok(await page.getByRole('button', { name: 'Delete all' }).isDisabled());
    await page.evaluate(() => {
      window.__extra.total = 1;
      window.__ovEvent('history-changed', 'null');
    });
    await waitFor(page, () => document.querySelector('[data-testid=delete-sub]')?.textContent === '1 transcript');
    await page.getByRole('button', { name: 'Delete all' }).click();
    assert.equal(await sub.textContent(), "Delete 1 transcripts? This can't be undone.");
    // Another tab and back: the confirmation is forgotten.
    await page.evaluate(() => window.__ovEvent('navigate', JSON.stringify('settings:about')));
    await page.getByTestId('about-tab').waitFor();
    await page.evaluate(() => window.__ovEvent('navigate', JSON.stringify('settings:privacy')));
    await waitFor(page, () => document.querySelector('[data-testid=delete-sub]')?.textContent === '1 transcript');
    await page.getByRole('button', { name: 'Delete all' }).click();
    await page.getByRole('button', { name: 'Cancel' }).click();
    assert.equal(await sub.textContent(), '1 transcript');
    await page.getByRole('button', { name: 'Delete all' }).click();
    await page.getByTestId('confirm-delete').click();
    await toast(page, 'History deleted.').waitFor();
    assert.equal((await callsOf(page, 'history_delete_all')).length, 1);
    await waitFor(page, () => document.querySelector('[data-testid=delete-sub]')?.textContent === '0 transcripts');
    await cleanClose(h);
  });

  it('the usage panel shows the example, then the events, and asks again when usage data changes', async () => {
    const h = await open('settings:privacy');
    const { page } = h;
    await page.getByRole('button', { name: 'See what is sent' }).click();
    await page.getByText("Nothing sent yet. This is what a dictation's event looks like:").waitFor();
    await page.getByTestId('usage-event').getByText('example').waitFor();
    // The sample shared with the native dictation tests, as compact JSON in its key order.
    const sample = JSON.parse(readFileSync(new URL('../../src/main/settings/exampleUsageEvent.json', import.meta.url)));
    assert.equal(
      await page.getByTestId('usage-event').textContent(),
      `${sample.name} example${JSON.stringify(sample.props)}`,
    );
    await page.evaluate(() => {
      window.__extra.usage = [
        { name: 'app_started', at: '2026-12-19T05:00:00.000Z', props: { v: '<script>x</script>' }, sent: true },
        { name: 'dictation_done', at: '2026-12-19T05:01:00.000Z', props: {}, sent: false },
      ];
    });
    const before = (await callsOf(page, 'usage_recent')).length;
    await page.getByRole('switch', { name: 'Share anonymous usage data' }).click();
    await waitFor(page, (n) => window.__calls.filter((c) => c.cmd === 'usage_recent').length > n, before);
    await page.getByText('app_started', { exact: true }).waitFor();
    assert.equal(await page.getByTestId('usage-event').count(), 2);
    assert.match(await page.getByTestId('usage-event').first().textContent(), / · sent/);
    assert.match(await page.getByTestId('usage-event').nth(1).textContent(), / · waiting to send/);
    await page.getByText('{"v":"<script>x</script>"}', { exact: true }).waitFor();
    // The card of what leaves the PC follows the switch.
    await waitFor(page, () => document.querySelector('[data-testid=leaves]').lastElementChild.textContent === 'On');
    await page.getByText('to openai').or(page.getByText('to OpenAI')).first().waitFor();
    await page.getByRole('button', { name: 'Hide' }).click();
    assert.equal(await page.getByTestId('usage-list').count(), 0);
    await cleanClose(h);
  });
});

describe('Privacy and About layout', () => {
  // The distance from a section heading to the row under it, in the tab's column.
  const headingToRow = (page, id) =>
    page.evaluate((id) => {
      const h = document.querySelector(`[data-testid=${id}] h2`);
      return h.nextElementSibling.getBoundingClientRect().top - h.getBoundingClientRect().bottom;
    }, id);

  it('space their rows like the other tabs, join joined rows, and keep the icon column for the data folder', async () => {
    const h = await open('settings:privacy');
    const { page } = h;
    await page.getByRole('tab', { name: 'General' }).click();
    await page.getByTestId('general-tab').locator('h2').first().waitFor();
    const general = await headingToRow(page, 'general-tab');
    for (const [tab, id, joins] of [
      ['Privacy', 'privacy-tab', 3],
      ['About', 'about-tab', 1],
    ]) {
      await page.getByRole('tab', { name: tab }).click();
      await page.getByTestId(id).locator('h2').first().waitFor();
      assert.equal(await headingToRow(page, id), general, `${tab} spaces rows as General does`);
      const found = await joinFaults(page, `[data-testid=${id}]`);
      assert.equal(found.joins, joins, `${tab}'s joined rows`);
      assert.deepEqual(found.faults, [], `${tab}: joined rows join`);
    }
    // The data folder's title stands where the other rows' titles do.
    const titleX = (row) => row.evaluate((el) => el.children[1].getBoundingClientRect().left);
    const folder = page.getByTestId('data-folder');
    assert.equal(await folder.locator(':scope > *').nth(1).locator(':scope > *').first().textContent(), 'Data folder');
    const other = page.locator('[data-testid=about-tab] [data-setting-row]').first();
    assert.equal(await titleX(folder), await titleX(other));
    await cleanClose(h);
  });

  it('props of usage events are drawn in a real monospaced face, not a Courier look-alike', async () => {
    const h = await open('settings:privacy');
    const { page } = h;
    await page.getByRole('button', { name: 'See what is sent' }).click();
    const props = page.getByTestId('usage-event').locator('.font-mono');
    await props.waitFor();
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('DOM.enable');
    await cdp.send('CSS.enable');
    const { root } = await cdp.send('DOM.getDocument', { depth: -1 });
    const { nodeId } = await cdp.send('DOM.querySelector', {
      nodeId: root.nodeId,
      selector: '[data-testid=usage-event] .font-mono',
    });
    // The window's web view takes the first family of the list that fontconfig answers for, and
    // fontconfig answers for any name with its nearest face: the list starts with the real faces.
    const first = await props.evaluate((el) => getComputedStyle(el).fontFamily.split(',')[0].trim().replace(/"/g, ''));
    assert.ok(
      ['DejaVu Sans Mono', 'Liberation Mono', 'Noto Sans Mono'].includes(first),
      `the list starts with ${first}`,
    );
    const { fonts } = await cdp.send('CSS.getPlatformFontsForNode', { nodeId });
    assert.ok(fonts.length > 0);
    for (const f of fonts)
      assert.ok(
        ['DejaVu Sans Mono', 'Liberation Mono', 'Noto Sans Mono'].includes(f.familyName),
        `drawn in ${f.familyName}`,
      );
    await cleanClose(h);
  });
});

describe('Feedback form at the smallest and the first window size', () => {
  const LOGS = Array.from({ length: 60 }, (_, i) => `12:00:${String(i).padStart(2, '0')} worker: line ${i}`).join('\n');
  for (const viewport of [
    { width: 860, height: 560 },
    { width: 1120, height: 720 },
  ])
    it(`at ${viewport.width} × ${viewport.height} "See what is sent" leaves the six lines, and the focus ring is whole`, async () => {
      const h = await open('settings:about', { viewport, extra: { logs: LOGS } });
      const { page } = h;
      await page.getByRole('button', { name: 'Report a problem', exact: true }).click();
      const dialog = page.getByRole('dialog');
      const area = dialog.getByRole('textbox', { name: 'Report a problem' });
      await area.waitFor();
      const lines = async () => {
        const [height, line] = await area.evaluate((el) => [
          el.clientHeight,
          parseFloat(getComputedStyle(el).lineHeight),
        ]);
        return height / line;
      };
      assert.ok((await lines()) >= 6 - 0.1, `six lines before (${await lines()})`);
      await dialog.getByRole('button', { name: 'See what is sent' }).click();
      await dialog.getByText('line 59', { exact: false }).waitFor();
      assert.ok((await lines()) >= 6 - 0.1, `six lines with the diagnostics open (${await lines()})`);
      // The ring (2 px wide, 2 px off the field) lies inside the scrolling body at both sides.
      await area.focus();
      const body = area.locator('xpath=..');
      const ring = await boxOf(area, 'the text area');
      const shown = await clientBoxOf(body);
      assert.ok(
        ring.x - 4 >= shown.x - 0.5 && ring.x + ring.width + 4 <= shown.x + shown.width + 0.5,
        'the ring is not cut',
      );
      assert.equal(await area.evaluate((el) => getComputedStyle(el).outlineStyle), 'solid');
      await cleanClose(h);
    });
});
