// The page end to end in headless Chromium (puppeteer-core), each row in a page of its own, all at once.
// Web MIDI is the browser's own, or a test-side implementation with the emulated device behind it
// (emulated-midi.js, put in before the page's scripts run). Needs a build with real (made-up) images for the
// Web MIDI rows; the demo rows run on any build.
// Run: VELMORA_WEB_DIR=build-web/web node --no-experimental-fetch --test web/tests/browser.test.js
// Also in Firefox ESR (WebDriver BiDi) and WebKitGTK (xvfb-run, webkit-page.py) where the machine has them.
// VELMORA_SCREENSHOTS=docs/images also writes the pictures of the page mid-update there.
'use strict';
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const { execFile, spawnSync } = require('node:child_process');
const puppeteer = require('puppeteer-core');
const { serveFolder } = require('../serve.js');

const dir = path.resolve(process.env.VELMORA_WEB_DIR || 'build-web/web');
const shots = process.env.VELMORA_SCREENSHOTS || fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-shots-'));
fs.mkdirSync(shots, { recursive: true });
const fakeMidi = fs.readFileSync(path.join(__dirname, 'emulated-midi.js'), 'utf8');
const axeSource = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');
const COMPLETED = { en: 'Version update completed.', ja: null };
const LIMIT = 90000;  // the longest wait: a whole demo update at the product's times, about 40 s
const GONE = 'The device was disconnected.\nPlug it in again and press Execute: the update starts over from the beginning.';

let server;
let origin;
let browser;
const FIREFOX = process.env.FIREFOX || '/usr/bin/firefox-esr';
let firefox;  // where the machine has it

function launch() {
  return puppeteer.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    userDataDir: fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-chromium-')),
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
      '--disable-sync', '--no-first-run'],
  });
}

before(async () => {
  server = http.createServer(serveFolder(dir));
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  origin = `http://localhost:${server.address().port}`;
  browser = await launch();
  if (fs.existsSync(FIREFOX)) firefox = await puppeteer.launch({ browser: 'firefox', protocol: 'webDriverBiDi',
    executablePath: FIREFOX, headless: true, userDataDir: fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-ff-')) });
});

after(async () => {
  await browser.close();
  await firefox?.close();
  server.close();
});

// A page of the updater; `midi` installs the test-side Web MIDI first, `grant` lets the page use MIDI.
async function open({ query = '', lang = 'en', midi = null, grant = true, at = origin, via = browser }) {
  // A context of its own: permissions granted to one row are not another's.
  const context = await via.createBrowserContext();
  if (grant && via === browser) {
    await context.overridePermissions(at, ['midi', 'midi-sysex']);  // CDP Browser.grantPermissions
  }
  const page = await context.newPage();
  // The browser's language, as navigator.languages reports it to the page.
  if (via === browser) {
    await (await page.createCDPSession()).send('Emulation.setUserAgentOverride', { userAgent: await browser.userAgent(),
      acceptLanguage: lang === 'ja' ? 'ja-JP,ja' : 'en-US,en' });
  }
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  page.on('console', (m) => /Blocking on the main thread/.test(m.text()) && errors.push(m.text()));  // a wait there
  if (midi) {
    await page.evaluateOnNewDocument(`${fakeMidi}\ninstallEmulatedMidi(navigator, null, ${JSON.stringify(midi)});`);
  }
  await page.goto(`${at}/${query}`);
  await page.waitForSelector('body[data-ready]', { timeout: 30000 });
  return { page, errors };
}

const read = (page) => page.evaluate(() => ({
  status: document.getElementById('status').textContent,
  step: document.getElementById('stepCounter').textContent,
  notice: document.getElementById('notice').hidden ? '' : document.getElementById('notice').textContent,
  error: document.getElementById('errorBox').hidden ? '' : document.getElementById('errorText').textContent,
  running: document.getElementById('rescan').disabled,
  rate: document.getElementById('rate').textContent,
  inputs: [...document.getElementById('midiIn').options].map((o) => o.text),
}));

async function until(page, done, what) {
  const deadline = Date.now() + LIMIT;
  for (;;) {
    const state = await read(page);
    if (done(state)) return state;
    assert.ok(Date.now() < deadline, `${what}: still ${JSON.stringify(state)}`);
    await new Promise((r) => setTimeout(r, 250));
  }
}

// Execute, then the end: an error box is read and dismissed, as a user does, before the controls come back.
async function runToEnd(page, { verify = false } = {}) {
  if (verify) await page.click('#verify');
  await page.click('#execute');
  await until(page, (s) => s.running, 'the update starts');
  const end = await until(page, (s) => !s.running || s.error, 'the update ends');
  if (end.error) {
    await page.click('#errorOk');
    Object.assign(end, await until(page, (s) => !s.running, 'the controls come back'), { error: end.error });
  }
  return end;
}

// axe-core's rules over the page as it is now (every control named, the progress bar's value).
async function axe(page) {
  await page.evaluate(axeSource);  // as the inspector runs it: the page's policy admits no other script
  const result = await page.evaluate(() => window.axe.run(document, { resultTypes: ['violations'] }));
  return result.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
}

// Every row at once: most of the time is the protocol's own waiting.
describe('the page', { concurrency: true }, () => {
const webMidiRows = [
  { name: 'a whole update over Web MIDI completes and the flash holds the plan', midi: { timeScale: 0 },
    check: (end, verdict) => {
      assert.strictEqual(end.status, COMPLETED.en);
      assert.strictEqual(verdict.holdsPlan, true, verdict.summary);
    } },
  { name: 'a refused block is sent again and the update completes', midi: { scenario: 'refuse-block=5:2',
    timeScale: 0 }, check: (end, verdict) => {
      assert.strictEqual(end.status, COMPLETED.en);
      assert.ok(verdict.blockResends >= 2, JSON.stringify(verdict));
      assert.strictEqual(verdict.holdsPlan, true, verdict.summary);
    } },
  { name: 'a device unplugged mid-update ends in an error and leaves the lists; plugged in again, it updates',
    midi: { timeScale: 0, unplugAfter: 60 }, check: async (end, verdict, page) => {
      assert.strictEqual(end.error, GONE);
      assert.deepStrictEqual(end.inputs, [], 'the unplugged port is gone from the lists');
      assert.strictEqual(verdict.holdsPlan, false);
      await page.evaluate(() => window.velmoraTestAccess.unplug('connected'));
      await until(page, (s) => s.inputs.length === 1, 'the port listed again');
      assert.strictEqual((await runToEnd(page)).status, COMPLETED.en);
    } },
  { name: 'Save log after an update: the run, its ports, requests, answers, a resend and the result as JSON Lines',
    midi: { scenario: 'refuse-block=5:1', timeScale: 0 }, check: async (end, verdict, page) => {
      await (await page.createCDPSession()).send('Browser.setDownloadBehavior', { behavior: 'deny' });
      await page.evaluate(() => { const make = URL.createObjectURL; URL.createObjectURL = (b) => make.call(URL, window.saved = b); });
      await page.waitForSelector('#saveLog:not([hidden])');  // shown as the run's end reaches the page
      await page.click('#saveLog');
      const log = (await page.evaluate(() => window.saved.text())).trim().split('\n').map((line) => JSON.parse(line));
      const kinds = new Set(log.map((line) => line.kind));
      assert.deepStrictEqual(['run', 'device', 'request', 'answer', 'resend', 'result'].filter((k) => !kinds.has(k)), []);
      assert.match(log[0].os, /Chrome/);
      assert.deepStrictEqual([log[1].ports.in.name, log.at(-1).outcome, log.at(-1).resends], ['Velmora', 'completed', 1]);
    } },
  { name: 'with the read-back checked, a block the device stored wrong fails the update', verify: true,
    midi: { timeScale: 0, scenario: 'corrupt-block=100' }, check: (end) => assert.deepStrictEqual(
      [end.error, end.rate], ['Verify failed: image 129 differs at 0x05F800', '']) },
  { name: 'a boot version that cannot be read is said in the status line', midi: { scenario: 'bad-read' },
    check: (end) => assert.deepStrictEqual([end.error, end.status],
      ['', 'the update ended before its first step: the device did not return its boot-region version']) },
];
// Unplugged anywhere, the core at the product's times: the disconnection before any resend (1 identity, 3 the
// boot-version read, 4 the first erase, 1880 a read of the read-back).
for (const [where, n] of [['at the start', 1], ['in the boot-version read', 3], ['mid-erase', 4], ['mid-block', 41],
  ['in the read-back', 1880]]) {
  webMidiRows.push({ name: `unplugged ${where}: the disconnection at once`, verify: n > 1000,
    midi: { unplugWhile: n, timeScale: n > 1000 ? 0 : 1 }, check: (end, v) => assert.deepStrictEqual(
      [end.error, end.rate, v.blockResends, v.eraseResends], [GONE, '', 0, 0]) });
}

for (const row of webMidiRows) {
  test(row.name, async (t) => {
    const { page, errors } = await open({ midi: row.midi });
    if ((await read(page)).notice.includes('stand-in')) return t.skip('a stand-in build offers only the demo');
    assert.deepStrictEqual((await read(page)).inputs, ['Velmora'], 'the emulated ports are listed');
    const end = await runToEnd(page, row);
    await row.check(end, await page.evaluate(() => window.velmoraTestAccess.verdict()), page);
    assert.deepStrictEqual(errors, []);
    await page.browserContext().close();
  });
}

// Firefox ESR over WebDriver BiDi, with the test-side Web MIDI; Firefox asks for MIDI on Rescan Device.
for (const row of [webMidiRows[0], webMidiRows[2]]) {
  test(`Firefox ESR: ${row.name}`, async (t) => {
    if (!firefox) return t.skip(`no Firefox ESR at ${FIREFOX}: apt-get install firefox-esr`);
    const { page } = await open({ midi: row.midi, via: firefox });
    await page.click('#rescan');
    await until(page, (s) => s.inputs.length > 0, 'the emulated ports listed');
    await row.check(await runToEnd(page), await page.evaluate(() => window.velmoraTestAccess.verdict()), page);
    await page.browserContext().close();
  });
}

// WebKitGTK has no Web MIDI: with or without the isolation headers, it is told before the core loads.
const python = process.env.PYTHON || '/usr/bin/python3';  // Debian's, with python3-gi
for (const isolate of [true, false]) {
  test(`WebKitGTK, isolation headers ${isolate ? 'sent' : 'not sent'}: the page says which browsers work`, async (t) => {
    if (spawnSync(python, ['-c', 'import gi; gi.require_version("WebKit2", "4.1")']).status !== 0 || spawnSync('xvfb-run',
      ['--help']).error) return t.skip('no WebKitGTK: apt-get install gir1.2-webkit2-4.1 python3-gi xvfb xauth');
    const bare = http.createServer(serveFolder(dir, { isolate })).listen(0, '127.0.0.1');
    await new Promise((r) => bare.on('listening', r));
    const shown = await new Promise((r) => execFile('xvfb-run', ['-a', python, path.join(__dirname, 'webkit-page.py'),
      `http://localhost:${bare.address().port}/`], (e, out) => r(JSON.parse(out.split('\n')[0] || '{}'))));
    bare.close();
    assert.match(shown.notice, /has no Web MIDI.*Chromium-based browser.*Firefox/);
    assert.deepStrictEqual(shown.off, [true, true], 'Rescan Device and Execute are off');
  });
}

// Pre-selection would take the new port (the last with an accepted name): the selection must stay.
test('a port that comes is listed, the selection stays on its port', async (t) => {
  const { page } = await open({ midi: { timeScale: 0 } });
  if ((await read(page)).notice.includes('stand-in')) return t.skip('a stand-in build offers only the demo');
  await page.evaluate(() => window.velmoraTestAccess.plugIn('USB Audio Device'));
  const state = await until(page, (s) => s.inputs.length === 2, 'the new port listed');
  assert.deepStrictEqual(state.inputs, ['Velmora', 'USB Audio Device']);
  const selected = await page.evaluate(() => ['midiIn', 'midiOut'].map((id) => {
    const list = document.getElementById(id);
    return list.options[list.selectedIndex].text;
  }));
  assert.deepStrictEqual(selected, ['Velmora', 'Velmora']);
  await page.browserContext().close();
});

test('permission refused: the page says what to do', async () => {
  const { page } = await open({ midi: { granted: false }, grant: false });
  await page.click('#rescan');
  const state = await until(page, (s) => s.notice.includes('refused') || s.notice.includes('stand-in'), 'a notice');
  if (!state.notice.includes('stand-in')) assert.match(state.notice, /MIDI access was refused/);
  await page.browserContext().close();
});

test('Chromium\'s own Web MIDI on a machine without sound devices: its error shown, no hang', async (t) => {
  const { page } = await open({});
  const state = await read(page);
  if (state.notice.includes('stand-in')) return t.skip('a stand-in build offers only the demo');
  if (state.inputs.length > 0) return t.skip('this machine has MIDI ports');
  assert.match(state.notice, /could not reach the computer's MIDI system: .+/);
  await page.browserContext().close();
});

test('a host that sends no isolation headers: the service worker supplies them and the page starts', async () => {
  const bare = http.createServer(serveFolder(dir, { isolate: false }));
  await new Promise((r) => bare.listen(0, '127.0.0.1', r));
  const { page } = await open({ query: '?demo', at: `http://localhost:${bare.address().port}` });
  assert.strictEqual(await page.evaluate(() => window.crossOriginIsolated), true);
  assert.deepStrictEqual((await read(page)).inputs, ['Velmora']);
  await page.browserContext().close();
  bare.close();
});

test('a demo scenario the emulator refuses is named on the page, not a dead page', async () => {
  const { page } = await open({ query: '?demo=refuse-block=x' });
  const state = await read(page);
  assert.match(state.notice, /refuse-block/);
  assert.deepStrictEqual(state.inputs, []);
  await page.browserContext().close();
});

for (const lang of ['en', 'ja']) {
  test(`the demo (${lang}): mid-update picture, axe-core finds nothing, the update completes`, async () => {
    const { page, errors } = await open({ query: '?demo', lang });
    await page.setViewport({ width: 720, height: 560 });
    assert.deepStrictEqual(await axe(page), [], 'at rest');
    await page.click('#execute');
    // A third into the largest image: the bar shows where the run is.
    const third = (s) => { const m = /(\d+) \/ (\d+)/.exec(s.status); return m && 3 * m[1] > m[2]; };
    await until(page, (s) => s.step.startsWith('8/') && third(s), 'the big image a third written');
    await page.screenshot({ path: path.join(shots, `web-updater-${lang}.png`) });
    // The rate and time left as velmora-flash reckons them: the write's rate, a time once writes were seen.
    const rate = lang === 'en' ? /^\d+\.\d KiB\/s  \d+:\d\d left$/ : /^\d+\.\d KiB\/秒  残り \d+:\d\d$/;
    assert.match((await read(page)).rate, rate);
    assert.deepStrictEqual(await axe(page), [], 'mid-update');
    const end = await until(page, (s) => !s.running || s.error, 'the update ends');
    if (lang === 'en') assert.strictEqual(end.status, COMPLETED.en);
    else assert.strictEqual(end.status, 'バージョンアップデートが完了しました。');
    assert.strictEqual(end.error, '');
    assert.deepStrictEqual(errors, []);
    await page.browserContext().close();
  });
}
});
