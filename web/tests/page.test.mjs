// The page as a musician reads it, in headless Chromium: the live parameters
// as labelled controls in musical units, boxes that mean "on", notes and keys
// by name, the tool's words for a silent preset, a layout that holds at 800,
// 1024 and 1280 px, and the pictures with their axes.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { after, before, test } from 'node:test';

import { launch } from './browser.mjs';
import { casesDir, outputDir, pageDir, toolPath } from './paths.mjs';
import { serve } from './server.mjs';

const scratch = mkdtempSync(join(tmpdir(), 'kv2wav-page-'));
let server;
let browser;
let page;

async function open(width, height) {
  await page?.close();
  page = await browser.newPage({ viewport: { width, height } });
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  await page.goto(server.url);
  await page.waitForFunction(() => window.kvEditor?.ready, null, { timeout: 20000 });
  await page.waitForFunction(() => document.getElementById('sha256'));
  assert.deepEqual(errors, []);
}

before(async () => {
  server = await serve(pageDir);
  browser = await launch();
  await open(1280, 800);
});

after(async () => {
  await browser?.close();
  server?.close();
});

const caseBytes = (name) => readFileSync(resolve(casesDir, `${name}.syn`));
const presetBytes = async () => Buffer.from(await page.evaluate(() => [...window.kvEditor.presetBytes()]));
const get = (path) => page.evaluate((p) => window.kvEditor.get(p), path);
const load = (bytes) => page.evaluate((b) => window.kvEditor.loadPreset(new Uint8Array(b)), [...bytes]);

test('the page starts on an audible example', async () => {
  assert.deepEqual(await presetBytes(), caseBytes('acid_bass'));
  assert.match(await page.textContent('#render-info'), /peak -\d/);
  assert.equal(await page.isDisabled('#undo'), true, 'no undo step back to the silent default');
});

test('a silent preset says why, in the tool\'s words', async () => {
  await page.click('text=Default');
  await page.waitForFunction(() => document.getElementById('silence'));
  const to = join(scratch, 'default.syn');
  execFileSync(toolPath, ['preset', 'build', '-', '-o', to], { input: '{}' });
  const run = spawnSync(toolPath, ['render', to, '-o', join(scratch, 'default.wav')], { encoding: 'utf8' });
  const warning = /warning: (renders silence: .*)/.exec(run.stderr)[1];
  assert.equal(await page.textContent('#silence'), warning);
  assert.equal(await page.textContent('#message'), `default preset: ${warning}`);
});

// The unit words of the musician's view.
const MUSICAL = /^[−+]?\d+(\.\d+)? (%|ms|s|st( \d+ c)?|Hz|dB|% cutoff)$|^velocity \d+$|^stopped$/;

test('every live parameter has a labelled slider in musical units', async () => {
  await load(caseBytes('all_effects'));
  const controls = await page.evaluate(() =>
    window.kvEditor.live.parameters().map((p) => {
      const input = document.querySelector(`input[data-live="${p.name}"]`);
      const label = input?.closest('label');
      return {
        name: p.name,
        type: input?.type,
        label: label?.querySelector('.name')?.textContent ?? '',
        value: label?.querySelector('.value')?.textContent ?? '',
        group: input?.closest('.sound-group')?.querySelector('h3')?.textContent ?? '',
      };
    }),
  );
  for (const c of controls) {
    assert.equal(c.type, 'range', c.name);
    assert.ok(c.label.length > 2 && !c.label.includes('.'), `${c.name}: label ${c.label}`);
    assert.match(c.value, MUSICAL, `${c.name}: ${c.value}`);
  }
  assert.ok(controls.every((c) => c.group), 'each in a group');
  const groups = await page.evaluate(() => [...document.querySelectorAll('.sound-group h3')].map((h) => h.textContent));
  assert.deepEqual(groups, ['Oscillators', 'Modulator', 'Envelopes', 'Filter', 'Effects', 'Output']);
});

// The list the page and the plugin's knobs share, as the native build wrote it.
const nativeControls = () => JSON.parse(readFileSync(resolve(casesDir, 'live_controls.json'), 'utf8'));

test('the sliders show the shared list\'s labels, groups, ranges and texts, as the native build gives them', async () => {
  await load(caseBytes('all_effects'));
  const native = nativeControls();
  const shown = await page.evaluate(() =>
    [...document.querySelectorAll('input[data-live]')].map((input) => {
      const box = input.closest('.sliders');
      const sub = box?.previousElementSibling;
      return {
        path: input.dataset.live,
        group: input.closest('.sound-group')?.querySelector('h3')?.textContent ?? '',
        row: sub?.classList.contains('sub') ? sub.textContent : '',
        label: input.closest('label')?.querySelector('.name')?.textContent ?? '',
        min: Number(input.min),
        max: Number(input.max),
      };
    }),
  );
  assert.deepEqual(shown, native.map(({ path, group, row, label, min, max }) => ({ path, group, row, label, min, max })));
  const parameters = await page.evaluate(() => window.kvEditor.live.parameters().map((p) => p.name));
  assert.deepEqual([...parameters].sort(), native.map((c) => c.path).sort(), 'one slider for each live parameter');
  for (const tempo of [120, 97]) {
    await page.fill('#render-tempo', String(tempo));
    await page.dispatchEvent('#render-tempo', 'change');
    const cases = native.flatMap((c) => c.texts.filter((t) => t.tempo === tempo).map((t) => ({ path: c.path, value: t.value, text: t.text })));
    const texts = await page.evaluate((list) =>
      list.map(({ path, value }) => {
        const input = document.querySelector(`input[data-live="${path}"]`);
        input.value = String(value);
        input.dispatchEvent(new Event('input'));
        return input.closest('label').querySelector('.value').textContent;
      }),
    cases);
    assert.deepEqual(texts.map((text, i) => `${cases[i].path} ${cases[i].value}: ${text}`), cases.map((c) => `${c.path} ${c.value}: ${c.text}`), `at ${tempo} BPM`);
  }
  await page.fill('#render-tempo', '');
  await page.dispatchEvent('#render-tempo', 'change');
});

test('a slider edits its field, in ms at the tempo played', async () => {
  await load(caseBytes('acid_bass'));
  const slider = 'input[data-live="envelopes.0.times.1"]';
  const value = (s) => page.evaluate((q) => document.querySelector(q).closest('label').querySelector('.value').textContent, s);
  await page.evaluate((q) => {
    const input = document.querySelector(q);
    input.value = '264';
    input.dispatchEvent(new Event('input'));
  }, slider);
  assert.equal(await get('envelopes.0.times.1'), 264);
  assert.equal(await value(slider), '240 ms', '264 ticks at 132 BPM');
  await page.fill('#render-tempo', '66');
  await page.dispatchEvent('#render-tempo', 'change');
  assert.equal(await value(slider), '480 ms');
  await page.fill('#render-tempo', '');
  await page.dispatchEvent('#render-tempo', 'change');
  const tune = 'input[data-live="generators.1.tune"]';
  assert.equal(await value(tune), '−12 st');
});

test('a ticked box means on', async () => {
  await load(caseBytes('acid_bass'));
  const box = 'input[data-path="generators.2.off"]';
  assert.equal(await get('generators.2.off'), 1);
  assert.equal(await page.isChecked(box), false);
  await page.click(box);
  assert.equal(await get('generators.2.off'), 0);
  assert.equal(await page.isChecked('input[data-path="envelopes.2.off"]'), (await get('envelopes.2.off')) === 0);
});

test('a step\'s note is typed or picked by name', async () => {
  await load(caseBytes('acid_bass'));
  await page.click('button.step[data-step="5"]');
  const input = '.sequencer input[data-path="notes.5"]';
  for (const [text, note] of [['D#3', 39], ['Eb1', 15], ['c4', 48], ['30', 30]]) {
    await page.fill(input, text);
    await page.press(input, 'Enter');
    assert.equal(await get('notes.5'), note, text);
  }
  assert.equal(await page.inputValue(input), 'F#2');
  await page.fill(input, 'H2');
  await page.press(input, 'Enter');
  assert.equal(await get('notes.5'), 30, 'a name that is not a note is refused');
  assert.equal(await page.getAttribute(input, 'class'), 'note-name refused');
  assert.equal(await page.getAttribute(input, 'list'), 'note-names');
});

test('the kinds of the oscillators show their names whole', async () => {
  await load(caseBytes('all_effects'));
  const cut = await page.evaluate(() =>
    [...document.querySelectorAll('select.kind')].flatMap((select) => {
      const probe = document.createElement('span');
      probe.style.font = getComputedStyle(select).font;
      probe.style.position = 'absolute';
      document.body.append(probe);
      const out = [...select.options].filter((o) => {
        probe.textContent = o.textContent;
        return probe.offsetWidth > select.clientWidth - 14;
      }).map((o) => o.textContent);
      probe.remove();
      return out;
    }),
  );
  assert.deepEqual(cut, []);
});

for (const [width, height] of [
  [1280, 800],
  [1024, 768],
  [800, 900],
]) {
  test(`at ${width} x ${height} nothing needs scrolling sideways and the pictures have their axes`, async () => {
    await open(width, height);
    const sizes = await page.evaluate(() => {
      const d = document.documentElement;
      const wider = [...document.querySelectorAll('.panel, .transport, header, .piano')].filter((e) => e.scrollWidth > e.clientWidth + 1).map((e) => `${e.className || e.tagName} ${e.querySelector('h2')?.textContent ?? ''} ${e.scrollWidth}/${e.clientWidth}`);
      return { scroll: d.scrollWidth, client: d.clientWidth, wider, wave: document.getElementById('waveform').clientHeight, spectrum: document.getElementById('spectrogram').clientHeight };
    });
    assert.ok(sizes.scroll <= sizes.client, `scrollWidth ${sizes.scroll} > clientWidth ${sizes.client}`);
    assert.deepEqual(sizes.wider, []);
    assert.ok(sizes.wave >= 96 && sizes.spectrum >= 96, JSON.stringify(sizes));
    // Names and values whole, the other stored fields' paths too.
    const cut = await page.evaluate(() => {
      const more = document.getElementById('more');
      more.open = true;
      more.dispatchEvent(new Event('toggle'));
      return [...document.querySelectorAll('.name, .unit, .value, th, button, h2, h3')]
        .filter((e) => e.clientWidth > 0 && e.scrollWidth > e.clientWidth + 1)
        .map((e) => e.textContent);
    });
    assert.deepEqual(cut, []);
    if (width !== 1024) {
      mkdirSync(outputDir, { recursive: true });
      await page.screenshot({ path: resolve(outputDir, `editor-${width}x${height}.png`) });
    }
  });
}
