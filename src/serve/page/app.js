'use strict';
// The page of ledsign-serve: the four slots of a sign, their history, the download and its
// outcome, and a preview of each message as the sign scrolls it. Everything comes from the
// service's API; the character rules too (GET /api/v1/charset), so they are never written twice.

const SLOTS = 4;
const state = {
  token: sessionStorage.getItem('ledsign-token') || '',
  allowed: new Set(),
  maxLength: 120,
  panelColumns: 96,
  panelRows: 7,
  signs: [],
  sign: null,
  etag: null,
  job: null,
  lastEventId: null,
  slots: [],
  streamAbort: null,
};

const $ = (id) => document.getElementById(id);

class TokenNeeded extends Error {}

async function api(method, path, body, extraHeaders) {
  const headers = Object.assign({}, extraHeaders || {});
  if (state.token) headers.Authorization = 'Bearer ' + state.token;
  const init = { method, headers, cache: 'no-store' };
  if (body !== undefined) {
    headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(body);
  }
  const response = await fetch('/api/v1' + path, init);
  if (response.status === 401) {
    askForToken();
    throw new TokenNeeded();
  }
  return response;
}

function askForToken() {
  $('token-form').hidden = false;
  $('slots-form').hidden = true;
  $('token').focus();
}

// --- Typing: the editor's rules ---

function cleanText(text) {
  let kept = '';
  const dropped = [];
  for (const character of text) {
    const upper = character >= 'a' && character <= 'z' ? character.toUpperCase() : character;
    if (upper.length === 1 && state.allowed.has(upper)) {
      kept += upper;
    } else if (!dropped.includes(character)) {
      dropped.push(character);
    }
  }
  return { kept, dropped };
}

function describeCharacter(character) {
  if (character === ' ') return 'space';
  if (character === '\t') return 'tab';
  const code = character.codePointAt(0);
  if (code < 0x20 || (code >= 0x7f && code < 0xa0)) return 'U+' + code.toString(16).toUpperCase().padStart(4, '0');
  return "'" + character + "'";
}

function onTyped(slot) {
  const input = slot.text;
  const before = input.value;
  const caret = input.selectionStart === null ? before.length : input.selectionStart;
  const { kept, dropped } = cleanText(before);
  const cut = kept.slice(0, state.maxLength);
  if (cut !== before) {
    input.value = cut;
    // The caret keeps its place, as in the editor, as far as the text reaches.
    const place = Math.min(caret, cut.length);
    input.setSelectionRange(place, place);
  }
  // What was dropped since the slot was last filled, each character once.
  for (const character of dropped) {
    if (!slot.droppedSoFar.includes(character)) slot.droppedSoFar.push(character);
  }
  slot.dropped.textContent = slot.droppedSoFar.length
    ? 'Not on the sign, dropped: ' + slot.droppedSoFar.map(describeCharacter).join(', ')
    : (kept.length > state.maxLength ? 'Cut to ' + state.maxLength + ' characters' : '');
  updateCounter(slot);
  schedulePreview(slot);
}

function updateCounter(slot) {
  slot.counter.textContent = slot.text.value.length + ' / ' + state.maxLength;
}

// --- Preview: the panel's columns from the service, scrolled here ---

function schedulePreview(slot) {
  clearTimeout(slot.previewTimer);
  slot.previewTimer = setTimeout(() => fetchPreview(slot), 120);
}

async function fetchPreview(slot) {
  const asked = ++slot.previewAsked;
  try {
    const response = await api('POST', '/preview', {
      text: slot.text.value, speed: Number(slot.speed.value), luminance: Number(slot.luminance.value),
    });
    if (!response.ok || asked !== slot.previewAsked) return;
    const preview = await response.json();
    slot.preview = { columns: preview.columns, cps: preview.columns_per_second,
      lit: preview.lit_percent / 100, start: performance.now() };
    slot.canvas.dataset.columns = preview.columns.join(',');
    slot.canvas.setAttribute('aria-label', 'Preview of message ' + slot.number + ': ' +
      (preview.text || 'empty'));
  } catch (error) {
    if (!(error instanceof TokenNeeded)) slot.preview = null;
  }
}

// Each LED is 2 x 2 pixels with a dark pixel between two, drawn into the canvas's pixels
// directly and scaled by the browser: cheap enough to redraw whenever the message moves.
const DOT = 3;

function drawPreview(slot, now) {
  const preview = slot.preview;
  const columns = preview ? preview.columns : [];
  let offset = 0;
  if (columns.length > 0) {
    // Enters at the right edge and moves left until its last column has gone.
    const path = state.panelColumns + columns.length;
    offset = Math.floor(((now - preview.start) / 1000) * preview.cps) % path;
  }
  if (slot.drawn && slot.drawn.offset === offset && slot.drawn.preview === preview) return;
  slot.drawn = { offset, preview };
  const canvas = slot.canvas;
  const width = state.panelColumns * DOT;
  const height = state.panelRows * DOT;
  if (canvas.width !== width || canvas.height !== height) {
    canvas.width = width;
    canvas.height = height;
  }
  const context = canvas.getContext('2d');
  const image = context.createImageData(width, height);
  const lit = Math.round(255 * (preview ? preview.lit : 1));
  for (let x = 0; x < state.panelColumns; ++x) {
    const index = x - state.panelColumns + offset;
    const bits = index >= 0 && index < columns.length ? columns[index] : 0;
    for (let y = 0; y < state.panelRows; ++y) {
      const on = (bits >> y) & 1;
      for (let dy = 0; dy < DOT - 1; ++dy) {
        for (let dx = 0; dx < DOT - 1; ++dx) {
          const at = ((y * DOT + dy) * width + x * DOT + dx) * 4;
          image.data[at] = on ? lit : 48;
          image.data[at + 1] = on ? Math.round(lit * 0.15) : 8;
          image.data[at + 2] = on ? Math.round(lit * 0.08) : 4;
          image.data[at + 3] = 255;
        }
      }
    }
  }
  context.putImageData(image, 0, 0);
}

function drawPreviews(now) {
  for (const slot of state.slots) drawPreview(slot, now);
  requestAnimationFrame(drawPreviews);
}

// --- The slots ---

function makeSlots() {
  const box = $('slots');
  box.textContent = '';
  state.slots = [];
  const template = $('slot-template');
  for (let n = 1; n <= SLOTS; ++n) {
    const fieldset = template.content.firstElementChild.cloneNode(true);
    const find = (name) => fieldset.querySelector('.' + name);
    const slot = {
      number: n, text: find('text'), counter: find('counter'), dropped: find('dropped'),
      canvas: find('preview'), speed: find('speed'), luminance: find('luminance'),
      speedValue: find('speed-value'), lumValue: find('lum-value'), history: find('history'),
      recall: find('recall'), clear: find('clear'), entries: [], preview: null, previewAsked: 0,
      droppedSoFar: [],
    };
    fieldset.querySelector('legend').textContent = 'Message ' + n;
    const name = (part) => 'slot' + n + '-' + part;
    for (const [part, control, label] of [['text', slot.text, 'text-label'],
      ['speed', slot.speed, 'speed-label'], ['luminance', slot.luminance, 'lum-label'],
      ['history', slot.history, 'history-label']]) {
      control.id = name(part);
      find(label).htmlFor = control.id;
    }
    slot.speedValue.htmlFor = slot.speed.id;
    slot.lumValue.htmlFor = slot.luminance.id;
    slot.text.addEventListener('input', () => onTyped(slot));
    for (const [range, output] of [[slot.speed, slot.speedValue], [slot.luminance, slot.lumValue]]) {
      range.addEventListener('input', () => { output.value = range.value; schedulePreview(slot); });
    }
    slot.recall.addEventListener('click', () => recall(slot));
    slot.clear.addEventListener('click', clearHistory);
    box.appendChild(fieldset);
    state.slots.push(slot);
  }
}

function showSlots(slots) {
  slots.forEach((values, i) => {
    const slot = state.slots[i];
    slot.text.value = values.text;
    slot.speed.value = values.speed;
    slot.luminance.value = values.luminance;
    slot.speedValue.value = values.speed;
    slot.lumValue.value = values.luminance;
    slot.dropped.textContent = '';
    slot.droppedSoFar = [];
    updateCounter(slot);
    schedulePreview(slot);
  });
}

// --- Signs, their state and history ---

function currentSign() {
  return state.signs.find((sign) => sign.name === state.sign);
}

function showPortState(sign) {
  const line = $('port-state');
  const words = { open: 'ready', opening: 'opening the port…', port_error: 'port error', closed: 'closed' };
  line.textContent = sign.name + ' on ' + sign.port + ': ' + (words[sign.port_state] || sign.port_state) +
    (sign.port_reason ? ' (' + sign.port_reason + ')' : '');
  line.className = 'port-state' + (sign.port_state === 'open' ? '' : ' bad');
}

async function loadSigns() {
  const response = await api('GET', '/signs');
  const body = await response.json();
  state.signs = body.signs;
  $('no-signs').hidden = state.signs.length > 0;
  $('slots-form').hidden = state.signs.length === 0;
  if (state.signs.length === 0) return;
  const choice = $('sign-choice');
  choice.textContent = '';
  for (const sign of state.signs) choice.add(new Option(sign.name, sign.name));
  $('sign-choice-box').hidden = state.signs.length < 2;
  const wanted = decodeURIComponent(location.hash.slice(1));
  state.sign = state.signs.some((s) => s.name === wanted) ? wanted : state.signs[0].name;
  choice.value = state.sign;
  await loadSign();
}

async function loadSign() {
  const response = await api('GET', '/signs/' + encodeURIComponent(state.sign));
  const sign = await response.json();
  state.signs = state.signs.map((s) => (s.name === sign.name ? sign : s));
  state.etag = response.headers.get('ETag');
  showSlots(sign.slots);
  showPortState(sign);
  if (sign.last_job) showJob(sign.last_job);
  await loadHistories();
}

async function loadHistories() {
  await Promise.all(state.slots.map(async (slot) => {
    const response = await api('GET', '/signs/' + encodeURIComponent(state.sign) + '/history?slot=' + slot.number);
    if (!response.ok) return;
    const body = await response.json();
    slot.entries = body.entries;
    slot.history.textContent = '';
    if (body.entries.length === 0) slot.history.add(new Option('(no history)', ''));
    body.entries.forEach((entry, i) => {
      const shown = entry.entry.length > 200 ? entry.entry.slice(0, 200) + '…' : entry.entry;
      slot.history.add(new Option(shown, String(i)));
    });
    slot.recall.disabled = slot.clear.disabled = body.entries.length === 0;
  }));
}

// As choosing an entry in the editor's list: its text, speed and luminance into the slot.
function recall(slot) {
  const entry = slot.entries[Number(slot.history.value)];
  if (!entry) return;
  slot.text.value = entry.text;
  slot.droppedSoFar = [];
  onTyped(slot);
  if (entry.speed !== null) slot.speed.value = slot.speedValue.value = entry.speed;
  if (entry.luminance !== null) slot.luminance.value = slot.lumValue.value = entry.luminance;
  schedulePreview(slot);
  slot.text.focus();
}

// As the editor's clear item: all eight lists of the sign emptied.
async function clearHistory() {
  await api('DELETE', '/signs/' + encodeURIComponent(state.sign) + '/history');
  await loadHistories();
}

// --- Download and its outcome ---

const OUTCOMES = {
  delivered: ['ok', () => 'Delivered: all four messages reached the sign.'],
  no_response: ['bad', (job) => 'No answer from the sign: ' + job.detail + '. Try again.'],
  wrong_echo: ['bad', (job) => 'The sign answered wrongly: ' + job.detail + '. Try again.'],
  port_error: ['bad', (job) => 'The port could not be opened: ' + (job.reason || job.detail) + '.'],
  superseded: ['', () => 'Replaced by a newer download before it began; nothing of it was sent.'],
  stopped: ['bad', (job) => 'Stopped: ' + job.detail + '.'],
};

function showJob(job) {
  const outcome = $('outcome');
  const progress = $('progress');
  progress.max = Math.max(job.progress.bytes_total, 1);
  progress.value = job.progress.bytes_sent;
  if (job.state === 'queued') {
    outcome.textContent = 'Waiting for the sign…';
    outcome.className = 'outcome';
  } else if (job.state === 'running') {
    outcome.textContent = 'Sending message ' + Math.max(job.progress.frame, 1) + ' of 4…';
    outcome.className = 'outcome';
  } else {
    const [kind, words] = OUTCOMES[job.state] || ['', () => job.state];
    outcome.textContent = words(job);
    outcome.className = 'outcome ' + kind;
    outcome.dataset.state = job.state;
    if (job.id === state.job) {
      state.job = null;
      $('download').disabled = false;
    }
  }
}

async function download(event) {
  event.preventDefault();
  const slots = state.slots.map((slot) => ({
    text: slot.text.value, speed: Number(slot.speed.value), luminance: Number(slot.luminance.value),
  }));
  const headers = state.etag ? { 'If-Match': state.etag } : {};
  $('download').disabled = true;
  try {
    const response = await api('PUT', '/signs/' + encodeURIComponent(state.sign) + '/slots', { slots }, headers);
    const body = await response.json();
    if (response.status === 412) {
      // Someone else sent this sign other messages since they were shown here.
      state.etag = response.headers.get('ETag');
      $('outcome').textContent = 'This sign was changed elsewhere meanwhile. Press Download again to send yours anyway.';
      $('outcome').className = 'outcome bad';
      $('download').disabled = false;
      return;
    }
    if (response.status !== 202) {
      $('outcome').textContent = body.detail || body.title;
      $('outcome').className = 'outcome bad';
      $('download').disabled = false;
      return;
    }
    state.etag = response.headers.get('ETag');
    state.job = body.id;
    showJob(body);
    // The outcome also comes as an answer, should the event stream be down.
    const ended = await api('GET', '/jobs/' + body.id + '?wait=120');
    if (ended.ok) showJob(await ended.json());
  } catch (error) {
    if (!(error instanceof TokenNeeded)) {
      $('outcome').textContent = 'The service cannot be reached: ' + error.message;
      $('outcome').className = 'outcome bad';
    }
    $('download').disabled = false;
  }
}

// --- Events: server-sent events, read through fetch so the token can go along ---

function onEvent(type, data) {
  if (type === 'resync') {
    loadSign().catch(() => {});
    return;
  }
  const document_ = JSON.parse(data);
  if (type === 'job' && document_.sign === state.sign) {
    if (document_.id === state.job || state.job === null) showJob(document_);
  } else if (type === 'sign') {
    state.signs = state.signs.map((s) => (s.name === document_.name ? document_ : s));
    if (document_.name === state.sign) showPortState(document_);
  } else if (type === 'history' && document_.sign === state.sign) {
    loadHistories().catch(() => {});
  }
}

async function followEvents() {
  for (;;) {
    try {
      const headers = {};
      if (state.lastEventId !== null) headers['Last-Event-ID'] = state.lastEventId;
      const response = await api('GET', '/events', undefined, headers);
      if (!response.ok || !response.body) throw new Error('no event stream');
      const reader = response.body.pipeThrough(new TextDecoderStream()).getReader();
      let pending = '';
      for (;;) {
        const { value, done } = await reader.read();
        if (done) break;
        pending += value;
        let end;
        while ((end = pending.indexOf('\n\n')) >= 0) {
          const block = pending.slice(0, end);
          pending = pending.slice(end + 2);
          let type = 'message';
          const data = [];
          for (const line of block.split('\n')) {
            if (line.startsWith('id: ')) state.lastEventId = line.slice(4);
            else if (line.startsWith('event: ')) type = line.slice(7);
            else if (line.startsWith('data: ')) data.push(line.slice(6));
          }
          if (data.length) onEvent(type, data.join('\n'));
        }
      }
    } catch (error) {
      if (error instanceof TokenNeeded) return;
    }
    await new Promise((resolve) => setTimeout(resolve, 2000));
  }
}

// --- Start ---

async function start() {
  try {
    const response = await api('GET', '/charset');
    const charset = await response.json();
    state.allowed = new Set(charset.characters);
    state.maxLength = charset.max_length;
    state.panelColumns = charset.panel_columns;
    state.panelRows = charset.panel_rows;
    $('token-form').hidden = true;
    await loadSigns();
    followEvents();
  } catch (error) {
    if (!(error instanceof TokenNeeded)) {
      $('port-state').textContent = 'The service cannot be reached.';
    }
  }
}

document.addEventListener('DOMContentLoaded', () => {
  makeSlots();
  $('slots-form').addEventListener('submit', download);
  $('sign-choice').addEventListener('change', () => {
    state.sign = $('sign-choice').value;
    location.hash = encodeURIComponent(state.sign);
    loadSign().catch(() => {});
  });
  $('token-form').addEventListener('submit', (event) => {
    event.preventDefault();
    state.token = $('token').value.trim();
    sessionStorage.setItem('ledsign-token', state.token);
    start();
  });
  requestAnimationFrame(drawPreviews);
  start();
});
