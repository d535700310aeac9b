// Measuring what a page draws: element boxes against the areas that must hold them, and the
// keyboard focus outline of every control that Tab reaches.
import assert from 'node:assert/strict';

/** The element's box in page pixels (it must be drawn). */
export async function boxOf(locator, what) {
  const b = await locator.boundingBox();
  assert.ok(b, `${what} is drawn`);
  return b;
}

/** Fails unless `inner` lies wholly inside `outer` (within half a pixel). */
export function assertInside(inner, outer, what) {
  const e = 0.5;
  const ok =
    inner.x >= outer.x - e &&
    inner.y >= outer.y - e &&
    inner.x + inner.width <= outer.x + outer.width + e &&
    inner.y + inner.height <= outer.y + outer.height + e;
  assert.ok(ok, `${what}: ${JSON.stringify(inner)} lies inside ${JSON.stringify(outer)}`);
}

/** The visible area of a scrolling element (its client box), in page pixels. */
export const clientBoxOf = (locator) =>
  locator.evaluate((el) => {
    const r = el.getBoundingClientRect();
    return { x: r.left + el.clientLeft, y: r.top + el.clientTop, width: el.clientWidth, height: el.clientHeight };
  });

/** Whether the element scrolls in either direction (its content is larger than its client box). */
export const scrolls = (locator) =>
  locator.evaluate((el) => el.scrollHeight > el.clientHeight + 1 || el.scrollWidth > el.clientWidth + 1);

/**
 * Presses Tab from the start of the page until the focus comes back round (at most `limit`
 * presses) and returns, for every control it reached, a description and what is wrong with its
 * focus outline, if anything: the control or the field box around it (a label with a focus-within
 * outline) must draw a solid 2 px outline, and no scrolling or clipping box may cut it off at the
 * sides.
 */
export async function walkFocus(page, limit = 200) {
  await page.evaluate(() => {
    window.__walk = (window.__walk ?? 0) + 1;
    document.activeElement?.blur?.();
    window.getSelection()?.removeAllRanges();
  });
  const seen = [];
  for (let i = 0; i < limit; i++) {
    await page.keyboard.press('Tab');
    const r = await page.evaluate(() => {
      const el = document.activeElement;
      if (!el || el === document.body) return null;
      const name =
        `${el.tagName.toLowerCase()}${el.getAttribute('role') ? `[${el.getAttribute('role')}]` : ''} ` +
        `"${(el.getAttribute('aria-label') ?? el.textContent ?? '').trim().slice(0, 40)}"`;
      if (el.__walked === window.__walk) return { name, again: true };
      el.__walked = window.__walk;
      // The box that draws the outline: the control, or the field box around it.
      let drawer = el;
      for (let e = el; e && e !== document.body; e = e.parentElement) {
        const s = getComputedStyle(e);
        if (s.outlineStyle !== 'none' && parseFloat(s.outlineWidth) > 0) {
          drawer = e;
          break;
        }
      }
      const s = getComputedStyle(drawer);
      const problems = [];
      if (s.outlineStyle !== 'solid' || s.outlineWidth !== '2px')
        problems.push(`outline ${s.outlineStyle} ${s.outlineWidth}`);
      const reach = Math.max(0, parseFloat(s.outlineWidth) + (parseFloat(s.outlineOffset) || 0));
      const r = drawer.getBoundingClientRect();
      for (let a = drawer.parentElement; a && a !== document.documentElement; a = a.parentElement) {
        const as = getComputedStyle(a);
        if (as.overflowX === 'visible') continue;
        const ar = a.getBoundingClientRect();
        const left = ar.left + a.clientLeft;
        const right = left + a.clientWidth;
        if (r.left - reach < left - 0.5 || r.right + reach > right + 0.5) {
          problems.push(
            `cut at the side by ${a.tagName.toLowerCase()}.${String(a.className).split(' ').slice(0, 3).join('.')}`,
          );
          break;
        }
      }
      return { name, problems };
    });
    if (!r) continue;
    if (r.again) break;
    seen.push(r);
  }
  return seen;
}

/** Fails naming every control of the walk whose focus outline is missing or cut off. */
export function assertOutlines(walk, where) {
  assert.ok(walk.length > 0, `${where}: Tab reaches controls`);
  const bad = walk.filter((w) => w.problems.length).map((w) => `${w.name}: ${w.problems.join(', ')}`);
  assert.deepEqual(bad, [], `${where}: every control draws its focus outline`);
}

/**
 * What is wrong with the joined rows shown inside `scope` (a selector): each element marked
 * data-join must touch the element above it, with square corners where the two meet. Returns
 * the faults and how many joins were looked at.
 */
export const joinFaults = (page, scope) =>
  page.evaluate((scope) => {
    const faults = [];
    const joins = [...document.querySelectorAll(`${scope} [data-join]`)];
    for (const el of joins) {
      const above = el.previousElementSibling;
      const what = (el.textContent ?? '').trim().slice(0, 30);
      if (!above) {
        faults.push(`${what}: nothing above`);
        continue;
      }
      const gap = el.getBoundingClientRect().top - above.getBoundingClientRect().bottom;
      if (Math.abs(gap) > 0.5) faults.push(`${what}: ${gap} px below the row above`);
      const a = getComputedStyle(above);
      const b = getComputedStyle(el);
      if (a.borderBottomLeftRadius !== '0px' || a.borderBottomRightRadius !== '0px')
        faults.push(`${what}: the row above keeps round bottom corners`);
      if (b.borderTopLeftRadius !== '0px' || b.borderTopRightRadius !== '0px')
        faults.push(`${what}: round top corners`);
    }
    return { faults, joins: joins.length };
  }, scope);

/** The gaps between consecutive setting rows inside `scope` that are not joined (in px). */
export const rowGaps = (page, scope) =>
  page.evaluate((scope) => {
    const gaps = [];
    for (const el of document.querySelectorAll(`${scope} [data-setting-row]:not([data-join])`)) {
      const above = el.previousElementSibling;
      if (!above?.matches('[data-setting-row]')) continue;
      gaps.push(el.getBoundingClientRect().top - above.getBoundingClientRect().bottom);
    }
    return gaps;
  }, scope);
