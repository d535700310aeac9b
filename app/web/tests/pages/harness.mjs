// What every page test file needs before its first test: the inputs CTest sets (OV_WEB_DIST,
// the built pages; OV_WEB_POLICY, the security policy the program sends; OV_CHROMIUM, the browser
// to drive), and one Chromium for the file's tests.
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
