// Time from an edit in the page to its finished render (samples back from the
// worker and hashed), for each example: the cutoff typed into its control 15
// times. Run after ./build.sh web and the native tests:
//   node web/bench/latency.mjs
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';

import { launch } from '../tests/browser.mjs';
import { casesDir, pageDir } from '../tests/paths.mjs';
import { serve } from '../tests/server.mjs';

const server = await serve(pageDir);
const browser = await launch();
const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
await page.goto(server.url);
await page.waitForFunction(() => window.kvEditor?.ready);

const { cases } = JSON.parse(readFileSync(resolve(casesDir, 'cases.json'), 'utf8'));
const input = 'input[data-path="filter.cutoff"]';
for (const c of cases.filter((c) => c.example)) {
  const bytes = [...readFileSync(resolve(casesDir, c.file))];
  await page.evaluate((b) => window.kvEditor.loadPreset(new Uint8Array(b)), bytes);
  await page.evaluate(() => window.kvEditor.render());
  const times = [];
  for (let i = 0; i < 15; i++) {
    const before = await page.textContent('#sha256');
    await page.fill(input, String(20 + i * 3));
    await page.press(input, 'Enter');
    await page.waitForFunction((b) => document.getElementById('sha256')?.textContent !== b, before);
    const text = await page.textContent('#render-info');
    times.push(Number(/ready in (\d+) ms/.exec(text)[1]));
    await page.waitForTimeout(50);
  }
  times.sort((a, b) => a - b);
  const seconds = (c.frames / 44100).toFixed(1);
  console.log(`${c.name.padEnd(18)} ${seconds.padStart(5)} s of audio: median ${times[7]} ms, min ${times[0]} ms, max ${times[14]} ms`);
}
await browser.close();
server.close();
