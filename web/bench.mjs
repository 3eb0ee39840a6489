// Speed of the page against the program (a benchmark, not a test): the time
// from window.mtxPage.open() until text() answers, against mtxdis listing the
// same file to a file; the best of a few runs of each.
// usage: node bench.mjs MTX_HTML MTXDIS FILE...   (CHROMIUM names the browser)
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { chromium } from 'playwright-core';

const [html, mtxdis, ...inputs] = process.argv.slice(2);
const runs = Number(process.env.RUNS || 5);
const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
  args: ['--disable-gpu', '--disable-background-networking', '--disable-component-update', '--no-first-run',
         '--js-flags=--max-old-space-size=8192', ...(process.getuid?.() === 0 ? ['--no-sandbox'] : [])],
});
const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
await page.goto(pathToFileURL(path.resolve(html)).href);
await page.waitForFunction(() => document.querySelectorAll('#gutter-lines div').length > 0);
const out = path.join(os.tmpdir(), `mtx-bench-${process.pid}.mtx`);
console.log('file                      size MB   mtxdis s   page s   ratio');
for (const input of inputs) {
  const bytes = fs.readFileSync(input);
  // The file goes into the page once, outside the measured time.
  await page.evaluate(async (b64) => {
    const s = atob(b64), a = new Uint8Array(s.length);
    for (let i = 0; i < s.length; i++) a[i] = s.charCodeAt(i);
    window.__benchBytes = a;
  }, bytes.toString('base64'));
  let best = Infinity, size = 0;
  for (let i = 0; i < runs; i++) {
    const r = await page.evaluate(async (name) => {
      const t0 = performance.now();
      await window.mtxPage.open(window.__benchBytes, name);
      const n = window.mtxPage.text().length;
      return [performance.now() - t0, n];
    }, path.basename(input));
    best = Math.min(best, r[0] / 1000);
    size = r[1];
  }
  let nativeBest = Infinity;
  for (let i = 0; i < runs; i++) {
    const t0 = process.hrtime.bigint();
    execFileSync(mtxdis, [input, out]);
    nativeBest = Math.min(nativeBest, Number(process.hrtime.bigint() - t0) / 1e9);
  }
  if (fs.statSync(out).size !== size) console.log(`  (the page's text has ${size} characters, the file ${fs.statSync(out).size} bytes)`);
  console.log(`${path.basename(input).padEnd(24)} ${(bytes.length / 1e6).toFixed(1).padStart(8)} ${nativeBest.toFixed(4).padStart(10)} ${best.toFixed(4).padStart(8)} ${(best / nativeBest).toFixed(1).padStart(7)}`);
}
fs.rmSync(out, { force: true });
await browser.close();
