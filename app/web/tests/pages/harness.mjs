// What every page test file needs before its first test: the inputs CTest sets (OV_WEB_DIST,
// the built pages; OV_WEB_POLICY, the security policy the program sends; OV_CHROMIUM, the browser
// to drive; OV_TEST_TIME_SCALE, the harness's time scale), one Chromium for the file's tests, and
// waiting for what a page does.
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before } from 'node:test';
import { chromium } from 'playwright-core';

export const dist = process.env.OV_WEB_DIST;
const policyFile = process.env.OV_WEB_POLICY;
const executablePath = process.env.OV_CHROMIUM || '/usr/bin/chromium';
assert.ok(existsSync(executablePath), `Chromium was not found (${executablePath}); install Debian's chromium package`);
assert.ok(dist && existsSync(join(dist, 'index.html')), `OV_WEB_DIST must hold the built pages (${dist})`);
assert.ok(policyFile && existsSync(policyFile), `OV_WEB_POLICY must name the policy file (${policyFile})`);
export const policy = readFileSync(policyFile, 'utf8').trim();

/** The file's browser, started before its first test and closed after its last (a live binding). */
export let browser;
before(async () => {
  browser = await chromium.launch({
    executablePath,
    args: ['--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'],
  });
});
after(async () => {
  await browser?.close();
});

/**
 * The harness's one time scale (OV_TEST_TIME_SCALE: a number from 1 to 1000; 1 without it or when
 * it is not one). Every time a test allows for something to happen is multiplied by it, so a loaded
 * machine slows the tests down instead of failing them; the bounds a test checks stay as they are.
 */
export const timeScale = (() => {
  const v = Number(process.env.OV_TEST_TIME_SCALE);
  return v >= 1 && v <= 1000 ? v : 1;
})();

/** `ms` milliseconds times the time scale. */
export const scaled = (ms) => Math.ceil(ms * timeScale);

/** Polls `fn` until it gives a truthy value and returns that; fails naming `what` after `limitMs` (scaled). */
export async function waitUntil(fn, what, limitMs = 10000) {
  const end = Date.now() + scaled(limitMs);
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) assert.fail(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}
