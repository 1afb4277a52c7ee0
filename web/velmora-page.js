// The page's controls over the core (through VelmoraGlue): the same dialog, its texts from the catalogue.
// Query: ?demo or ?demo=SCENARIO puts the emulated device into the port lists.
(async function () {
  'use strict';
  const $ = (id) => document.getElementById(id);
  const params = new URLSearchParams(location.search);
  const demo = params.has('demo') ? params.get('demo') : null;
  const wanted = (navigator.languages && navigator.languages[0]) || navigator.language || 'en';
  const language = wanted.toLowerCase().startsWith('ja') ? 'ja' : 'en';

  function notice(text, demoLink) {
    const box = $('notice');
    box.textContent = text;
    if (demoLink) {
      const a = document.createElement('a');
      a.href = '?demo';
      a.textContent = demoLink;
      box.append(' ', a);
    }
    box.hidden = false;
  }

  // What the browser lacks is said before the core loads: without Web MIDI nothing here can reach a device,
  // and without shared memory the core's threads cannot start. The catalogue is inside the core, so these stay
  // in the page. Rescan Device and Execute stay off.
  const UNSUPPORTED = {
    en: 'This browser has no Web MIDI, which the updater needs. Use a Chromium-based browser (Chrome, Edge, ' +
      'Opera) or Firefox; Safari and other WebKit browsers do not have it.',
    ja: 'このブラウザーには、アップデーターに必要な Web MIDI がありません。Chromium ベースのブラウザー' +
      '（Chrome、Edge、Opera）または Firefox を使ってください。Safari などの WebKit ブラウザーにはありません。',
  };
  function unusable(text) {
    notice(text);
    $('rescan').disabled = true;
    $('execute').disabled = true;
    $('verify').disabled = true;
    $('dialog').setAttribute('aria-busy', 'false');
    document.body.dataset.ready = 'true';
  }
  if (demo === null && window.isSecureContext && typeof navigator.requestMIDIAccess !== 'function') {
    unusable(UNSUPPORTED[language]);
    return;
  }
  if (!window.crossOriginIsolated) {
    // The core's threads share memory, which browsers give only to secure pages served with COOP and COEP.
    // A host that sends neither gets them from velmora-sw.js, after one reload.
    if (window.isSecureContext && navigator.serviceWorker && !sessionStorage.getItem('velmora-sw')) {
      sessionStorage.setItem('velmora-sw', 'tried');
      try {
        await navigator.serviceWorker.register('velmora-sw.js');
        await navigator.serviceWorker.ready;
        location.reload();
        return;
      } catch (e) {
        // no service worker to be had: say what the host must do
      }
    }
    // Without isolation the catalogue (inside the module) cannot load either: these two stay English.
    unusable(!window.isSecureContext
      ? 'Web MIDI works only in a secure context: open this page from https:// or http://localhost.'
      : 'This page must be served with the headers Cross-Origin-Opener-Policy: same-origin and ' +
        'Cross-Origin-Embedder-Policy: require-corp (web/serve.js does).' +
        (typeof SharedArrayBuffer === 'undefined' ? ' ' + UNSUPPORTED[language] : ''));
    return;
  }

  const module = await createVelmora();
  let glue = null;
  let texts = {};
  let running = false;
  let wakeLock = null;

  // What the page shows; what it shows when is the controller's (ui/CDialogController, through the glue).
  const lists = { true: $('midiIn'), false: $('midiOut') };
  const view = {
    fill: (input, names, selected) => {
      lists[input].replaceChildren(...names.map((name) => new Option(name)));
      lists[input].selectedIndex = selected;
    },
    selected: (input) => lists[input].selectedIndex,
    status: (t) => { $('status').textContent = t; },
    step: (t) => { $('stepCounter').textContent = t; },
    range: (lo, hi) => { $('progress').max = Math.max(1, hi - lo); $('progress').value = 0; },
    position: (p) => { $('progress').value = p; },
    enable: (control, on) => { $(control).disabled = !on; },
    error: (t) => {
      $('rate').textContent = '';  // the run has stopped: no rate, no time left
      $('errorText').textContent = t;
      $('errorBox').hidden = false;
      $('errorOk').focus();
    },
    closeBoxes: () => { $('errorBox').hidden = true; },
    running: (on) => setRunning(on),
    rate: (t) => { $('rate').textContent = t; },
  };

  function leaveGuard(event) {
    event.preventDefault();
    event.returnValue = '';
  }

  async function setRunning(on) {
    if (on === running) return;
    running = on;
    $('verify').disabled = on;
    if (!on) $('saveLog').hidden = false;  // there is a run to tell of now
    if (!on && glue.lastResult() !== 'completed') {
      // A failed run's last rate and time left would read as if it were still going.
      $('rate').textContent = '';
      const note = glue.endNote();  // a run that ends without a box still says why
      if (note) $('status').textContent = note;
    }
    $('dialog').setAttribute('aria-busy', on ? 'true' : 'false');
    if (on) {
      $('rate').textContent = '';
      window.addEventListener('beforeunload', leaveGuard);
      try { wakeLock = navigator.wakeLock ? await navigator.wakeLock.request('screen') : null; } catch (e) { wakeLock = null; }
    } else {
      window.removeEventListener('beforeunload', leaveGuard);
      if (wakeLock) wakeLock.release().catch(() => {});
      wakeLock = null;
    }
  }

  let access = null;
  async function askForMidi() {
    try {
      access = await navigator.requestMIDIAccess({ sysex: true });
    } catch (e) {
      const permission = e && (e.name === 'NotAllowedError' || e.name === 'SecurityError');
      notice(permission ? texts.refused : texts.noMidiSystem.replace('%1', (e && e.message) || String(e)));
      return;
    }
    $('notice').hidden = true;
    glue.attachMidi(access);
  }

  glue = new VelmoraGlue(module, view);
  try {
    glue.start({ language, demo });
  } catch (e) {
    notice(e.message);  // a demo scenario the emulator refuses, named with the offending key
    document.body.dataset.ready = 'true';
    return;
  }
  texts = glue.pageTexts();
  document.documentElement.lang = language;
  document.title = texts.title;
  $('title').textContent = texts.title;
  for (const id of ['midiIn', 'midiOut', 'rescan', 'execute', 'aboutCaption', 'errorCaption']) {
    const label = id === 'midiIn' || id === 'midiOut' ? $(`${id}Label`) : $(id);
    label.textContent = texts[id];
  }
  $('errorOk').textContent = texts.ok;
  $('verifyLabel').textContent = texts.verify;
  $('verifyNote').textContent = texts.verifyNote;
  $('verify').checked = false;  // off unless asked for on each visit
  $('verify').addEventListener('change', () => glue.setVerify($('verify').checked));
  $('progress').setAttribute('aria-label', texts.progress);
  $('aboutText').textContent = `${texts.title}  ${texts.aboutVersion}${texts.version}. ${texts.aboutLine}` +
    (glue.standInImages() ? ` ${texts.aboutStandIns}` : '');

  $('errorOk').addEventListener('click', () => {
    $('errorBox').hidden = true;
    glue.dismissError();
    $('execute').focus();
  });
  $('execute').addEventListener('click', () => {
    glue.execute();
    if (!glue.busy()) $('saveLog').hidden = false;  // refused at once: that is in the log too
  });
  $('saveLog').textContent = texts.saveLog;
  // Saved where the browser saves downloads; nothing leaves the machine.
  $('saveLog').addEventListener('click', () => {
    const a = document.createElement('a');
    a.href = URL.createObjectURL(new Blob([glue.logText()], { type: 'application/jsonl' }));
    a.download = `velmora-log-${new Date().toISOString().replace(/[:.]/g, '-')}.jsonl`;
    a.click();
    setTimeout(() => URL.revokeObjectURL(a.href), 0);
  });
  $('rescan').addEventListener('click', async () => {
    // The first press is where a page asks for MIDI; the rescan itself is the controller's.
    if (demo === null && !access && !glue.standInImages()) await askForMidi();
    glue.rescan();
  });
  // Leaving while an update runs has been confirmed (beforeunload): the update is aborted, as a dialog's is.
  window.addEventListener('pagehide', () => glue.close());
  document.addEventListener('visibilitychange', async () => {
    // The screen lock is given up when the page is hidden; take it again on return.
    if (running && !document.hidden && navigator.wakeLock) {
      try { wakeLock = await navigator.wakeLock.request('screen'); } catch (e) { wakeLock = null; }
    }
  });

  if (demo !== null) {
    notice(texts.demo);
  } else if (glue.standInImages()) {
    notice(texts.standInRefused, texts.tryDemo);
  } else if (!window.isSecureContext) {
    notice(texts.insecure);
  } else {
    let granted = false;
    try {
      granted = (await navigator.permissions.query({ name: 'midi', sysex: true })).state === 'granted';
    } catch (e) {
      granted = false;  // a browser that cannot say asks when Rescan Device is pressed
    }
    if (granted) await askForMidi();
    else notice(texts.askFirst);
  }
  $('dialog').setAttribute('aria-busy', 'false');
  document.body.dataset.ready = 'true';
})();
