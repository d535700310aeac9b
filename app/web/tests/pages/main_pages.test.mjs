// The History, Dictionary and Styles pages in Chromium against a stand-in for the program: their
// states, keyboard use (Enter saves, Escape cancels), the search delay and stale answers, and
// hostile input shown as text.
//
// Inputs (set by CTest): OV_WEB_DIST, OV_WEB_POLICY, OV_CHROMIUM, as for pages.test.mjs.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { callsOf, openMain, row } from './standin.mjs';
import { browser, dist, policy, scaled } from './harness.mjs';
import { assertInside, boxOf } from './layout.mjs';

const open = (options) => openMain(browser, dist, policy, options);
const HOSTILE = '<img src=x onerror="window.__pwned=1"><script>window.__pwned=2</script>';
const waitFor = (page, fn, arg) => page.waitForFunction(fn, arg, { timeout: scaled(10000) });
const callCount = async (page, cmd) => (await callsOf(page, cmd)).length;
const toast = (page, text) => page.getByRole('status').getByText(text, { exact: true });
async function cleanClose({ page, context, errors }) {
  assert.equal(await page.evaluate(() => window.__pwned), undefined, 'no markup of the data ran');
  assert.deepEqual(errors, []);
  await context.close();
}
function yesterdayNoon() {
  const d = new Date();
  return new Date(d.getFullYear(), d.getMonth(), d.getDate() - 1, 12, 0);
}
const goTo = (page, name) => page.getByRole('navigation').first().getByRole('button', { name }).click();

// A field holding `max` characters takes no more: a key typed in the middle changes neither the
// text nor the caret, a paste over a selection keeps only what fits, and after deleting one
// character the next typed one lands at the caret.
async function checkFullField(page, field, max) {
  const full = 'a'.repeat(max / 2) + 'b'.repeat(max / 2);
  const state = () => field.evaluate((el) => [el.value, el.selectionStart, el.selectionEnd]);
  await field.fill(full);
  await field.evaluate((el) => el.setSelectionRange(3, 3));
  await page.keyboard.type('Z');
  assert.deepEqual(await state(), [full, 3, 3], 'a typed character past the limit does nothing');
  await page.evaluate((text) => navigator.clipboard.writeText(text), 'PQRST');
  await field.evaluate((el) => el.setSelectionRange(3, 6));
  await page.keyboard.press('Control+V');
  const pasted = `${full.slice(0, 3)}PQR${full.slice(6)}`;
  await waitFor(page, ([el, v]) => el.value === v, [await field.elementHandle(), pasted]);
  assert.deepEqual(await state(), [pasted, 6, 6], 'a paste keeps what fits');
  await page.keyboard.press('Backspace');
  await page.keyboard.type('Z');
  assert.deepEqual(await state(), [`${full.slice(0, 3)}PQZ${full.slice(6)}`, 6, 6], 'with room, typing works');
}

describe('History page', () => {
  it('shows the empty state with the incognito banner only, and Turn off saves incognito', async () => {
    const h = await open({ settings: { incognito: true, historySave: false } });
    const { page } = h;
    await page.getByText('No dictations yet').waitFor();
    assert.ok(await page.getByText("Incognito is on: new dictations aren't saved.").isVisible());
    assert.equal(await page.getByText('Saving transcripts is off.').count(), 0);
    await page.getByRole('button', { name: 'Turn off' }).click();
    await waitFor(page, () => window.__calls.some((c) => c.cmd === 'set_setting'));
    assert.deepEqual((await callsOf(page, 'set_setting'))[0].args, { key: 'incognito', value: false });
    // settings-changed brings the new record: the banner goes.
    await page.getByText("Incognito is on: new dictations aren't saved.").waitFor({ state: 'detached' });
    assert.equal(await page.locator('[data-testid=stats]').count(), 0);
    await cleanClose(h);
  });

  it('shows the newest row large, copies the shown text, inserts again and deletes', async () => {
    const h = await open({
      history: [
        row('r3', `Newest ${HOSTILE}`, { rawText: 'newest as spoken', appName: '<b>App</b>' }),
        row('r2', 'Second one', { minutesAgo: 3, insertResult: 'admin' }),
        row('r1', 'Oldest', { at: yesterdayNoon() }),
      ],
      stats: { total: 3, today: 1234, wordsToday: 56789 },
    });
    const { page } = h;
    const card = page.locator('[data-testid=transcript-card]');
    await card.waitFor();
    assert.equal(await page.getByText('Last dictation').count(), 1);
    assert.equal(await page.locator('[data-testid=transcript-text]').textContent(), `Newest ${HOSTILE}`);
    assert.equal(await card.getByText('<b>App</b>').count(), 1);
    assert.equal(await page.locator('[data-testid=transcript-text] img').count(), 0);
    // Counts with "en" separators.
    assert.ok(await page.getByText('1,234').isVisible());
    assert.ok(await page.getByText('56,789').isVisible());
    assert.ok(
      await page.getByRole('img', { name: "Copied instead of inserted: Admin windows can't receive text" }).isVisible(),
    );
    assert.ok(await page.getByText('Yesterday', { exact: true }).isVisible());

    await card.getByRole('button', { name: 'Copy' }).click();
    await toast(page, 'Copied to the clipboard.').waitFor();
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), `Newest ${HOSTILE}`);
    await card.getByRole('radio', { name: 'As spoken' }).click();
    await card.getByRole('button', { name: 'Copy' }).click();
    await waitFor(page, async () => (await navigator.clipboard.readText()) === 'newest as spoken');

    await card.getByRole('button', { name: 'Insert again' }).click();
    await waitFor(page, () => window.__calls.some((c) => c.cmd === 'history_insert'));
    assert.deepEqual((await callsOf(page, 'history_insert'))[0].args, { id: 'r3' });

    // Choosing an older row heads it with its time; deleting it falls back to the newest.
    await page.getByRole('button', { name: /Second one/ }).click();
    await page.locator('[data-testid=transcript-text]', { hasText: 'Second one' }).waitFor();
    assert.equal(await page.getByText('Last dictation').count(), 0);
    await card.getByRole('button', { name: 'Delete', exact: true }).click();
    await page.locator('[data-testid=transcript-text]', { hasText: 'Newest' }).waitFor();
    assert.equal(await page.getByText('Last dictation').count(), 1);
    assert.ok((await callCount(page, 'history_stats')) >= 2, 'stats reload on history-changed');
    await cleanClose(h);
  });

  it('searches 150 ms after the last key, ignores answers for older texts, and shows no-match as typed', async () => {
    const h = await open({
      history: [row('a', 'alpha beta'), row('b', 'alphabet soup', { minutesAgo: 1 })],
      delays: { history: { al: 600 } },
    });
    const { page } = h;
    await page.locator('[data-testid=transcript-card]').waitFor();
    const box = page.getByRole('searchbox', { name: 'Search transcripts' });
    const before = await callCount(page, 'history');
    await box.pressSequentially('alp', { delay: 20 });
    await waitFor(page, (n) => window.__calls.filter((c) => c.cmd === 'history').length > n, before);
    await page.waitForTimeout(300);
    const sent = (await callsOf(page, 'history')).slice(before).map((c) => c.args.query);
    assert.deepEqual(sent, ['alp'], 'one search for the last text');

    // "al" answers slowly; "alphab" answers first and must stay.
    await box.fill('al');
    await page.waitForTimeout(200);
    await box.fill('alphab');
    await page.locator('[data-testid=transcript-text]', { hasText: 'alphabet soup' }).waitFor();
    await page.waitForTimeout(700);
    assert.equal(await page.getByRole('button', { name: /alpha beta/ }).count(), 0, 'the stale answer was dropped');

    await box.fill('  zzz ');
    await page.locator('[data-testid=no-match]').waitFor();
    assert.equal(await page.locator('[data-testid=no-match]').textContent(), 'No transcripts match "  zzz ".');
    assert.equal(await page.locator('[data-testid=transcript-card]').count(), 0);
    assert.equal(await page.getByText('Earlier').count(), 0);

    // A query of 100 000 characters is one call and no match.
    await box.fill('q'.repeat(100000));
    await page.locator('[data-testid=no-match]').waitFor();
    await cleanClose(h);
  });

  it('lists 500 rows with the line about the newest 500, in the light colours too', async () => {
    const history = Array.from({ length: 600 }, (_, i) => row(`r${i}`, `Transcript number ${i}`, { minutesAgo: i }));
    const h = await open({ history, scheme: 'light' });
    const { page } = h;
    await page.getByText('Showing the newest 500. Search to find older ones.').waitFor();
    assert.equal(await page.locator('[data-testid=history-main] li').count(), 499);
    const bg = await page.evaluate(() => getComputedStyle(document.querySelector('#root > div')).backgroundColor);
    assert.equal(bg, 'rgb(246, 243, 236)');
    // Typing a search replaces the list (how fast is bench/pages).
    const box = page.getByRole('searchbox', { name: 'Search transcripts' });
    await box.pressSequentially('Transcript', { delay: 0 });
    await page.getByText('Showing the newest 500. Search to find older ones.').waitFor({ state: 'detached' });
    await cleanClose(h);
  });
});

describe('History page at the smallest and the first window size', () => {
  const SIZES = [
    { width: 860, height: 560 },
    { width: 1120, height: 720 },
  ];
  const LONG = 'A transcript long enough to need every pixel of the line it is shown on, and then some more words.';
  const history = [
    row('r0', LONG, { rawText: `um ${LONG}`, appName: 'A text editor with a long name' }),
    ...Array.from({ length: 4 }, (_, i) =>
      row(`e${i}`, `${LONG} ${i}`, { minutesAgo: i + 1, appName: 'A text editor with a long name' }),
    ),
  ];

  for (const viewport of SIZES)
    it(`at ${viewport.width} × ${viewport.height} the card's buttons wrap whole and the earlier rows keep their text`, async () => {
      const h = await open({ viewport, history });
      const { page } = h;
      const card = page.locator('[data-testid=transcript-card]');
      await card.waitFor();
      const cardBox = await boxOf(card, 'the card');
      const trash = await boxOf(card.getByRole('button', { name: 'Delete', exact: true }), 'the trash button');
      assert.deepEqual([trash.width, trash.height], [32, 32], 'the trash button keeps 32 × 32 px');
      for (const name of ['Copy', 'Insert again', 'Delete', 'Cleaned', 'As spoken']) {
        const control = card.getByRole(/^(Cleaned|As spoken)$/.test(name) ? 'radio' : 'button', { name, exact: true });
        assertInside(await boxOf(control, name), cardBox, `${name} inside the card`);
      }
      const main = page.getByTestId('history-main');
      assert.ok(await main.evaluate((el) => el.scrollWidth <= el.clientWidth), 'the page does not scroll sideways');
      const rows = page.locator('[data-testid=history-main] li button');
      assert.equal(await rows.count(), 4);
      for (let i = 0; i < 4; i++) {
        const [time, text, app] = await rows
          .nth(i)
          .evaluate((b) => [...b.children].slice(0, 3).map((c) => c.getBoundingClientRect().width));
        assert.ok(
          text >= 90 && text >= app && text >= time,
          `row ${i}: its text keeps the widest column (${time}, ${text}, ${app})`,
        );
      }
      await cleanClose(h);
    });

  it('clearing a search that matched nothing keeps the focus in the box, without the empty state', async () => {
    // The answer for the cleared search comes late, so the moment between is seen.
    const h = await open({ history, delays: { history: { '': 400 } } });
    const { page } = h;
    await page.locator('[data-testid=transcript-card]').waitFor();
    await page.evaluate(() => {
      window.__sawEmpty = false;
      new MutationObserver(() => {
        if (document.body.textContent.includes('No dictations yet')) window.__sawEmpty = true;
      }).observe(document.body, { childList: true, subtree: true, characterData: true });
    });
    const box = page.getByRole('searchbox', { name: 'Search transcripts' });
    await box.click();
    await page.keyboard.type('zzz');
    await page.locator('[data-testid=no-match]').waitFor();
    for (let i = 0; i < 3; i++) await page.keyboard.press('Backspace');
    await page.locator('[data-testid=transcript-card]').waitFor();
    assert.equal(await box.evaluate((el) => el === document.activeElement), true, 'the box keeps the focus');
    assert.equal(await page.evaluate(() => window.__sawEmpty), false, 'no empty state on the way');
    await page.keyboard.type('0');
    assert.equal(await box.inputValue(), '0', 'typing goes on into the box');
    await cleanClose(h);
  });
});

describe('Styles page at the smallest and the first window size', () => {
  for (const viewport of [
    { width: 860, height: 560 },
    { width: 1120, height: 720 },
  ])
    it(`at ${viewport.width} × ${viewport.height} the instructions keep five lines and the sample six`, async () => {
      const h = await open({ viewport });
      const { page } = h;
      await goTo(page, 'Styles');
      for (const [name, lines] of [
        ['Instructions for the AI', 5],
        ['You said', 6],
      ]) {
        const area = page.getByRole('textbox', { name, exact: true });
        const [height, line] = await area.evaluate((el) => [
          el.clientHeight,
          parseFloat(getComputedStyle(el).lineHeight),
        ]);
        assert.ok(height >= lines * line - 1, `${name}: ${height} px hold ${lines} lines of ${line} px`);
      }
      const editor = await boxOf(page.getByTestId('style-editor'), 'the editor');
      const header = await boxOf(page.getByTestId('try-header'), 'the trial header');
      assertInside(header, editor, 'the trial header');
      await cleanClose(h);
    });
});

describe('Dictionary page', () => {
  const dictionary = [
    { id: 'w1', term: 'velmor', replacement: null },
    { id: 'w2', term: HOSTILE.slice(0, 90), replacement: null },
    { id: 'r1', term: 'orvanta', replacement: 'Orvanta' },
  ];

  it('adds a word with Enter, refuses blanks, keeps text on failure, and cuts fields at 100 characters', async () => {
    const h = await open({ dictionary, whisperWords: 1 });
    const { page } = h;
    await goTo(page, 'Dictionary');
    const field = page.getByRole('textbox', { name: 'Add a word or name, like a product or a colleague' });
    await field.waitFor();
    assert.ok(await page.getByText(HOSTILE.slice(0, 90), { exact: true }).isVisible());
    assert.equal(
      await page.locator('[data-testid=words-hint]').textContent(),
      '2 words. Whisper gets them as hints, so it hears them right more often. Whisper has room for the first 1; cleanup gets them all when “Send my dictionary” is on. Click an entry to change it.',
    );
    assert.ok(await page.getByRole('tab', { name: /Replacements\s*1/ }).isVisible());

    await field.fill('   ');
    assert.ok(await page.getByRole('button', { name: 'Add', exact: true }).isDisabled());
    await field.press('Enter');
    await field.fill('x'.repeat(10000));
    assert.equal((await field.inputValue()).length, 100);
    await field.fill('Kubernetes');
    await field.press('Enter');
    await page.getByText('Kubernetes', { exact: true }).waitFor();
    assert.equal(await field.inputValue(), '');
    const adds = await callsOf(page, 'dictionary_add');
    assert.deepEqual(
      adds.map((c) => c.args),
      [{ term: 'Kubernetes', replacement: null }],
    );
    await cleanClose(h);
  });

  it('shows a refusal as a toast and keeps the typed text', async () => {
    const h = await open({ dictionary, errors: { dictionary_add: { '*': 'dictionary_full' } } });
    const { page } = h;
    await goTo(page, 'Dictionary');
    const field = page.getByRole('textbox', { name: 'Add a word or name, like a product or a colleague' });
    await field.fill('one more');
    await field.press('Enter');
    await toast(page, 'The dictionary is full (1,000 entries). Delete some first.').waitFor();
    assert.equal(await field.inputValue(), 'one more');
    await cleanClose(h);
  });

  it('edits in place: Enter saves, Escape cancels, the same word again sends nothing', async () => {
    const h = await open({ dictionary });
    const { page } = h;
    await goTo(page, 'Dictionary');
    await page.getByText('velmor', { exact: true }).click();
    const editor = page.getByRole('textbox', { name: 'Edit velmor' });
    await editor.fill('Velmor Inc');
    await editor.press('Escape');
    await page.getByText('velmor', { exact: true }).waitFor();
    await page.getByRole('button', { name: 'Edit velmor' }).click();
    await editor.fill('  velmor  ');
    await editor.press('Enter');
    await page.getByText('velmor', { exact: true }).waitFor();
    assert.equal(await callCount(page, 'dictionary_update'), 0);
    await page.getByText('velmor', { exact: true }).click();
    await editor.fill('Velmor Inc');
    await editor.press('Enter');
    await page.getByText('Velmor Inc', { exact: true }).waitFor();
    assert.deepEqual(
      (await callsOf(page, 'dictionary_update')).map((c) => c.args),
      [{ id: 'w1', term: 'Velmor Inc', replacement: null }],
    );
    await cleanClose(h);
  });

  it('a full field takes nothing more: the add fields, a row editor', async () => {
    const h = await open({ dictionary });
    const { page } = h;
    await goTo(page, 'Dictionary');
    await checkFullField(
      page,
      page.getByRole('textbox', { name: 'Add a word or name, like a product or a colleague' }),
      100,
    );
    await page.getByText('velmor', { exact: true }).click();
    await checkFullField(page, page.getByRole('textbox', { name: 'Edit velmor' }), 100);
    await page.keyboard.press('Escape');
    await page.getByRole('tab', { name: /Replacements/ }).click();
    await checkFullField(page, page.getByRole('textbox', { name: 'Write' }), 100);
    // An emoji is one character.
    const say = page.getByRole('textbox', { name: 'When I say' });
    await say.fill('😀'.repeat(99));
    await say.press('End');
    await page.keyboard.type('xy');
    assert.equal(await say.inputValue(), `${'😀'.repeat(99)}x`);
    await cleanClose(h);
  });

  it('each row editor keeps its own outcome: a late answer closes only its row, a refusal keeps the text', async () => {
    const h = await open({
      dictionary: [
        { id: 'w1', term: 'velmor', replacement: null },
        { id: 'w2', term: 'kestrel', replacement: null },
        { id: 'w3', term: 'orbit', replacement: null },
      ],
      initScripts: [
        [
          () => {
            // Updates wait until the test answers them: window.__answer(n, refusal or nothing).
            const inner = window.webkit.messageHandlers.ov.postMessage;
            const held = (window.__held = []);
            window.__answer = (n, refusal) => held[n].answer(refusal);
            window.webkit.messageHandlers.ov.postMessage = (m) => {
              const { cmd, args } = JSON.parse(m);
              if (cmd !== 'dictionary_update') return inner(m);
              return new Promise((resolve) =>
                held.push({
                  args,
                  answer: (refusal) => resolve(refusal ? JSON.stringify({ err: refusal }) : inner(m)),
                }),
              );
            };
          },
        ],
      ],
    });
    const { page } = h;
    await goTo(page, 'Dictionary');
    await page.getByText('velmor', { exact: true }).click();
    await page.getByRole('textbox', { name: 'Edit velmor' }).fill('Velmor Inc');
    await page.getByRole('button', { name: 'Edit kestrel' }).click();
    await waitFor(page, () => window.__held.length === 1);
    const kestrel = page.getByRole('textbox', { name: 'Edit kestrel' });
    await kestrel.fill('Kestrel');
    await page.evaluate(() => window.__answer(0));
    await page.getByText('Velmor Inc', { exact: true }).waitFor();
    assert.equal(await kestrel.inputValue(), 'Kestrel', 'the first answer leaves the second editor open');
    assert.ok(await kestrel.evaluate((el) => el === document.activeElement));

    // Leaving it for another row sends its save; a refusal keeps it open with its text.
    await page.getByText('orbit', { exact: true }).click();
    await waitFor(page, () => window.__held.length === 2);
    await page.evaluate(() => window.__answer(1, 'dictionary_duplicate'));
    await toast(page, 'That is already in the list.').waitFor();
    assert.equal(await kestrel.inputValue(), 'Kestrel');
    assert.equal(await page.getByRole('textbox', { name: 'Edit orbit' }).inputValue(), 'orbit');
    await kestrel.press('Enter');
    await waitFor(page, () => window.__held.length === 3);
    await page.evaluate(() => window.__answer(2));
    await page.getByText('Kestrel', { exact: true }).waitFor();
    assert.equal(await kestrel.count(), 0);
    assert.deepEqual(await page.evaluate(() => window.__held.map((c) => [c.args.id, c.args.term])), [
      ['w1', 'Velmor Inc'],
      ['w2', 'Kestrel'],
      ['w2', 'Kestrel'],
    ]);
    await cleanClose(h);
  });

  it('replacements: moving between a row’s fields does not save, leaving it does; search ignores case', async () => {
    const h = await open({ dictionary });
    const { page } = h;
    await goTo(page, 'Dictionary');
    await page.getByRole('tab', { name: /Replacements/ }).click();
    await page.getByText('“orvanta”').click();
    const row = page.locator('[data-testid=edit-row]');
    await row.getByRole('textbox', { name: 'When I say' }).fill('orvanta app');
    await row.getByRole('textbox', { name: 'Write' }).click();
    assert.equal(await callCount(page, 'dictionary_update'), 0);
    await row.getByRole('textbox', { name: 'Write' }).fill('Orvanta App');
    await page.getByRole('searchbox', { name: 'Search' }).click();
    await page.getByText('“orvanta app”').waitFor();
    assert.deepEqual(
      (await callsOf(page, 'dictionary_update')).map((c) => c.args),
      [{ id: 'r1', term: 'orvanta app', replacement: 'Orvanta App' }],
    );
    const search = page.getByRole('searchbox', { name: 'Search' });
    await search.fill('APP');
    assert.ok(await page.getByText('“orvanta app”').isVisible());
    await search.fill('nothing like it');
    await page.getByText('Nothing matches “nothing like it”.').waitFor();
    assert.ok(await page.getByRole('tab', { name: /Replacements\s*1/ }).isVisible(), 'counts stay totals');
    await search.press('Escape');
    assert.equal(await search.inputValue(), '');
    await cleanClose(h);
  });
});

describe('Styles page', () => {
  it('with cleanup off shows Verbatim in use without Duplicate or Delete; Turn on cleanup without a model warns', async () => {
    const h = await open({ settings: { cleanupOn: false, cleanupModel: null, style: 'email' } });
    const { page } = h;
    await goTo(page, 'Styles');
    await page.getByText('Cleanup is off, so only Verbatim is used.').waitFor();
    const editor = page.locator('[data-testid=style-editor]');
    assert.equal(await editor.getByRole('heading').textContent(), 'Verbatim');
    assert.equal(await editor.getByRole('button', { name: 'Duplicate' }).count(), 0);
    assert.equal(await editor.getByRole('button', { name: 'Delete' }).count(), 0);
    assert.ok(await editor.getByRole('button', { name: 'In use' }).isDisabled());
    await page.getByRole('button', { name: 'Turn on cleanup' }).click();
    await toast(page, 'Choose a cleanup provider and model first.').waitFor();
    assert.deepEqual(
      (await callsOf(page, 'set_setting')).map((c) => c.args),
      [{ key: 'style', value: 'email' }],
    );
    await waitFor(page, () => document.querySelector('[data-page]')?.getAttribute('data-page') === 'settings');
    await cleanClose(h);
  });

  it('duplicates by characters, shows markup in names as text, saves built-in edits with a null name', async () => {
    const long = `${'n'.repeat(36)}😀😀`;
    const h = await open({
      styles: [
        { id: 'u1', name: long, builtIn: false, prompt: 'Mine.', defaultPrompt: null },
        { id: 'u2', name: HOSTILE.slice(0, 40), builtIn: false, prompt: 'Other.', defaultPrompt: null },
      ],
    });
    const { page } = h;
    await goTo(page, 'Styles');
    await page.getByRole('button', { name: new RegExp(long) }).click();
    const editor = page.locator('[data-testid=style-editor]');
    assert.equal(await editor.getByRole('textbox', { name: 'Name' }).inputValue(), long);
    await editor.getByRole('button', { name: 'Duplicate' }).click();
    await waitFor(page, () => window.__calls.some((c) => c.cmd === 'style_create'));
    const created = (await callsOf(page, 'style_create'))[0].args;
    assert.equal([...created.name].length, 40);
    assert.equal(created.name, `${long} c`);
    assert.equal(created.prompt, 'Mine.');
    assert.ok(await page.getByText(HOSTILE.slice(0, 40), { exact: true }).first().isVisible());

    // A built-in: change its instructions and click away.
    await page.getByRole('button', { name: /^Email/ }).click();
    const area = editor.getByRole('textbox', { name: 'Instructions for the AI' });
    await area.fill('Formal, please.');
    await page.getByRole('heading', { name: 'Styles' }).click();
    await waitFor(page, () => window.__calls.some((c) => c.cmd === 'style_save'));
    assert.deepEqual((await callsOf(page, 'style_save'))[0].args, {
      id: 'email',
      name: null,
      prompt: 'Formal, please.',
    });
    await editor.getByRole('button', { name: 'Reset to default' }).click();
    await editor.getByRole('button', { name: 'Reset to default' }).waitFor({ state: 'detached' });
    assert.equal(await area.inputValue(), 'Default instructions of email.');
    await cleanClose(h);
  });

  it('a user style: a blank name comes back without a command, Enter saves the name', async () => {
    const h = await open({
      styles: [{ id: 'u1', name: 'Mine', builtIn: false, prompt: 'Mine.', defaultPrompt: null }],
    });
    const { page } = h;
    await goTo(page, 'Styles');
    await page.getByRole('button', { name: /^Mine/ }).click();
    const name = page.getByRole('textbox', { name: 'Name' });
    await name.fill('   ');
    await name.press('Tab');
    assert.equal(await name.inputValue(), 'Mine');
    assert.equal(await callCount(page, 'style_save'), 0);
    await name.fill('Ours');
    await name.press('Enter');
    await waitFor(page, () => window.__calls.some((c) => c.cmd === 'style_save'));
    await page.waitForTimeout(100);
    await name.blur();
    assert.deepEqual(
      (await callsOf(page, 'style_save')).map((c) => c.args),
      [{ id: 'u1', name: 'Ours', prompt: 'Mine.' }],
    );
    await cleanClose(h);
  });

  it('choosing a style that is refused does not turn cleanup on', async () => {
    const h = await open({
      settings: { cleanupOn: true, style: 'clean' },
      errors: { set_setting: { style: 'bad_setting' } },
    });
    const { page } = h;
    await goTo(page, 'Styles');
    await page.getByRole('button', { name: /^Chat/ }).click();
    await page.getByRole('button', { name: 'Use this style' }).click();
    await toast(page, "That setting can't be changed.").waitFor();
    assert.deepEqual(
      (await callsOf(page, 'set_setting')).map((c) => c.args.key),
      ['style'],
    );
    await cleanClose(h);
  });

  it('a full instructions box takes nothing more', async () => {
    const h = await open();
    const { page } = h;
    await goTo(page, 'Styles');
    await checkFullField(page, page.getByRole('textbox', { name: 'Instructions for the AI' }), 4000);
    await cleanClose(h);
  });

  it('Try needs a model and instructions, then shows the output and the time', async () => {
    const h = await open({ tryOutput: `Hi Velmor, ${HOSTILE}` });
    const { page } = h;
    await goTo(page, 'Styles');
    const panel = page.locator('[data-testid=try-panel]');
    await panel.waitFor();
    const area = page.getByRole('textbox', { name: 'Instructions for the AI' });
    await area.fill('');
    assert.ok(await panel.getByRole('button', { name: 'Try' }).isDisabled());
    await area.fill('Tidy it.');
    await panel.getByRole('button', { name: 'Try' }).click();
    await panel.getByText('Took 1.2 seconds').waitFor();
    assert.equal(await panel.locator('[data-testid=try-output]').textContent(), `Hi Velmor, ${HOSTILE}`);
    assert.equal((await callsOf(page, 'style_try'))[0].args.instructions, 'Tidy it.');
    await cleanClose(h);
  });
});
