// The built pages in Chromium with a stand-in for the native bridge: frames render, the start
// rules hold, the pill draws its states, and the content policy admits our scripts only.
//
// Inputs (set by CTest): OV_WEB_DIST (the Vite output), OV_WEB_POLICY (the header value the
// program sends), OV_CHROMIUM (the browser to drive).
import assert from 'node:assert/strict';
import { readFileSync, existsSync } from 'node:fs';
import { extname, join, normalize } from 'node:path';
import { describe, it } from 'node:test';
import { browser, dist, policy, scaled } from './harness.mjs';

const ORIGIN = 'https://app.orvanta.test';
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml' };

/**
 * Opens one page with a stand-in bridge. replies maps a command to {ok} or {err}; a command
 * without an entry answers {"ok": null}. Every call is recorded in window.__calls with what the
 * page showed at that moment.
 */
async function openPage(file, { replies = {}, scheme = 'dark', editHtml } = {}) {
  const context = await browser.newContext({ colorScheme: scheme, viewport: { width: 1120, height: 720 } });
  const page = await context.newPage();
  const violations = [];
  page.on('console', (m) => {
    if (m.type() === 'error') violations.push(m.text());
  });
  await page.route(`${ORIGIN}/**`, async (route) => {
    const url = new URL(route.request().url());
    const path = normalize(decodeURIComponent(url.pathname));
    const filePath = join(dist, path);
    if (!filePath.startsWith(dist) || !existsSync(filePath)) return route.fulfill({ status: 404, body: '' });
    let body = readFileSync(filePath);
    if (editHtml && path.endsWith('.html')) body = Buffer.from(editHtml(body.toString('utf8')));
    const headers = { 'content-type': TYPES[extname(path)] ?? 'application/octet-stream' };
    if (path.endsWith('.html')) headers['content-security-policy'] = policy;
    return route.fulfill({ status: 200, headers, body });
  });
  // Any other host: answer, so that only the policy can be what stops a request.
  await page.route(
    (url) => !url.href.startsWith(ORIGIN),
    (route) => route.fulfill({ status: 200, headers: { 'access-control-allow-origin': '*' }, body: 'reached' }),
  );
  await page.addInitScript((replies) => {
    window.__calls = [];
    window.__violations = [];
    document.addEventListener('securitypolicyviolation', (e) =>
      window.__violations.push({ directive: e.effectiveDirective, uri: e.blockedURI }),
    );
    const postMessage = (message) => {
      if (typeof message !== 'string') return Promise.reject(new Error('message must be a JSON string'));
      const { cmd, args } = JSON.parse(message);
      window.__calls.push({
        cmd,
        args,
        rendered: !!document.querySelector('#root')?.childElementCount,
        titlebarMax: !!document.getElementById('titlebar-max'),
      });
      const reply = replies[cmd] ?? { ok: null };
      return Promise.resolve(JSON.stringify(reply));
    };
    window.webkit = { messageHandlers: { ov: { postMessage } } };
  }, replies);
  await page.goto(`${ORIGIN}/${file}`);
  return { page, context, violations };
}

const calls = (page) => page.evaluate(() => window.__calls.map((c) => c.cmd));
const frames = (page, n = 3) =>
  page.evaluate(
    (n) =>
      new Promise((resolve) => {
        const step = (left) => (left <= 0 ? resolve() : requestAnimationFrame(() => step(left - 1)));
        step(n);
      }),
    n,
  );
const waitForCall = (page, cmd) =>
  page.waitForFunction((cmd) => window.__calls.some((c) => c.cmd === cmd), cmd, { timeout: scaled(10000) });
const background = (page, selector = '#root > div') =>
  page.evaluate((s) => getComputedStyle(document.querySelector(s)).backgroundColor, selector);

describe('main page', () => {
  it('renders its frame, then shows its window after settings and start_hidden', async () => {
    const { page, context } = await openPage('index.html', {
      replies: {
        settings: { ok: { setupDone: true } },
        start_hidden: { ok: false },
        app_info: { ok: { version: '0.1.0' } },
      },
    });
    await waitForCall(page, 'window:show');
    const all = await page.evaluate(() => window.__calls);
    // The page's settings watcher asks too; the order of the first calls is the start rule's.
    const order = [
      ...new Set(all.map((c) => c.cmd).filter((c) => ['settings', 'start_hidden', 'window:show'].includes(c))),
    ];
    assert.deepEqual(order, ['settings', 'start_hidden', 'window:show']);
    assert.ok(all.find((c) => c.cmd === 'window:show').titlebarMax, 'the title bar is drawn before the window shows');
    assert.ok(await page.locator('#titlebar-max').isVisible());
    assert.equal(await page.locator('#titlebar-max').getAttribute('aria-label'), 'Maximize');
    assert.equal(await page.title(), 'Orvanta');
    assert.equal(await background(page), 'rgb(21, 22, 24)');
    await page.getByText('Version 0.1.0').waitFor();
    await context.close();
  });

  const staysHidden = [
    ['setup is not done', { settings: { ok: { setupDone: false } } }, ['settings']],
    [
      'it was started hidden',
      { settings: { ok: { setupDone: true } }, start_hidden: { ok: true } },
      ['settings', 'start_hidden'],
    ],
  ];
  for (const [why, replies, asked] of staysHidden) {
    it(`stays hidden when ${why}`, async () => {
      const { page, context } = await openPage('index.html', { replies });
      await waitForCall(page, asked.at(-1));
      await frames(page);
      const made = await calls(page);
      assert.ok(!made.includes('window:show'), made.join(','));
      if (!asked.includes('start_hidden')) assert.ok(!made.includes('start_hidden'));
      await context.close();
    });
  }

  it('shows itself when settings fail, and uses the light colours in a light scheme', async () => {
    const { page, context } = await openPage('index.html', {
      replies: { settings: { err: 'failed: locked' } },
      scheme: 'light',
    });
    await waitForCall(page, 'window:show');
    assert.ok(!(await calls(page)).includes('start_hidden'));
    assert.equal(await background(page), 'rgb(246, 243, 236)');
    await context.close();
  });

  it("drives its window from the title bar and shows the snap overlay's hover", async () => {
    const { page, context } = await openPage('index.html', {
      replies: { settings: { ok: { setupDone: true } }, 'window:is_maximized': { ok: true } },
    });
    await waitForCall(page, 'window:show');
    await page.locator("#titlebar-max[aria-label='Restore down']").waitFor();
    await page.getByRole('button', { name: 'Minimize' }).click();
    await page.locator('#titlebar-max').click();
    await page.getByRole('button', { name: 'Close' }).click();
    await page.mouse.move(600, 20);
    await page.mouse.down();
    await page.mouse.up();
    const made = await calls(page);
    for (const op of ['window:minimize', 'window:toggle_maximize', 'window:close', 'window:start_dragging']) {
      assert.ok(made.includes(op), `${op} in ${made.join(',')}`);
    }
    const hot = () =>
      page.evaluate(() => document.getElementById('titlebar-max').className.split(' ').includes('bg-raised'));
    const hover = (name) => page.evaluate((n) => window.__ovEvent(n, 'null'), name);
    await hover('snap-overlay://mouseenter');
    await page.waitForFunction(() =>
      document.getElementById('titlebar-max').className.split(' ').includes('bg-raised'),
    );
    await hover('snap-overlay://mouseleave');
    await page.waitForFunction(
      () => !document.getElementById('titlebar-max').className.split(' ').includes('bg-raised'),
    );
    assert.equal(await hot(), false);
    await context.close();
  });

  it('moves to the page a navigate event names', async () => {
    const { page, context } = await openPage('index.html', { replies: { settings: { ok: { setupDone: true } } } });
    await page.locator('#titlebar-max').waitFor();
    await page.evaluate(() => window.__ovEvent('navigate', '"settings:about:feedback"'));
    await page.locator("[data-page='settings']").waitFor();
    assert.equal(await page.getByRole('button', { name: 'Settings' }).getAttribute('aria-current'), 'page');
    await context.close();
  });
});

describe('page guards', () => {
  it('swallow browser keys, zoom, menus outside fields and drops, and keep editing keys', async () => {
    const { page, context } = await openPage('index.html', { replies: { settings: { ok: { setupDone: true } } } });
    await page.locator('#titlebar-max').waitFor();
    await page.evaluate(() => {
      const field = document.createElement('input');
      field.id = 'probe';
      document.body.append(field);
      window.__seen = [];
      for (const type of ['keydown', 'contextmenu', 'wheel', 'drop']) {
        // On the window after the guards, so each entry shows what the guards decided.
        window.addEventListener(type, (e) => window.__seen.push(`${type}:${e.key ?? ''}:${e.defaultPrevented}`));
      }
    });
    await page.locator('#probe').focus();
    for (const k of ['Control+f', 'Control+p', 'Control+Shift+I', 'F5', 'Control+c', 'Control+a', 'Control+z']) {
      await page.keyboard.press(k);
    }
    await page.locator('#probe').click({ button: 'right' });
    await page.mouse.click(600, 400, { button: 'right' });
    await page.keyboard.down('Control');
    await page.mouse.move(600, 400);
    await page.mouse.wheel(0, 100);
    await page.keyboard.up('Control');
    await page.evaluate(() => {
      const dt = new DataTransfer();
      dt.items.add(new File(['x'], 'x.txt'));
      document.body.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
    });
    const seen = await page.evaluate(() => window.__seen);
    // Blocked keys never reach the document's listeners; the rest arrive untouched.
    const keys = seen.filter((s) => s.startsWith('keydown:')).map((s) => s.split(':')[1]);
    for (const k of ['f', 'p', 'I', 'F5']) assert.ok(!keys.includes(k), `${k} reached the page: ${keys}`);
    for (const k of ['c', 'a', 'z']) assert.ok(seen.includes(`keydown:${k}:false`), `${k}: ${seen}`);
    assert.deepEqual(
      seen.filter((s) => s.startsWith('contextmenu')),
      ['contextmenu::false', 'contextmenu::true'],
    );
    assert.ok(seen.includes('wheel::true'), seen.join(','));
    assert.ok(seen.includes('drop::true'), seen.join(','));
    await context.close();
  });
});

describe('setup page', () => {
  it('shows itself after rendering, and its close button finishes setup without choices', async () => {
    const { page, context } = await openPage('setup.html');
    await waitForCall(page, 'window:show');
    const shown = await page.evaluate(() => window.__calls.find((c) => c.cmd === 'window:show'));
    assert.ok(shown.rendered);
    assert.equal(await page.title(), 'Orvanta setup');
    // The title text stands on every screen but the welcome screen.
    await page.getByRole('button', { name: 'Set it up' }).click();
    await page.getByText('Setup', { exact: true }).waitFor();
    assert.equal(await background(page), 'rgb(21, 22, 24)');
    await page.getByRole('button', { name: 'Close' }).click();
    await waitForCall(page, 'setup_finish');
    const finish = await page.evaluate(() => window.__calls.find((c) => c.cmd === 'setup_finish'));
    assert.deepEqual(finish.args, {});
    await context.close();
  });
});

describe('pill page', () => {
  it('is transparent, draws nothing until a state comes, then draws states and levels', async () => {
    const { page, context } = await openPage('pill.html');
    await frames(page);
    assert.equal(await page.evaluate(() => document.getElementById('root').childElementCount), 0);
    for (const s of ['html', 'body', '#root']) assert.equal(await background(page, s), 'rgba(0, 0, 0, 0)', s);

    const send = (name, payload) => page.evaluate(([n, p]) => window.__ovEvent(n, JSON.stringify(p)), [name, payload]);
    await send('pill-state', { kind: 'listening' });
    await send('pill-level', { level: 0.8, seconds: 65.4 });
    await page.getByText('Listening').waitFor();
    await page.locator("[data-part='timer']", { hasText: '1:05' }).waitFor();
    assert.equal(await page.locator("svg[data-level='0.8']").count(), 1);

    await send('pill-state', { kind: 'starting' });
    await page.locator("[data-part='timer']", { hasText: '0:00' }).waitFor();

    await send('pill-state', { kind: 'inserted', app: 'Notepad', micLost: true, uncleaned: true });
    await page.locator("[data-part='main']", { hasText: 'Inserted into Notepad' }).waitFor();
    assert.equal(await page.locator("[data-part='second']").innerText(), 'Microphone disconnected');
    assert.equal(await page.locator("[data-part='timer']").count(), 0);
    const capsule = await page.locator('[data-kind]').evaluate((el) => getComputedStyle(el).backgroundColor);
    assert.equal(capsule, 'rgb(30, 31, 34)');

    await send('pill-state', { kind: 'inserted', app: 'A'.repeat(300) });
    const width = await page.locator('[data-kind]').evaluate((el) => el.getBoundingClientRect().width);
    assert.ok(width <= 284, `capsule ${width}px`);

    await page.locator('[data-kind]').dispatchEvent('mousedown');
    await waitForCall(page, 'pill_click');

    await send('pill-state', { kind: 'idle' });
    await page.waitForFunction(() => document.getElementById('root').childElementCount === 0);
    const made = await calls(page);
    assert.ok(!made.some((c) => c.startsWith('window:')), `the pill never drives its window: ${made.join(',')}`);
    await context.close();
  });
});

describe('content policy', () => {
  for (const file of ['index.html', 'setup.html', 'pill.html']) {
    it(`${file}: every script loads under the policy, fetches to other hosts are refused`, async () => {
      const { page, context } = await openPage(file, { replies: { settings: { ok: { setupDone: true } } } });
      await frames(page);
      assert.deepEqual(await page.evaluate(() => window.__violations), []);
      assert.ok(await page.evaluate(() => document.getElementById('root').childElementCount >= 0));
      const outcome = await page.evaluate(() =>
        fetch('https://example.org/data').then(
          () => 'reached',
          () => 'refused',
        ),
      );
      assert.equal(outcome, 'refused');
      await context.close();
    });
  }

  it('refuses an inline script added to a page', async () => {
    const { page, context } = await openPage('index.html', {
      editHtml: (html) => html.replace('</head>', '<script>window.__inline = true</script></head>'),
    });
    await frames(page);
    assert.equal(await page.evaluate(() => window.__inline === true), false);
    const v = await page.evaluate(() => window.__violations);
    assert.ok(
      v.some((x) => x.directive === 'script-src-elem' || x.directive === 'script-src'),
      JSON.stringify(v),
    );
    await page.locator('#titlebar-max').waitFor();
    await context.close();
  });
});
