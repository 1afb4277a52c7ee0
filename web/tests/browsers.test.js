// The page in the other browsers people use: Firefox ESR (puppeteer over WebDriver BiDi), whose Web MIDI is
// replaced by the test-side one, and WebKitGTK (a WebKit browser, which has no Web MIDI), read by a small
// python script under xvfb-run. A browser missing on the machine skips its rows, saying which package to add.
// Run: VELMORA_WEB_DIR=build-web/web node --no-experimental-fetch --test web/tests/browsers.test.js
'use strict';
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const puppeteer = require('puppeteer-core');
const { serveFolder } = require('../serve.js');

const dir = path.resolve(process.env.VELMORA_WEB_DIR || 'build-web/web');
const fakeMidi = fs.readFileSync(path.join(__dirname, 'emulated-midi.js'), 'utf8');
const FIREFOX = process.env.FIREFOX || '/usr/bin/firefox-esr';
const GONE = 'The device was disconnected.\nPlug it in again and press Execute: the update starts over from the beginning.';
const LIMIT = 90000;
const PYTHON = process.env.PYTHON || '/usr/bin/python3';  // Debian's, which has python3-gi

const servers = [];
async function serve(isolate) {
  const server = http.createServer(serveFolder(dir, { isolate }));
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  servers.push(server);
  return `http://localhost:${server.address().port}`;
}
after(() => { for (const s of servers) s.close(); });

const read = (page) => page.evaluate(() => ({
  ready: document.body.dataset.ready === 'true',
  status: document.getElementById('status').textContent,
  notice: document.getElementById('notice').hidden ? '' : document.getElementById('notice').textContent,
  error: document.getElementById('errorBox').hidden ? '' : document.getElementById('errorText').textContent,
  running: document.getElementById('rescan').disabled,
  inputs: [...document.getElementById('midiIn').options].map((o) => o.text),
}));

async function until(page, done, what) {
  const deadline = Date.now() + LIMIT;
  for (let s = await read(page); !done(s); s = await read(page)) {
    assert.ok(Date.now() < deadline, `${what}: still ${JSON.stringify(s)}`);
    await new Promise((r) => setTimeout(r, 250));
  }
  return read(page);
}

describe('Firefox ESR', { concurrency: true }, () => {
  let browser;
  before(async () => {
    if (!fs.existsSync(FIREFOX)) return;
    browser = await puppeteer.launch({ browser: 'firefox', protocol: 'webDriverBiDi', executablePath: FIREFOX,
      headless: true, userDataDir: fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-firefox-')) });
  });
  after(() => browser && browser.close());

  const rows = [
    { name: 'a whole update over Web MIDI completes and the flash holds the plan', midi: { timeScale: 0 },
      check: (end, verdict) => {
        assert.deepStrictEqual([end.status, end.error], ['Version update completed.', '']);
        assert.strictEqual(verdict.holdsPlan, true, verdict.summary);
      } },
    { name: 'a device unplugged mid-block: the disconnection, never a hang', midi: { timeScale: 0, unplugWhile: 41 },
      check: (end, verdict) => {
        assert.strictEqual(end.error, GONE);
        assert.strictEqual(verdict.blockResends, 0);
      } },
  ];
  for (const row of rows) {
    test(row.name, async (t) => {
      if (!browser) return t.skip(`no Firefox ESR at ${FIREFOX}: apt-get install firefox-esr`);
      const context = await browser.createBrowserContext();
      const page = await context.newPage();
      await page.evaluateOnNewDocument(`${fakeMidi}\ninstallEmulatedMidi(navigator, null, ${JSON.stringify(row.midi)});`);
      await page.goto(`${await serve(true)}/`);
      await until(page, (s) => s.ready, 'the page ready');
      if ((await read(page)).notice.includes('stand-in')) return t.skip('a stand-in build offers only the demo');
      if ((await read(page)).inputs.length === 0) await page.click('#rescan');  // Firefox asks on Rescan
      await until(page, (s) => s.inputs.length > 0, 'the emulated ports listed');
      await page.click('#execute');
      await until(page, (s) => s.running, 'the update starts');
      const end = await until(page, (s) => !s.running || s.error, 'the update ends');
      row.check(end, await page.evaluate(() => window.velmoraTestAccess.verdict()));
      await context.close();
    });
  }
});

describe('WebKitGTK, a browser without Web MIDI', () => {
  const script = path.join(__dirname, 'webkit-page.py');
  let missing = '';
  try {
    execFileSync(PYTHON, ['-c', 'import gi; gi.require_version("WebKit2", "4.1")'], { stdio: 'ignore' });
    execFileSync('sh', ['-c', 'command -v xvfb-run'], { stdio: 'ignore' });
  } catch (e) {
    missing = 'no WebKitGTK or xvfb-run: apt-get install gir1.2-webkit2-4.1 python3-gi xvfb xauth';
  }
  // Served with the isolation headers (the core could start) and without (it could not): either way the page
  // names the browsers that work before the core loads, and leaves nothing to press.
  for (const isolate of [true, false]) {
    test(`isolation headers ${isolate ? 'sent' : 'not sent'}: the page says which browsers work`, async (t) => {
      if (missing) return t.skip(missing);
      const url = `${await serve(isolate)}/`;
      const out = await new Promise((resolve, reject) => require('node:child_process').execFile('xvfb-run',
        ['-a', PYTHON, script, url], { timeout: 60000 }, (e, stdout, stderr) => (e ? reject(new Error(stderr || e.message)) : resolve(stdout))));
      const shown = JSON.parse(out.trim().split('\n').at(-1));
      assert.match(shown.notice || JSON.stringify(shown), /has no Web MIDI.*Chromium-based browser.*Firefox/);
      assert.deepStrictEqual([shown.rescan, shown.execute], [true, true]);
    });
  }
});
