// How long one key in the History search (500 transcripts listed) and the Dictionary search
// (1000 entries) takes until the page has drawn again, against the same key in a bare text field
// on the same page. Prints milliseconds per key and the ratio to the bare field.
//
// bench/pages/run.sh BUILD_DIR [KEYS]
import { createRequire } from "node:module";
import { readFileSync } from "node:fs";
import { join } from "node:path";

const require = createRequire(
  new URL("../../app/web/package.json", import.meta.url),
);
const { chromium } = require("playwright-core");
const { openMain, row } = await import("../../app/web/tests/pages/standin.mjs");

const [build, keysArg] = process.argv.slice(2);
const dist = join(build, "app/web/dist");
const policy = readFileSync(
  join(build, "app/web/content_security_policy.txt"),
  "utf8",
).trim();
const keys = Number(keysArg ?? 40);
const browser = await chromium.launch({
  executablePath: process.env.OV_CHROMIUM || "/usr/bin/chromium",
});

const drawn = (page) =>
  page.evaluate(
    () =>
      new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))),
  );
async function perKey(page, locator) {
  await locator.click();
  const text = "transcript number ";
  const start = performance.now();
  for (let i = 0; i < keys; i++) {
    await page.keyboard.press(
      text[i % text.length] === " " ? "Space" : text[i % text.length],
    );
    await drawn(page);
  }
  return (performance.now() - start) / keys;
}
async function bareField(page) {
  await page.evaluate(() => {
    const f = document.createElement("input");
    f.id = "bench-bare";
    f.style.cssText = "position:fixed;top:0;left:0;z-index:99";
    document.body.appendChild(f);
  });
  return page.locator("#bench-bare");
}

const history = Array.from({ length: 600 }, (_, i) =>
  row(`r${i}`, `Transcript number ${i} with some words`, { minutesAgo: i }),
);
const dictionary = Array.from({ length: 1000 }, (_, i) => ({
  id: `d${i}`,
  term: `transcript term ${i}`,
  replacement: i % 3 ? null : `Term ${i}`,
}));

const h = await openMain(browser, dist, policy, { history, dictionary });
await h.page
  .getByText("Showing the newest 500. Search to find older ones.")
  .waitFor();
const historyMs = await perKey(
  h.page,
  h.page.getByRole("searchbox", { name: "Search transcripts" }),
);
const bareMs = await perKey(h.page, await bareField(h.page));
await h.page
  .getByRole("navigation")
  .first()
  .getByRole("button", { name: "Dictionary" })
  .click();
await h.page.getByText("transcript term 998", { exact: true }).waitFor();
const dictionaryMs = await perKey(
  h.page,
  h.page.getByRole("searchbox", { name: "Search" }),
);
await h.context.close();
await browser.close();

const line = (name, ms) =>
  `${name.padEnd(34)} ${ms.toFixed(2).padStart(7)} ms/key  ratio ${(ms / bareMs).toFixed(2)}`;
console.log(line("bare text field (reference)", bareMs));
console.log(line("History search, 500 rows", historyMs));
console.log(line("Dictionary search, 1000 entries", dictionaryMs));
// One machine-readable line per figure for bench/run-all.sh (the same shape as bench/common/report.h).
const report = (name, ours, ref, unit) =>
  console.log(
    ["BENCH", name, ours.toPrecision(4), ref.toPrecision(4), (ours / ref).toFixed(3), unit].join("\t"),
  );
report("History search typing, 500 rows", historyMs, bareMs, "ms/key");
report("Dictionary search typing, 1000 entries", dictionaryMs, bareMs, "ms/key");
