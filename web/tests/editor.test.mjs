// The page in headless Chromium: every golden preset and example renders the
// native build's samples; edits through the page's own controls change the
// render and save what the native preset module writes; bad files get the
// tool's reasons.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { after, before, test } from 'node:test';

import { launch, openPage } from './browser.mjs';
import { casesDir, outputDir, pageDir, toolPath } from './paths.mjs';
import { serve } from './server.mjs';

const { cases } = JSON.parse(readFileSync(resolve(casesDir, 'cases.json'), 'utf8'));
const scratch = mkdtempSync(join(tmpdir(), 'kv2wav-web-'));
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

const load = (bytes) => page.evaluate((b) => window.kvEditor.loadPreset(new Uint8Array(b)), [...bytes]);
const render = () => page.evaluate(() => window.kvEditor.render());
const presetBytes = async () => Buffer.from(await page.evaluate(() => [...window.kvEditor.presetBytes()]));
const get = (path) => page.evaluate((p) => window.kvEditor.get(p), path);
const caseBytes = (name) => readFileSync(resolve(casesDir, `${name}.syn`));

// A request setting typed into the page's own control; null empties it.
async function setting(id, value) {
  await page.fill(`#${id}`, value === null ? '' : String(value));
  await page.dispatchEvent(`#${id}`, 'change');
}

// What the native tool writes for the preset with the changes made to its
// JSON form.
function nativeBuild(bytes, changes) {
  const from = join(scratch, 'from.syn');
  const to = join(scratch, 'to.syn');
  writeFileSync(from, bytes);
  const json = JSON.parse(execFileSync(toolPath, ['preset', 'show', from], { encoding: 'utf8' }));
  for (const [path, value] of changes) {
    const keys = path.match(/[^.[\]]+/g);
    let at = json;
    for (const k of keys.slice(0, -1)) at = at[k];
    const last = keys.at(-1);
    while (Array.isArray(at) && at.length < Number(last)) at.push(null);
    at[last] = value;
  }
  const text = JSON.stringify(json);
  assert.ok(!text.includes('null'), 'a change past the end of a trimmed array');
  execFileSync(toolPath, ['preset', 'build', '-', '-o', to], { input: text });
  return readFileSync(to);
}

for (const c of cases) {
  test(`${c.name}: the page renders the native samples`, async () => {
    await load(caseBytes(c.name));
    await setting('render-key', c.key < 0 ? null : c.key);
    await setting('render-tempo', c.tempo < 0 ? null : c.tempo);
    if ((await page.isChecked('#single-note')) !== (c.sequenceBars === 0)) await page.click('#single-note');
    const r = await render();
    assert.deepEqual(r, { sha256: c.sha256, frames: c.frames });
    await setting('render-key', null);
    await setting('render-tempo', null);
    if (await page.isChecked('#single-note')) await page.click('#single-note');
  });
}

// A preset of revision 0, which has no comment block.
function revisionZero() {
  const to = join(scratch, 'r0.syn');
  execFileSync(toolPath, ['preset', 'build', '-', '-o', to], { input: '{"revision": 0, "filter": {"outputLevel": 100}, "effects": {"fxFilterMix": 0}, "outputGain": 100}' });
  return readFileSync(to);
}

for (const [name, bytes] of [
  ['acid_bass', () => caseBytes('acid_bass')],
  ['a revision-0 preset', revisionZero],
]) {
  test(`${name}: typing a cutoff changes the render and saves what the native module writes`, async () => {
    const original = bytes();
    await load(original);
    const before = await render();
    const input = 'input[data-path="filter.cutoff"]';
    await page.fill(input, '90');
    await page.press(input, 'Enter');
    assert.equal(await get('filter.cutoff'), 90);
    assert.notEqual((await render()).sha256, before.sha256);
    assert.deepEqual(await presetBytes(), nativeBuild(original, [['filter.cutoff', 90]]));
  });
}

test('a cutoff out of range is refused with the range shown and the preset kept', async () => {
  await load(caseBytes('acid_bass'));
  const before = await presetBytes();
  const input = 'input[data-path="filter.cutoff"]';
  await page.fill(input, '40000');
  await page.press(input, 'Enter');
  assert.match(await page.getAttribute(input, 'title'), /40000 is out of range -32768\.\.32767/);
  assert.deepEqual(await presetBytes(), before);
  const thrown = await page.evaluate(() =>
    ['filter.cutoff', 'filter.nothing', 'notes.128'].map((p) => {
      try {
        window.kvEditor.set(p, p === 'filter.cutoff' ? 1e6 : 1);
        return 'accepted';
      } catch (e) {
        return `${e.name}: ${e.message}`;
      }
    }),
  );
  assert.deepEqual(thrown, [
    'RangeError: filter.cutoff: 1000000 is out of range -32768..32767; the useful range is 0..255',
    'Error: unknown field "filter.nothing"',
    'Error: notes.128: notes has entries 0 to 127',
  ]);
});

test('paths take an index after a dot or in brackets, and a misspelt one gets the tool\'s message', async () => {
  await load(caseBytes('acid_bass'));
  assert.equal(await get('notes[3]'), await get('notes.3'));
  assert.equal(await get('generators[1].tune'), await get('generators.1.tune'));
  await page.evaluate(() => window.kvEditor.set('notes[3]', 41));
  assert.equal(await get('notes.3'), 41);
  const from = join(scratch, 'from.syn');
  writeFileSync(from, caseBytes('acid_bass'));
  for (const path of ['filter.cutof', 'generators.7.tune', 'generators[0].tnue']) {
    const thrown = await page.evaluate((p) => {
      try {
        return `got ${window.kvEditor.get(p)}`;
      } catch (e) {
        return e.message;
      }
    }, path);
    const run = spawnSync(toolPath, ['preset', 'set', from, `${path}=1`, '-o', join(scratch, 'to.syn')], { encoding: 'utf8' });
    assert.equal(thrown, run.stderr.trim().replace('kv2wav: ', ''), path);
  }
});

test('a cutoff beyond the useful range is kept, with the warning the tool gives', async () => {
  const acid = caseBytes('acid_bass');
  await load(acid);
  const input = 'input[data-path="filter.cutoff"]';
  await page.fill(input, '300');
  await page.press(input, 'Enter');
  assert.equal(await get('filter.cutoff'), 300);
  assert.equal(await page.getAttribute(input, 'class'), '');
  assert.equal(await page.getAttribute(input, 'title'), 'range -32768..32767, useful 0..255');
  const from = join(scratch, 'from.syn');
  writeFileSync(from, acid);
  const run = spawnSync(toolPath, ['preset', 'set', from, 'filter.cutoff=300', '-o', join(scratch, 'to.syn')], { encoding: 'utf8' });
  assert.equal(await page.textContent('label:has(input[data-path="filter.cutoff"]) .why'), run.stderr.trim().replace('kv2wav: warning: ', ''));
  assert.deepEqual(await presetBytes(), readFileSync(join(scratch, 'to.syn')));
  assert.equal(await page.evaluate(() => window.kvEditor.set('filter.cutoff', 90)), '');
});

test('every numeric field of the mapping has a control on the page', async () => {
  const missing = await page.evaluate(() => {
    const more = document.getElementById('more');
    more.open = true;
    more.dispatchEvent(new Event('toggle'));
    const paths = new Set([...document.querySelectorAll('[data-path]')].map((e) => e.dataset.path));
    const arrays = new Set([...document.querySelectorAll('[data-arrays]')].flatMap((e) => e.dataset.arrays.split(' ')));
    return window.kvEditor
      .fields()
      .map((f) => f.path)
      .filter((p) => !paths.has(p) && !arrays.has(p.replace(/\.\d+$/, '')));
  });
  assert.deepEqual(missing, []);
});

test('dragging an envelope point changes the render and saves what the native module writes', async () => {
  const acid = caseBytes('acid_bass');
  await load(acid);
  const canvas = page.locator('canvas[data-envelope="2"]');
  const box = await canvas.boundingBox();
  const width = Number(await canvas.getAttribute('width'));
  const [x, y] = (await canvas.getAttribute('data-points')).split(' ')[1].split(',').map(Number);
  const at = (px, py) => [box.x + (px * box.width) / width, box.y + (py * box.width) / width];
  const times = await get('envelopes.2.times.1');
  const level = await get('envelopes.2.levels.1');
  await page.mouse.move(...at(x, y));
  await page.mouse.down();
  await page.mouse.move(...at(x + 40, y + 20), { steps: 5 });
  await page.mouse.up();
  const newTime = await get('envelopes.2.times.1');
  const newLevel = await get('envelopes.2.levels.1');
  assert.ok(newTime > times, `time ${times} -> ${newTime}`);
  assert.ok(newLevel < level, `level ${level} -> ${newLevel}`);
  const r = await render();
  assert.notEqual(r.sha256, cases.find((c) => c.name === 'acid_bass').sha256);
  assert.deepEqual(
    await presetBytes(),
    nativeBuild(acid, [
      ['envelopes.2.times.1', newTime],
      ['envelopes.2.levels.1', newLevel],
    ]),
  );
  await page.keyboard.press('Control+z');
  assert.deepEqual(await presetBytes(), acid, 'the whole drag is one edit');
});

test('the texts are edited through the JSON form and saved as the tool builds them', async () => {
  const acid = caseBytes('acid_bass');
  await load(acid);
  for (const [selector, value] of [
    ['input[data-text="comment"]', 'squelch, with a longer tail'],
    ['input[data-text="generators.1.waveName"]', 'saw'],
  ]) {
    await page.fill(selector, value);
    await page.dispatchEvent(selector, 'change');
  }
  assert.deepEqual(
    await presetBytes(),
    nativeBuild(acid, [
      ['comment', 'squelch, with a longer tail'],
      ['generators.1.waveName', 'saw'],
    ]),
  );
  const long = 'x'.repeat(600);
  await page.fill('input[data-text="comment"]', long);
  await page.dispatchEvent('input[data-text="comment"]', 'change');
  assert.match(await page.getAttribute('input[data-text="comment"]', 'title'), /comment: /);
  await load(revisionZero());
  await page.fill('input[data-text="comment"]', 'no room');
  await page.dispatchEvent('input[data-text="comment"]', 'change');
  assert.match(await page.getAttribute('input[data-text="comment"]', 'title'), /comment: a file of revision 0/);
  assert.deepEqual(await presetBytes(), revisionZero());
});

test('the step grid edits the selected step', async () => {
  await load(caseBytes('acid_bass'));
  await page.click('button.step[data-step="17"]');
  const before = { note: await get('notes.17'), slide: await get('slide.17'), accent: await get('accent.17') };
  for (const [button, path, expected, mark] of [
    ['tie', 'slide.17', before.slide === 1 ? 0 : 1, '~'],
    ['slide', 'slide.17', 2, '/'],
    ['accent', 'accent.17', before.accent ? 0 : 1, '!'],
    ['rest', 'notes.17', -1, '·'],
  ]) {
    await page.click(`.sequencer .row button:text-is("${button}")`);
    assert.equal(await get(path), expected, button);
    const cell = await page.textContent('button.step[data-step="17"]');
    assert.equal(cell.includes(mark), expected !== 0, `${button}: ${cell}`);
  }
  await page.fill('.sequencer input[data-path="notes.17"]', '31');
  await page.press('.sequencer input[data-path="notes.17"]', 'Enter');
  assert.equal(await get('notes.17'), 31);
  assert.match(await page.textContent('button.step[data-step="17"]'), /^G2/);
});

test('undo and redo from the keyboard step through the edits', async () => {
  const acid = caseBytes('acid_bass');
  await load(acid);
  await page.evaluate(() => window.kvEditor.set('filter.resonance', 100));
  const edited = await presetBytes();
  await page.locator('body').click({ position: { x: 5, y: 790 } });
  await page.keyboard.press('Control+z');
  assert.deepEqual(await presetBytes(), acid);
  await page.keyboard.press('Control+Shift+z');
  assert.deepEqual(await presetBytes(), edited);
});

// The reason the native tool gives for a file it cannot render.
function toolReason(bytes) {
  const file = join(scratch, 'bad.syn');
  writeFileSync(file, bytes);
  const run = spawnSync(toolPath, ['render', file, '-o', join(scratch, 'bad.wav'), '--quiet'], { encoding: 'utf8' });
  assert.equal(run.status, 1);
  return run.stderr.trim().replace(`kv2wav: ${file}: `, '');
}

test('bad files get the tool\'s reason and the current preset is kept', async () => {
  const good = caseBytes('fm_bell');
  const header = (version, revision) => Buffer.from([0x53, 0x59, 0x4e, 0x54, 0x48, version, 0, revision, 0]);
  const table = [
    ['shorter than the header', good.subarray(0, 7)],
    ['not SYNTH', Buffer.concat([Buffer.from('SYNTX'), good.subarray(5)])],
    ['a newer file version', Buffer.concat([header(3, 15), good.subarray(9)])],
    ['ends inside the body', good.subarray(0, 3000)],
    ['ends inside the comment', good.subarray(0, good.length - 10)],
    ['empty', Buffer.alloc(0)],
  ];
  await load(good);
  for (const [what, bytes] of table) {
    const message = await page.evaluate(
      (b) => window.kvEditor.loadPreset(new Uint8Array(b)).then(() => 'loaded', (e) => e.message),
      [...bytes],
    );
    assert.equal(message, toolReason(bytes), what);
    assert.deepEqual(await presetBytes(), good, `${what}: the preset was replaced`);
  }
  const older = await page.evaluate(
    (b) => window.kvEditor.loadPreset(new Uint8Array(b)).then(() => 'loaded', (e) => e.message),
    [...header(1, 0), 1, 2, 3],
  );
  assert.match(older, /older file version.*legacy stand-in/);
  assert.deepEqual(await presetBytes(), good);
});

test('the file picker shows the reason in the page', async () => {
  await page.setInputFiles('#open-file', { name: 'broken.syn', mimeType: 'application/octet-stream', buffer: Buffer.from('SYNTX') });
  await page.waitForFunction(() => document.getElementById('message').textContent.includes('broken.syn'));
  assert.equal(await page.textContent('#message'), 'broken.syn: ' + toolReason(Buffer.from('SYNTX')));
});

test('a render still running is abandoned for the newer one, with a progress bar meanwhile', async () => {
  await load(caseBytes('acid_bass'));
  await setting('render-tempo', 20);
  await page.evaluate(() => {
    window.kvEditor.set('tailTicks', 32767);
    window.firstRender = window.kvEditor.render().then(
      () => 'finished',
      (e) => e.message,
    );
  });
  await page.waitForFunction(() => document.getElementById('progress').classList.contains('shown'));
  const first = await page.evaluate(() => {
    window.kvEditor.set('tailTicks', 600);
    return window.firstRender;
  });
  assert.equal(first, 'abandoned for a newer render');
  await setting('render-tempo', null);
  assert.deepEqual(await render(), { sha256: cases.find((c) => c.name === 'acid_bass').sha256, frames: 358609 });
  assert.equal(await page.getAttribute('#progress', 'class'), '');
});

test('a render that cannot be made says why in the page', async () => {
  for (const [path, value, why] of [
    ['tempo', -5, 'render failed: the tempo is 0 or below'],
    ['tailTicks', -30000, 'render failed: a negative tail, repeat count or added echo delay'],
    ['repeatCount', 32767, 'render failed: longer than the 536870911-frame limit (12174 s)'],
  ]) {
    await load(caseBytes('plain_note'));
    const message = await page.evaluate(
      ([p, v]) => {
        window.kvEditor.set(p, v);
        return window.kvEditor.render().then(() => 'rendered', (e) => e.message);
      },
      [path, value],
    );
    assert.equal(message, why);
    await page.waitForFunction((w) => document.getElementById('render-info').textContent === w, why);
  }
});

test('the default preset is what the tool builds from an empty JSON', async () => {
  await page.click('text=Default');
  const to = join(scratch, 'default.syn');
  execFileSync(toolPath, ['preset', 'build', '-', '-o', to], { input: '{}' });
  assert.deepEqual(await presetBytes(), readFileSync(to));
});

// The reason the native tool gives for a key it refuses.
function toolKeyReason(key) {
  const run = spawnSync(toolPath, ['render', join(casesDir, 'plain_note.syn'), '--key', key, '-o', join(scratch, 'k.wav')], { encoding: 'utf8' });
  assert.equal(run.status, 2);
  return run.stderr.match(/--key: (.*)/)[1];
}

// The SHA-256 of the tool's render, as the page hashes its samples.
function toolSha256(name, ...options) {
  const raw = execFileSync(toolPath, ['render', join(casesDir, `${name}.syn`), '-o', '-', '--format', 'raw', '--quiet', ...options], { maxBuffer: 1 << 28 });
  return createHash('sha256').update(raw).digest('hex');
}

test('the key box takes the tool\'s keys: note numbers up to 108 and note names', async () => {
  await load(caseBytes('plain_sequence'));
  const keyClass = () => page.evaluate(() => document.getElementById('render-key').className);
  for (const key of ['C4', 'D#3', 'Eb3', '73', '108']) {
    await setting('render-key', key);
    assert.equal(await keyClass(), '', key);
    assert.equal((await render()).sha256, toolSha256('plain_sequence', '--key', key), key);
  }
  for (const key of ['109', '-1', 'C#9', 'H2']) {
    await setting('render-key', key);
    assert.equal(await page.textContent('#message'), `key: ${toolKeyReason(key)}`, key);
    assert.equal(await keyClass(), 'refused', key);
  }
  await setting('render-key', null);
  assert.equal(await keyClass(), '');
});

test('the request settings refuse what the tool refuses', async () => {
  for (const [id, value, range] of [
    ['render-tempo', 0, '1..32767'],
    ['render-tempo', 1.5, '1..32767'],
  ]) {
    await setting(id, value);
    assert.match(await page.textContent('#message'), new RegExp(`${value} is out of range ${range.replace(/\./g, '\\.')}`), `${id} ${value}`);
    assert.equal(await page.getAttribute(`#${id}`, 'class'), 'refused');
    await setting(id, null);
  }
  assert.deepEqual(await page.evaluate(() => [document.getElementById('render-key').className, document.getElementById('render-tempo').className]), ['', '']);
});

test('saving writes the preset file and the tool\'s JSON', async () => {
  const bell = caseBytes('fm_bell');
  await load(bell);
  const saved = async (id) => {
    const [download] = await Promise.all([page.waitForEvent('download'), page.click(`#${id}`)]);
    return readFileSync(await download.path());
  };
  assert.deepEqual(await saved('save-syn'), bell);
  writeFileSync(join(scratch, 'bell.syn'), bell);
  const shown = execFileSync(toolPath, ['preset', 'show', join(scratch, 'bell.syn')], { encoding: 'utf8' });
  assert.equal((await saved('save-json')).toString('utf8').trim(), shown.trim());
});

// The reason the native tool gives for JSON it cannot build.
function toolJsonReason(text) {
  const run = spawnSync(toolPath, ['preset', 'build', '-', '-o', join(scratch, 'json.syn')], { input: text, encoding: 'utf8' });
  assert.equal(run.status, 1);
  return run.stderr.trim().replace('kv2wav: standard input: ', '');
}

test('importing JSON builds what the tool builds, and bad JSON gets the tool\'s reason', async () => {
  const text = readFileSync(resolve(import.meta.dirname, '../../examples/chorus_pad.json'));
  await page.setInputFiles('#import-json', { name: 'pad.json', mimeType: 'application/json', buffer: text });
  await page.waitForFunction(() => document.getElementById('message').textContent === 'pad.json: loaded');
  assert.deepEqual(await presetBytes(), caseBytes('chorus_pad'));
  for (const bad of ['{"filter": {"cutoff": 99999}}', '{"nope": 1}', '{"notes": [1, 2', '[]']) {
    await page.setInputFiles('#import-json', { name: 'bad.json', mimeType: 'application/json', buffer: Buffer.from(bad) });
    await page.waitForFunction(() => document.getElementById('message').textContent.startsWith('bad.json: '));
    assert.equal(await page.textContent('#message'), `bad.json: ${toolJsonReason(bad)}`, bad);
    assert.deepEqual(await presetBytes(), caseBytes('chorus_pad'), bad);
    await page.evaluate(() => (document.getElementById('message').textContent = ''));
  }
});

test('a preset file dropped on the page is opened', async () => {
  await load(caseBytes('acid_bass'));
  await page.evaluate((b) => {
    const data = new DataTransfer();
    data.items.add(new File([new Uint8Array(b)], 'bell.syn'));
    document.body.dispatchEvent(new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true }));
  }, [...caseBytes('fm_bell')]);
  await page.waitForFunction(() => document.getElementById('message').textContent === 'bell.syn: loaded');
  assert.deepEqual(await presetBytes(), caseBytes('fm_bell'));
});

test('Space plays and stops', async () => {
  await render();
  await page.locator('body').click({ position: { x: 5, y: 790 } });
  await page.keyboard.press('Space');
  await page.waitForFunction(() => document.getElementById('play').textContent.includes('Stop'));
  await page.keyboard.press('Space');
  await page.waitForFunction(() => document.getElementById('play').textContent.includes('Play'));
  await page.click('#play');
  await page.waitForFunction(() => document.getElementById('play').textContent.includes('Stop'));
  await page.keyboard.press('Space');
  await page.waitForTimeout(200);
  assert.match(await page.textContent('#play'), /Play/, 'Space on the focused button stops once');
});

test('screenshot of the acid bass example at 1280x800', async () => {
  await page.goto(server.url);
  await page.waitForFunction(() => window.kvEditor?.ready);
  await page.selectOption('#examples', { label: 'acid bass' });
  await page.waitForFunction(() => document.getElementById('sha256')?.textContent.includes('38851bad'), null, { timeout: 10000 });
  assert.deepEqual(await presetBytes(), caseBytes('acid_bass'));
  mkdirSync(outputDir, { recursive: true });
  await page.screenshot({ path: resolve(outputDir, 'editor-acid-bass.png') });
});

test('the library lists what kv2wav presets lists, and one click plays a preset as the native build renders it', async () => {
  const native = JSON.parse(execFileSync(toolPath, ['presets', '--json'], { encoding: 'utf8' }));
  const listed = await page.evaluate(() => window.kvLibrary.presets());
  assert.deepEqual(listed, native.map(({ name, category, title, tags }) => ({ name, category, title, tags })));
  const recorded = new Map(readFileSync(resolve(import.meta.dirname, '../../presets/renders.txt'), 'utf8')
    .split('\n').filter((l) => l && !l.startsWith('#')).map((l) => l.split(' ')).map(([n, f, s]) => [n, { frames: Number(f), sha256: s }]));
  assert.equal(recorded.size, native.length);

  // The browser's tabs are the tool's categories in its order, and each tab shows what
  // `kv2wav presets CATEGORY` lists.
  const categories = [...new Set(native.map((p) => p.category))];
  assert.deepEqual(await page.$$eval('.library-tab', (ts) => ts.map((t) => t.dataset.category)), categories);
  for (const category of [...categories.filter((c) => c !== 'keys'), 'keys']) {
    await page.click(`.library-tab[data-category="${category}"]`);
    const shown = await page.$$eval('#library-list .library-preset', (bs) => bs.map((b) => b.dataset.name));
    const tool = JSON.parse(execFileSync(toolPath, ['presets', category, '--json'], { encoding: 'utf8' }));
    assert.deepEqual(shown, tool.map((p) => p.name), category);
  }
  const done = page.evaluate(() => new Promise((ok) => {
    const id = setInterval(() => {
      if (document.querySelector('#play')?.textContent?.includes('Stop')) { clearInterval(id); ok(true); }
    }, 20);
  }));
  await page.click('.library-preset[data-name="keys/tine_bell"]');
  assert.equal(await done, true, 'playing');
  assert.match(await page.textContent('#sha256'), new RegExp(recorded.get('keys/tine_bell').sha256));
  assert.match(await page.textContent('#message'), /@keys\/tine_bell: library preset loaded/);
  assert.deepEqual(await presetBytes(), readFileSync(resolve(toolPath, '../../presets/keys/tine_bell.syn')));

  for (const name of ['bass/acid_squelch', 'sequences/berlin_school', 'percussion/kick_punch']) {
    assert.deepEqual(await page.evaluate((n) => window.kvLibrary.audition(n), name), recorded.get(name), name);
  }
  await page.evaluate(() => document.querySelector('#play').click());
});
