// Live play in headless Chromium: the worklet's output, recorded by the page's
// test tap, against the native live render of the same events at the same
// frames (tests/live/reference), byte for byte.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { after, before, test } from 'node:test';

import { launch, openPage } from './browser.mjs';
import { casesDir, liveReferencePath, pageDir } from './paths.mjs';
import { serve } from './server.mjs';

const scratch = mkdtempSync(join(tmpdir(), 'kv2wav-live-'));
const NOTE_ON = 1;
const NOTE_OFF = 2;
const PARAMETER = 4;
let server;
let browser;
let page;

before(async () => {
  server = await serve(pageDir);
  browser = await launch();
  page = await openPage(browser, server.url);
});

after(async () => {
  await browser?.close();
  server?.close();
});

const caseBytes = (name) => readFileSync(resolve(casesDir, `${name}.syn`));
const load = (bytes) => page.evaluate((b) => window.kvEditor.loadPreset(new Uint8Array(b)), [...bytes]);

// Starts a tap of `frames` in the mode; resolves with what it recorded.
function tap(frames, mode) {
  return page.evaluate(
    async ([n, m]) => {
      const t = await window.kvEditor.live.tap(n, m);
      let text = '';
      for (let i = 0; i < t.pcm.length; i += 0x8000) text += String.fromCharCode(...t.pcm.subarray(i, i + 0x8000));
      return { ...t, pcm: btoa(text) };
    },
    [frames, mode],
  ).then((t) => ({ ...t, pcm: Buffer.from(t.pcm, 'base64') }));
}

// The native live render of the preset with the tap's request and events.
function nativeLive(bytes, t) {
  const preset = join(scratch, 'live.syn');
  const events = join(scratch, 'events.txt');
  const out = join(scratch, 'live.raw');
  writeFileSync(preset, bytes);
  let lines = '';
  for (let i = 0; i < t.events.length; i += 4) lines += t.events.slice(i, i + 4).join(' ') + '\n';
  writeFileSync(events, lines);
  const frames = t.pcm.length / 4;
  execFileSync(liveReferencePath, ['live', preset, t.key, t.tempo, t.sequenceBars, frames, events, out].map(String));
  return readFileSync(out);
}

function nativePasses(bytes) {
  const preset = join(scratch, 'passes.syn');
  const out = join(scratch, 'passes.raw');
  writeFileSync(preset, bytes);
  execFileSync(liveReferencePath, ['passes', preset, '-1', '-1', out]);
  return readFileSync(out);
}

const running = () => page.waitForFunction(() => document.getElementById('live-start').textContent.includes('■'));

// The place of the first difference, for a message.
function firstDifference(a, b) {
  const n = Math.min(a.length, b.length);
  for (let i = 0; i < n; i++) if (a[i] !== b[i]) return `byte ${i} (frame ${i >> 2})`;
  return a.length === b.length ? 'none' : `lengths ${a.length} and ${b.length}`;
}

for (const name of ['acid_bass', 'chorus_pad']) {
  test(`${name}: keys, on-screen notes and a parameter drag during play give the native live render`, async () => {
    const bytes = caseBytes(name);
    await load(bytes);
    const tapped = tap(4 * 44100, 'notes');
    await running();
    await page.locator('body').click({ position: { x: 5, y: 790 } });
    for (const key of ['z', 'e', 'Shift+c']) {
      const accent = key.startsWith('Shift+');
      if (accent) await page.keyboard.down('Shift');
      await page.keyboard.down(key.replace('Shift+', ''));
      await page.waitForTimeout(120);
      await page.keyboard.up(key.replace('Shift+', ''));
      if (accent) await page.keyboard.up('Shift');
      await page.waitForTimeout(60);
    }
    // Two keys held: the second ties to the first, the release ties back.
    await page.keyboard.down('x');
    await page.keyboard.down('v');
    await page.waitForTimeout(100);
    await page.keyboard.up('v');
    await page.waitForTimeout(100);
    await page.keyboard.up('x');
    const key = page.locator('#piano .key[data-offset="16"]');
    const box = await key.boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height - 5);
    await page.mouse.down();
    await page.waitForTimeout(150);
    await page.mouse.up();
    // The filter's cutoff slider dragged while the note sounds.
    const slider = page.locator('input[data-live="filter.cutoff"]');
    await slider.scrollIntoViewIfNeeded();
    const area = await slider.boundingBox();
    const value = Number(await slider.inputValue());
    const x = area.x + (area.width * value) / 255;
    await page.mouse.move(x, area.y + area.height / 2);
    await page.mouse.down();
    await page.mouse.move(x + 40, area.y + area.height / 2, { steps: 6 });
    await page.mouse.up();
    await page.locator('body').click({ position: { x: 5, y: 790 } });
    await page.keyboard.down('b');
    await page.waitForTimeout(100);
    await page.keyboard.up('b');
    const t = await tapped;
    const kinds = new Set(t.events.filter((_, i) => i % 4 === 1));
    assert.ok(kinds.has(NOTE_ON) && kinds.has(NOTE_OFF) && kinds.has(PARAMETER), `events ${t.events}`);
    const notes = t.events.filter((_, i) => i % 4 === 2 && t.events[i - 1] === NOTE_ON);
    assert.deepEqual(notes.slice(0, 4), [24, 40, 28, 26], 'z, e, c and x from C2');
    assert.ok(t.events.some((v, i) => i % 4 === 3 && t.events[i - 2] === NOTE_ON && v === 110), 'Shift accents');
    assert.ok(notes.includes(40), 'the on-screen key 16 from C2');
    // From the preset as the live render started; the drag came as events.
    const expected = nativeLive(bytes, t);
    assert.ok(t.pcm.some((b) => b !== 0), 'the tap is not silent');
    assert.ok(expected.equals(t.pcm), firstDifference(expected, t.pcm));
  });
}

for (const name of ['acid_bass', 'additive_organ', 'chorus_pad', 'fm_bell', 'noise_percussion']) {
  test(`${name}: pattern mode plays the offline render's passes`, async () => {
    const bytes = caseBytes(name);
    await load(bytes);
    const expected = nativePasses(bytes);
    const t = await tap(expected.length / 4, 'pattern');
    // A single note is struck at the start, as the render strikes it.
    const sequenced = (await page.evaluate(() => window.kvEditor.get('sequenceOff'))) === 0;
    assert.deepEqual(t.events, sequenced ? [] : [0, NOTE_ON, await page.evaluate(() => window.kvEditor.get('key')), 64]);
    assert.ok(expected.equals(t.pcm), firstDifference(expected, t.pcm));
    await page.evaluate(() => window.kvEditor.live.stop());
  });
}
