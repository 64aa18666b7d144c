'use strict';
// The page of ledsign-serve: the four slots of a sign, their history, the download and its
// outcome, a preview of each message and of the whole sign as the panel shows them. Everything
// comes from the service's API; the character rules and the panel's colours and turns too
// (GET /api/v1/charset, POST /api/v1/preview), so they are never written twice.
//
// What the user typed and has not downloaded is a draft, kept in this browser for each sign
// (localStorage) over a reconnect, a restart of the service and a reload of the page. The
// fields of the other slots follow the sign as it changes elsewhere (the event stream carries
// its slots); a draft whose slot changed elsewhere meanwhile offers both. A download sends the
// drafts over the sign's slots as they are now, with If-Match, so it never puts back an older
// text in a slot nobody touched here.

const SLOTS = 4;
const FIELDS = ['text', 'speed', 'luminance'];

const state = {
  token: '',
  rules: null, // GET /api/v1/charset: allowed characters, the longest message, the panel
  signs: new Map(), // name -> the sign's document, as the service last told it
  fromEvents: new Set(), // signs whose document came from the event stream since it connected
  sign: null, // the sign shown
  jobs: new Map(), // sign -> the newest job known of it
  ownJobs: new Map(), // sign -> the id of the download this page asked for, until it ends
  sending: new Map(), // sign -> the slots this page is sending, to tell them from changes elsewhere
  downloadProblem: null, // the outcome line of a download that never became a job
  downloadFrom: null, // where the focus was when Download was pressed (Enter in a field)
  lastEventId: null,
  connection: 'connecting', // 'up', 'lost'
  following: false, // the event stream is followed (one loop at a time)
  slots: [],
  preview: null, // POST /api/v1/preview of the fields, and when it arrived
  previewAsked: 0,
  previewTimer: 0,
  moving: !matchMedia('(prefers-reduced-motion: reduce)').matches,
  painters: [],
};

const $ = (id) => document.getElementById(id);

class TokenNeeded extends Error {}
class Unreachable extends Error {}

// --- Storage that may be refused (a private window, a full disk): the page works on without ---

function stored(storage, key) {
  try {
    return storage.getItem(key);
  } catch (error) {
    return null;
  }
}

function store(storage, key, value) {
  try {
    if (value === null) storage.removeItem(key);
    else storage.setItem(key, value);
  } catch (error) {
    // Kept for as long as the page is open, then.
  }
}

// --- The API ---

async function api(method, path, body, extraHeaders) {
  const headers = Object.assign({}, extraHeaders || {});
  const token = state.token;
  if (token) headers.Authorization = 'Bearer ' + token;
  const init = { method, headers, cache: 'no-store' };
  if (body !== undefined) {
    headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(body);
  }
  let response;
  try {
    response = await fetch('/api/v1' + path, init);
  } catch (error) {
    throw new Unreachable();
  }
  if (response.status === 401) {
    askForToken(token !== '');
    throw new TokenNeeded();
  }
  return response;
}

async function json(response) {
  try {
    return await response.json();
  } catch (error) {
    throw new Unreachable(); // cut off in the middle
  }
}

function sameSlot(a, b) {
  return !!a && !!b && FIELDS.every((field) => a[field] === b[field]);
}

function copySlot(slot) {
  return { text: slot.text, speed: slot.speed, luminance: slot.luminance };
}

function describeSlot(slot) {
  const text = slot.text === '' ? 'an empty message' : '“' + slot.text + '”';
  return text + ', speed ' + slot.speed + ', luminance ' + slot.luminance;
}

function clock(ms) {
  return new Date(ms).toLocaleTimeString([], { hour: '2-digit', minute: '2-digit', second: '2-digit' });
}

// --- The token: asked for, from a pairing link, kept for the tab or on the device ---

function takeTokenFromAddress() {
  const match = /^#token=([0-9A-Fa-f]{1,128})$/.exec(location.hash);
  if (!match) return;
  // A pairing link (ledsign-serve --pair): the device is paired, and the token leaves the
  // address bar and the browser's history at once.
  state.token = match[1].toLowerCase();
  store(localStorage, 'ledsign-token', state.token);
  store(sessionStorage, 'ledsign-token', null);
  history.replaceState(null, '', location.pathname + location.search);
}

function askForToken(refused) {
  $('token-form').hidden = false;
  $('sign-box').hidden = true;
  $('no-signs').hidden = true;
  $('token-kept').hidden = true;
  // Said once a token was refused; an answer to a request sent without one changes nothing.
  if (refused) {
    const problem = $('token-problem');
    problem.hidden = false;
    problem.textContent = 'The service did not take that token. Check it (ledsign-serve --show-token ' +
      'prints it) and try again.';
    state.token = '';
    store(localStorage, 'ledsign-token', null);
    store(sessionStorage, 'ledsign-token', null);
  }
  $('token').focus();
}

function showTokenKept() {
  $('token-kept').hidden = !(state.token && stored(localStorage, 'ledsign-token') === state.token);
}

// --- Drafts: kept in this browser for each sign ---

function draftsOf(sign) {
  try {
    const drafts = JSON.parse(stored(localStorage, 'ledsign-drafts:' + sign) || '{}');
    return drafts && typeof drafts === 'object' ? drafts : {};
  } catch (error) {
    return {};
  }
}

function saveDrafts(sign, drafts) {
  store(localStorage, 'ledsign-drafts:' + sign, Object.keys(drafts).length ? JSON.stringify(drafts) : null);
}

function fieldValues(slot) {
  return { text: slot.text.value, speed: Number(slot.speed.value), luminance: Number(slot.luminance.value) };
}

// The user changed a slot: it is a draft unless it holds what the sign holds.
function edited(slot) {
  const sign = state.signs.get(state.sign);
  if (!sign) return;
  const drafts = draftsOf(sign.name);
  const onSign = sign.slots[slot.number - 1];
  const values = fieldValues(slot);
  if (sameSlot(values, onSign)) {
    delete drafts[slot.number];
  } else {
    const base = drafts[slot.number] ? drafts[slot.number].base : copySlot(onSign);
    drafts[slot.number] = Object.assign(values, { base });
  }
  saveDrafts(sign.name, drafts);
  slot.changed = '';
  showMarks(slot, sign, drafts);
  schedulePreview();
}

// A draft whose slot changed on the sign since the draft began is in conflict: the user
// takes one or the other before the next download.
function conflictOf(draft, onSign) {
  return !!draft && !!draft.base && !sameSlot(draft.base, onSign);
}

function showMarks(slot, sign, drafts) {
  const draft = drafts[slot.number];
  const onSign = sign.slots[slot.number - 1];
  slot.fieldset.classList.toggle('draft', !!draft);
  slot.draftMark.hidden = !draft;
  const conflict = conflictOf(draft, onSign);
  slot.conflict.hidden = !conflict;
  if (conflict) {
    slot.conflictText.textContent = 'Changed elsewhere meanwhile: the sign now holds ' +
      describeSlot(onSign) + '. Take the sign\'s, or keep yours to download it?';
  }
  if (!slot.noteIsOwn) slot.note.textContent = slot.changed;
}

function putValues(slot, values) {
  if (slot.text.value !== values.text) {
    slot.text.value = values.text;
    slot.droppedSoFar = [];
    slot.noteIsOwn = false;
  }
  slot.speed.value = slot.speedValue.value = values.speed;
  slot.luminance.value = slot.lumValue.value = values.luminance;
  updateCounter(slot);
}

// The fields of the sign shown: its drafts where there are some, else what it holds.
function showFields() {
  const sign = state.signs.get(state.sign);
  if (!sign) return;
  const drafts = draftsOf(sign.name);
  for (const slot of state.slots) {
    const draft = drafts[slot.number];
    putValues(slot, draft || sign.slots[slot.number - 1]);
    showMarks(slot, sign, drafts);
  }
  schedulePreview();
}

function takeSigns(slot) {
  const sign = state.signs.get(state.sign);
  const drafts = draftsOf(sign.name);
  delete drafts[slot.number];
  saveDrafts(sign.name, drafts);
  putValues(slot, sign.slots[slot.number - 1]);
  slot.noteIsOwn = false;
  showMarks(slot, sign, drafts);
  schedulePreview();
  slot.text.focus();
}

function keepMine(slot) {
  const sign = state.signs.get(state.sign);
  const drafts = draftsOf(sign.name);
  if (drafts[slot.number]) drafts[slot.number].base = copySlot(sign.slots[slot.number - 1]);
  saveDrafts(sign.name, drafts);
  showMarks(slot, sign, drafts);
  slot.text.focus();
}

// --- Typing: the editor's rules ---

function cleanText(text) {
  let kept = '';
  const dropped = [];
  for (const character of text) {
    const upper = character >= 'a' && character <= 'z' ? character.toUpperCase() : character;
    if (upper.length === 1 && state.rules.allowed.has(upper)) {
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
  // Control and direction characters by their number, never as themselves.
  if (code < 0x20 || (code >= 0x7f && code < 0xa0) || (code >= 0x200b && code <= 0x200f) ||
      (code >= 0x202a && code <= 0x202e) || (code >= 0x2066 && code <= 0x2069) || code === 0xfeff) {
    return 'U+' + code.toString(16).toUpperCase().padStart(4, '0');
  }
  return '\'' + character + '\'';
}

// After every change of a field: what came in is cleaned as the editor cleans it and, as in
// the editor, goes in only as far as there is room: a full message refuses a typed key, and a
// paste is cut to the room left. What was there before is never pushed out.
function onTyped(slot) {
  const input = slot.text;
  const before = slot.lastText;
  const after = input.value;
  let start = 0;
  while (start < before.length && start < after.length && before[start] === after[start]) ++start;
  let end = 0;
  while (end < before.length - start && end < after.length - start &&
         before[before.length - 1 - end] === after[after.length - 1 - end]) ++end;
  const head = after.slice(0, start);
  const tail = after.slice(after.length - end);
  const { kept, dropped } = cleanText(after.slice(start, after.length - end));
  const room = Math.max(0, state.rules.maxLength - head.length - tail.length);
  const inserted = kept.slice(0, room);
  const text = head + inserted + tail;
  if (text !== after) {
    input.value = text;
    const place = head.length + inserted.length;
    input.setSelectionRange(place, place);
  }
  slot.lastText = text;
  for (const character of dropped) {
    if (!slot.droppedSoFar.includes(character)) slot.droppedSoFar.push(character);
  }
  const notes = [];
  if (kept.length > room) {
    notes.push(kept.length === 1 || room === 0
      ? 'Full: a message holds ' + state.rules.maxLength + ' characters at most.'
      : 'Cut to fit: a message holds ' + state.rules.maxLength + ' characters at most.');
  }
  if (slot.droppedSoFar.length) {
    notes.push('Not on the sign, dropped: ' + slot.droppedSoFar.map(describeCharacter).join(', '));
  }
  slot.noteIsOwn = notes.length > 0;
  slot.note.textContent = notes.join(' ');
  updateCounter(slot);
  edited(slot);
}

function updateCounter(slot) {
  slot.lastText = slot.text.value;
  slot.counter.textContent = slot.text.value.length + ' / ' + state.rules.maxLength;
}

// --- Previews: the service's columns and turns, drawn as the simulator's panel ---

// Round LEDs at a whole number of device pixels each, one LED's pitch of dark border around,
// in the simulator's colours: a lit LED's middle a quarter whiter, a dark one's hardly.
class PanelPainter {
  constructor(canvas) {
    this.canvas = canvas;
    this.context = canvas.getContext('2d');
    this.pitch = 0;
    this.shown = null;
    new ResizeObserver(() => this.resize()).observe(canvas.parentElement);
  }

  resize() {
    const rules = state.rules;
    if (!rules) return;
    const ratio = window.devicePixelRatio || 1;
    const across = rules.panelColumns + 2;
    const room = this.canvas.parentElement.clientWidth * ratio;
    const pitch = Math.max(2, Math.floor(room / across));
    if (pitch === this.pitch) return;
    this.pitch = pitch;
    this.canvas.width = pitch * across;
    this.canvas.height = pitch * (rules.panelRows + 2);
    this.canvas.style.width = this.canvas.width / ratio + 'px';
    this.canvas.style.height = this.canvas.height / ratio + 'px';
    const colours = rules.colours;
    this.dark = this.led(colours.dark_led, 5);
    this.lit = colours.lit_led.map((colour) => this.led(colour, 25));
    this.background = document.createElement('canvas');
    this.background.width = this.canvas.width;
    this.background.height = this.canvas.height;
    const context = this.background.getContext('2d');
    context.fillStyle = colours.panel;
    context.fillRect(0, 0, this.canvas.width, this.canvas.height);
    for (let row = 0; row < rules.panelRows; ++row) {
      for (let column = 0; column < rules.panelColumns; ++column) {
        context.drawImage(this.dark, (column + 1) * pitch, (row + 1) * pitch);
      }
    }
    this.shown = null;
    drawPreviews(performance.now());
  }

  led(colour, shine) {
    const pitch = this.pitch;
    const led = document.createElement('canvas');
    led.width = led.height = pitch;
    const context = led.getContext('2d');
    context.fillStyle = state.rules.colours.panel;
    context.fillRect(0, 0, pitch, pitch);
    const middle = pitch / 2;
    const radius = pitch * 0.4;
    const gradient = context.createRadialGradient(middle, middle, 0, middle, middle, radius);
    const rgb = [1, 3, 5].map((at) => parseInt(colour.slice(at, at + 2), 16));
    const css = (values) => 'rgb(' + values.map(Math.round).join(',') + ')';
    gradient.addColorStop(0, css(rgb.map((value) => value + (255 - value) * shine / 100)));
    gradient.addColorStop(0.6, css(rgb));
    gradient.addColorStop(1, css(rgb.map((value) => value / 1.2)));
    context.fillStyle = gradient;
    context.beginPath();
    context.arc(middle, middle, radius, 0, 2 * Math.PI);
    context.fill();
    return led;
  }

  // The panel with `columns` from panel column `first` on, lit at `luminance`.
  draw(columns, first, luminance) {
    if (!this.pitch) return;
    const key = columns.length + ':' + first + ':' + luminance;
    if (this.shown && this.shown.columns === columns && this.shown.key === key) return;
    this.shown = { columns, key };
    this.canvas.dataset.first = String(first);
    const context = this.context;
    const pitch = this.pitch;
    context.drawImage(this.background, 0, 0);
    const lit = this.lit[Math.min(Math.max(luminance, 1), 9) - 1];
    for (let column = Math.max(0, first); column < state.rules.panelColumns; ++column) {
      const index = column - first;
      if (index >= columns.length) break;
      const bits = columns[index];
      for (let row = 0; row < state.rules.panelRows; ++row) {
        if ((bits >> row) & 1) context.drawImage(lit, (column + 1) * pitch, (row + 1) * pitch);
      }
    }
  }
}

function schedulePreview() {
  clearTimeout(state.previewTimer);
  state.previewTimer = setTimeout(fetchPreview, 120);
}

async function fetchPreview() {
  if (!state.rules || !state.signs.has(state.sign)) return;
  const asked = ++state.previewAsked;
  const slots = state.slots.map(fieldValues);
  try {
    const response = await api('POST', '/preview', { slots });
    if (!response.ok || asked !== state.previewAsked) return;
    const preview = await json(response);
    if (asked !== state.previewAsked) return;
    state.preview = Object.assign(preview, { start: performance.now() });
    showPreviewWords(preview);
    drawPreviews(performance.now());
  } catch (error) {
    // The fields keep their text; the preview follows once the service is back.
  }
}

function seconds(ms) {
  return (ms / 1000).toFixed(1) + ' s';
}

function showPreviewWords(preview) {
  preview.slots.forEach((message, i) => {
    const slot = state.slots[i];
    slot.canvas.dataset.columns = message.columns.join(',');
    slot.canvas.setAttribute('aria-label', 'Preview of message ' + slot.number + ': ' +
      (message.text || 'empty'));
  });
  const turns = preview.turns;
  const names = turns.map((turn) => String(turn.slot));
  const which = names.length === 1 ? 'Message ' + names[0]
    : 'Messages ' + names.slice(0, -1).join(', ') + ' and ' + names[names.length - 1];
  let words = 'No message: the sign stands still, as shown.';
  if (turns.length === 1) {
    words = which + ', again and again: one round takes ' + seconds(preview.round_ms) + '.';
  } else if (turns.length > 1) {
    words = which + ' in turn, each at its own speed: one round takes ' + seconds(preview.round_ms) +
      ' (' + turns.map((turn) => 'message ' + turn.slot + ' ' + seconds(turn.duration_ms)).join(', ') + ').';
  }
  $('whole-caption').textContent = words + (state.moving ? '' : ' Previews paused, each shown from its start.');
  $('whole-preview').setAttribute('aria-label', 'Preview of the whole sign. ' + words);
  $('whole-preview').dataset.roundMs = String(preview.round_ms);
}

// Where a message of `columns` stands `elapsed` ms into its turn: the panel column of its first
// column. Paused, it stands where its start fills the panel from the left edge.
function firstColumn(message, elapsed) {
  const across = state.rules.panelColumns;
  if (!state.moving) return 0;
  return across - Math.floor(elapsed * message.columns_per_second / 1000);
}

function drawPreviews(now) {
  const preview = state.preview;
  if (!preview || !state.rules) return;
  const durations = new Map(preview.turns.map((turn) => [turn.slot, turn.duration_ms]));
  preview.slots.forEach((message, i) => {
    const painter = state.painters[i + 1];
    const duration = durations.get(i + 1);
    if (!duration) {
      painter.draw([], 0, 1);
      return;
    }
    painter.draw(message.columns, firstColumn(message, (now - preview.start) % duration), message.luminance);
  });
  const whole = state.painters[0];
  if (preview.turns.length === 0) {
    whole.draw(preview.still ? preview.still.columns : [], 0, preview.still ? preview.still.luminance : 1);
    whole.canvas.dataset.slot = '';
    return;
  }
  let elapsed = state.moving ? (now - preview.start) % preview.round_ms : 0;
  for (const turn of preview.turns) {
    if (elapsed < turn.duration_ms) {
      const message = preview.slots[turn.slot - 1];
      whole.draw(message.columns, firstColumn(message, elapsed), message.luminance);
      whole.canvas.dataset.slot = String(turn.slot);
      return;
    }
    elapsed -= turn.duration_ms;
  }
}

function animate(now) {
  if (state.moving) drawPreviews(now);
  requestAnimationFrame(animate);
}

function setMoving(moving) {
  state.moving = moving;
  $('motion').textContent = moving ? 'Pause previews' : 'Play previews';
  if (state.preview) {
    state.preview.start = performance.now();
    showPreviewWords(state.preview);
  }
  for (const painter of state.painters) painter.shown = null;
  drawPreviews(performance.now());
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
      number: n, fieldset, text: find('text'), counter: find('counter'), note: find('note'),
      canvas: find('preview'), speed: find('speed'), luminance: find('luminance'),
      speedValue: find('speed-value'), lumValue: find('lum-value'), history: find('history'),
      recall: find('recall'), draftMark: find('draft-mark'), conflict: find('conflict'),
      conflictText: find('conflict-text'), entries: [], droppedSoFar: [], lastText: '',
      changed: '', noteIsOwn: false,
    };
    find('slot-title').textContent = 'Message ' + n;
    const name = (part) => 'slot' + n + '-' + part;
    for (const [part, control, label] of [['text', slot.text, 'text-label'],
      ['speed', slot.speed, 'speed-label'], ['luminance', slot.luminance, 'lum-label'],
      ['history', slot.history, 'history-label']]) {
      control.id = name(part);
      find(label).htmlFor = control.id;
    }
    slot.speedValue.htmlFor = slot.speed.id;
    slot.lumValue.htmlFor = slot.luminance.id;
    slot.conflict.setAttribute('aria-label', 'Message ' + n + ' changed elsewhere');
    // An input method's text is taken once it is composed, not letter by letter.
    slot.text.addEventListener('input', (event) => { if (!event.isComposing) onTyped(slot); });
    slot.text.addEventListener('compositionend', () => onTyped(slot));
    for (const [range, output] of [[slot.speed, slot.speedValue], [slot.luminance, slot.lumValue]]) {
      range.addEventListener('input', () => { output.value = range.value; edited(slot); });
    }
    slot.recall.addEventListener('click', () => recall(slot));
    find('take-sign').addEventListener('click', () => takeSigns(slot));
    find('keep-mine').addEventListener('click', () => keepMine(slot));
    box.appendChild(fieldset);
    state.slots.push(slot);
  }
  state.painters = [new PanelPainter($('whole-preview'))].concat(
    state.slots.map((slot) => new PanelPainter(slot.canvas)));
}

// --- Signs, their state and history ---

function showSignState() {
  const line = $('sign-state');
  const sign = state.signs.get(state.sign);
  if (!sign) {
    line.textContent = '';
    return;
  }
  const device = sign.port_device && sign.port_device !== sign.port ? ' (' + sign.port_device + ')' : '';
  const where = sign.name + ' on ' + sign.port + device + ': ';
  let words;
  let bad = true;
  if (state.connection === 'lost') {
    words = 'not known while the service cannot be reached';
  } else if (sign.port_state === 'opening') {
    words = 'opening the port…';
  } else if (sign.port_state === 'port_error') {
    words = 'port error' + (sign.port_reason ? ': ' + sign.port_reason : '') + ' (tried again every few seconds)';
  } else if (sign.port_state === 'closed') {
    words = 'port closed: the service is ending';
  } else if (sign.echo_state === 'answering') {
    words = 'the sign answers';
    bad = false;
  } else if (sign.echo_state === 'silent') {
    words = 'silent' + (sign.echo_state_since_ms ? ' since ' + clock(sign.echo_state_since_ms) : '') +
      ': the sign does not echo what the port sends (is it on and connected?)';
  } else {
    words = 'port open; whether the sign answers is not known yet';
    bad = false;
  }
  line.textContent = where + words;
  line.className = 'sign-state' + (bad ? ' bad' : '');
  line.dataset.state = state.connection === 'lost' ? 'unknown' : sign.port_state === 'open' ? (sign.echo_state || 'open') : sign.port_state;

  const problem = $('history-problem');
  const notes = (sign.history_notes || []).slice();
  if (sign.history_error) notes.unshift('The history could not be saved: ' + sign.history_error + '.');
  problem.hidden = notes.length === 0;
  problem.textContent = notes.join(' ');
}

function showConnection(connection) {
  const was = state.connection;
  state.connection = connection;
  $('connection').textContent = connection === 'lost'
    ? 'The connection to the service is lost; trying again. What you type here is kept.' : '';
  if (connection === 'up' && was === 'lost' && state.downloadProblem && state.downloadProblem.unreachable) {
    state.downloadProblem = null;
    showOutcome();
  }
  showSignState();
}

// A sign's new document, from the event stream or an answer.
function takeSign(sign) {
  const before = state.signs.get(sign.name);
  state.signs.set(sign.name, sign);
  // Drafts the sign now holds are drafts no more.
  const drafts = draftsOf(sign.name);
  let changed = false;
  for (const number of Object.keys(drafts)) {
    if (sameSlot(drafts[number], sign.slots[number - 1])) {
      delete drafts[number];
      changed = true;
      // What was dropped while typing it is told; the sign holds the message now.
      if (sign.name === state.sign) {
        const slot = state.slots[number - 1];
        slot.droppedSoFar = [];
        slot.noteIsOwn = false;
      }
    }
  }
  if (changed) saveDrafts(sign.name, drafts);
  if (sign.last_job) takeJob(sign.last_job);
  if (sign.name !== state.sign) return;
  const sent = state.sending.get(sign.name);
  const fromHere = sent && sign.slots.every((slot, i) => sameSlot(slot, sent[i]));
  if (before && !fromHere) {
    sign.slots.forEach((slot, i) => {
      if (!sameSlot(slot, before.slots[i])) state.slots[i].changed = 'Changed elsewhere at ' + clock(Date.now()) + '.';
    });
  }
  if (fromHere) state.slots.forEach((slot) => { slot.changed = ''; });
  const slotsChanged = !before || sign.slots.some((slot, i) => !sameSlot(slot, before.slots[i]));
  if (slotsChanged || changed) {
    showFields();
  } else {
    for (const slot of state.slots) showMarks(slot, sign, draftsOf(sign.name));
  }
  showSignState();
}

async function loadSigns() {
  showSigns(await json(await api('GET', '/signs')));
}

function showSigns(body) {
  $('token-form').hidden = true;
  $('token-problem').hidden = true;
  showTokenKept();
  $('no-signs').hidden = body.signs.length > 0;
  $('sign-box').hidden = body.signs.length === 0;
  if (body.signs.length === 0) return;
  const choice = $('sign-choice');
  if (choice.options.length !== body.signs.length) {
    choice.textContent = '';
    for (const sign of body.signs) choice.add(new Option(sign.name, sign.name));
  }
  $('sign-choice-box').hidden = body.signs.length < 2;
  if (!state.sign || !body.signs.some((sign) => sign.name === state.sign)) {
    let wanted = '';
    try {
      wanted = decodeURIComponent(location.hash.slice(1));
    } catch (error) {
      // An address typed wrongly: the first sign, then.
    }
    state.sign = body.signs.some((sign) => sign.name === wanted) ? wanted : body.signs[0].name;
  }
  choice.value = state.sign;
  for (const sign of body.signs) {
    // A document from the event stream may be newer than this answer.
    if (!state.fromEvents.has(sign.name)) takeSign(sign);
  }
  showSign();
}

function showSign() {
  showFields();
  clearTimeout(state.previewTimer); // at once, not after the pause that typing gets
  fetchPreview();
  showSignState();
  showOutcome();
  loadHistories().catch(() => {});
}

function historyWords(entry) {
  const parts = [entry.text === '' ? '(empty message)' : entry.text.length > 60 ? entry.text.slice(0, 60) + '…' : entry.text];
  if (entry.speed !== null) parts.push('speed ' + entry.speed);
  if (entry.luminance !== null) parts.push('luminance ' + entry.luminance);
  return parts.join(' · ');
}

async function loadHistories() {
  const sign = state.sign;
  const response = await api('GET', '/signs/' + encodeURIComponent(sign) + '/history');
  if (!response.ok) return;
  const body = await json(response);
  if (sign !== state.sign) return;
  for (const slot of state.slots) {
    const list = body.lists.find((item) => item.slot === slot.number);
    const entries = list ? list.entries : [];
    const chosen = slot.history.value;
    slot.entries = entries;
    slot.history.textContent = '';
    if (entries.length === 0) slot.history.add(new Option('(no history)', ''));
    entries.forEach((entry, i) => slot.history.add(new Option(historyWords(entry), String(i))));
    if (chosen && Number(chosen) < entries.length) slot.history.value = chosen;
    slot.recall.disabled = entries.length === 0;
  }
}

// As choosing an entry in the editor's list: its text, speed and luminance into the slot.
function recall(slot) {
  const entry = slot.entries[Number(slot.history.value)];
  if (!entry) return;
  slot.text.value = entry.text;
  slot.droppedSoFar = [];
  if (entry.speed !== null) slot.speed.value = slot.speedValue.value = entry.speed;
  if (entry.luminance !== null) slot.luminance.value = slot.lumValue.value = entry.luminance;
  onTyped(slot);
  slot.text.focus();
}

// As the editor's clear item: all eight lists of the sign emptied, once the user says so.
function askToClearHistory() {
  $('clear-sign').textContent = state.sign;
  $('history-note').textContent = '';
  $('clear-dialog').showModal();
}

async function clearHistory() {
  const sign = state.sign;
  const note = $('history-note');
  try {
    const response = await api('DELETE', '/signs/' + encodeURIComponent(sign) + '/history');
    note.textContent = response.ok ? 'The history of ' + sign + ' is cleared.'
      : 'The history was not cleared: the service answered ' + response.status + '.';
    await loadHistories();
  } catch (error) {
    if (error instanceof Unreachable) note.textContent = 'The history was not cleared: the service cannot be reached.';
  }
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

function takeJob(job) {
  const known = state.jobs.get(job.sign);
  if (known && known.id > job.id) return;
  state.jobs.set(job.sign, job);
  const own = state.ownJobs.get(job.sign) === job.id;
  const ended = !['queued', 'running'].includes(job.state);
  if (own && ended) state.ownJobs.delete(job.sign);
  if (job.sign !== state.sign) return;
  // A new job of the sign is newer news than a download that never became one.
  if (!known || known.id < job.id) state.downloadProblem = null;
  showOutcome();
  if (own && ended) {
    // The outcome is what the user waits for: it gets the focus (and a phone's keyboard goes
    // away), unless they went on elsewhere meanwhile.
    const focused = document.activeElement;
    if (!focused || focused === document.body || focused === $('download') || focused === state.downloadFrom) {
      $('outcome').focus({ preventScroll: true }); // it is in view already, in the bar
    }
  }
}

function showOutcome() {
  const outcome = $('outcome');
  const progress = $('progress');
  const download = $('download');
  const busy = state.ownJobs.has(state.sign);
  download.setAttribute('aria-disabled', busy ? 'true' : 'false');
  download.textContent = busy ? 'Downloading…' : 'Download';
  const problem = state.downloadProblem;
  const job = state.jobs.get(state.sign);
  if (problem) {
    progress.hidden = true;
    outcome.textContent = problem.words;
    outcome.className = 'outcome bad';
    outcome.dataset.state = problem.kind;
    return;
  }
  if (!job) {
    progress.hidden = true;
    outcome.textContent = '';
    outcome.className = 'outcome';
    outcome.dataset.state = '';
    return;
  }
  const total = job.progress.bytes_total;
  progress.hidden = total === 0 && !['queued', 'running'].includes(job.state);
  if (total > 0) {
    progress.max = total;
    progress.value = job.state === 'delivered' ? total : Math.min(job.progress.bytes_sent, total);
  } else {
    progress.removeAttribute('value'); // not known yet: a bar that says so, not a full one
  }
  outcome.dataset.state = job.state;
  if (job.state === 'queued') {
    outcome.textContent = 'Waiting for the sign…';
    outcome.className = 'outcome';
  } else if (job.state === 'running') {
    outcome.textContent = 'Sending message ' + Math.max(job.progress.frame, 1) + ' of 4' +
      (total > 0 ? ' (' + Math.round(100 * job.progress.bytes_sent / total) + ' %)' : '') + '…';
    outcome.className = 'outcome';
  } else {
    const [kind, words] = OUTCOMES[job.state] || ['', () => job.state];
    outcome.textContent = words(job) + (job.ended_ms ? ' (' + clock(job.ended_ms) + ')' : '');
    outcome.className = 'outcome ' + kind;
  }
}

function downloadProblem(kind, words) {
  state.downloadProblem = { kind, words, unreachable: kind === 'unreachable' };
  showOutcome();
}

async function download(event) {
  event.preventDefault();
  const sign = state.signs.get(state.sign);
  if (!sign || state.ownJobs.has(sign.name)) return;
  const drafts = draftsOf(sign.name);
  const conflicts = state.slots.filter((slot) => conflictOf(drafts[slot.number], sign.slots[slot.number - 1]));
  if (conflicts.length) {
    downloadProblem('conflict', 'Message ' + conflicts.map((slot) => slot.number).join(' and ') +
      ' changed elsewhere meanwhile: take the sign\'s or keep yours first. Nothing was sent.');
    conflicts[0].fieldset.querySelector('.keep-mine').focus();
    return;
  }
  // The drafts over the sign's slots as they are now: a slot not touched here keeps what it holds.
  const slots = sign.slots.map((slot, i) => copySlot(drafts[i + 1] || slot));
  state.sending.set(sign.name, slots);
  state.downloadFrom = document.activeElement;
  state.downloadProblem = null;
  state.ownJobs.set(sign.name, 0);
  showOutcome();
  try {
    const response = await api('PUT', '/signs/' + encodeURIComponent(sign.name) + '/slots', { slots },
      { 'If-Match': sign.etag });
    const body = await json(response);
    if (response.status === 412) {
      // Changed elsewhere between what this page knew and the download: nothing was sent.
      state.ownJobs.delete(sign.name);
      state.sending.delete(sign.name);
      const fresh = await api('GET', '/signs/' + encodeURIComponent(sign.name));
      if (fresh.ok) takeSign(await json(fresh));
      downloadProblem('changed', 'The sign\'s messages changed elsewhere just now, so nothing was sent. ' +
        'They are shown above, yours kept beside them: check, then press Download again.');
      return;
    }
    if (response.status !== 202) {
      state.ownJobs.delete(sign.name);
      state.sending.delete(sign.name);
      downloadProblem('refused', (body.detail || body.title || 'Refused') + '.');
      return;
    }
    state.ownJobs.set(sign.name, body.id);
    takeSign(Object.assign({}, state.signs.get(sign.name), { slots: body.slots, etag: response.headers.get('ETag') }));
    takeJob(body);
    // The outcome also comes as an answer, should the event stream be down.
    while (state.ownJobs.get(sign.name) === body.id) {
      const ended = await api('GET', '/jobs/' + body.id + '?wait=120');
      if (!ended.ok) break;
      takeJob(await json(ended));
    }
  } catch (error) {
    const asked = state.ownJobs.get(sign.name);
    state.ownJobs.delete(sign.name);
    if (asked === 0) state.sending.delete(sign.name);
    if (!(error instanceof Unreachable)) {
      showOutcome();
    } else if (asked) {
      downloadProblem('unreachable', 'The service cannot be reached, so how the download ends is not known ' +
        'yet; it is shown once the connection is back.');
    } else {
      downloadProblem('unreachable', 'The service cannot be reached, so nothing was sent. ' +
        'Your messages are kept here: press Download again once the connection is back.');
    }
  }
}

// --- Events: server-sent events, read through fetch so the token can go along ---

function onEvent(type, data) {
  if (type === 'resync') {
    // Missed too much (a restart of the service, a long absence): read everything again.
    state.fromEvents.clear();
    loadSigns().catch(() => {});
    return;
  }
  let document_;
  try {
    document_ = JSON.parse(data);
  } catch (error) {
    return;
  }
  if (type === 'job') {
    takeJob(document_);
  } else if (type === 'sign') {
    state.fromEvents.add(document_.name);
    takeSign(document_);
  } else if (type === 'history' && document_.sign === state.sign) {
    loadHistories().catch(() => {});
  }
}

// Whatever comes, a heartbeat at least every 15 seconds: a stream silent for longer is gone.
const SILENCE_MS = 40000;

async function followEvents() {
  state.following = true;
  for (;;) {
    const abort = new AbortController();
    let watchdog = 0;
    const watch = () => {
      clearTimeout(watchdog);
      watchdog = setTimeout(() => abort.abort(), SILENCE_MS);
    };
    try {
      const headers = {};
      if (state.token) headers.Authorization = 'Bearer ' + state.token;
      if (state.lastEventId !== null) headers['Last-Event-ID'] = state.lastEventId;
      watch();
      const response = await fetch('/api/v1/events', { headers, cache: 'no-store', signal: abort.signal });
      if (response.status === 401) {
        state.following = false; // until there is a token to follow them with
        askForToken(!!headers.Authorization);
        return;
      }
      if (!response.ok || !response.body) throw new Error('no event stream');
      const reconnected = state.connection === 'lost';
      showConnection('up');
      if (reconnected) {
        state.fromEvents.clear();
        loadSigns().catch(() => {});
      }
      const reader = response.body.pipeThrough(new TextDecoderStream()).getReader();
      let pending = '';
      for (;;) {
        const { value, done } = await reader.read();
        if (done) break;
        watch();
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
      // Lost: said below, and tried again.
    }
    clearTimeout(watchdog);
    showConnection('lost');
    await new Promise((resolve) => setTimeout(resolve, 2000));
  }
}

// --- Start ---

async function start() {
  try {
    // The rules and the signs at once; the event stream beside them (a sign's document from it
    // may be newer than the answer, which then leaves that sign alone).
    const signs = api('GET', '/signs').then(json);
    signs.catch(() => {});
    const charset = await json(await api('GET', '/charset'));
    state.rules = {
      allowed: new Set(charset.characters), maxLength: charset.max_length,
      panelColumns: charset.panel_columns, panelRows: charset.panel_rows, colours: charset.panel_colours,
    };
    for (const painter of state.painters) painter.resize();
    if (!state.following) followEvents();
    showSigns(await signs);
  } catch (error) {
    if (error instanceof Unreachable) {
      showConnection('lost');
      setTimeout(start, 2000);
    }
  }
}

document.addEventListener('DOMContentLoaded', () => {
  takeTokenFromAddress();
  if (!state.token) {
    state.token = stored(localStorage, 'ledsign-token') || stored(sessionStorage, 'ledsign-token') || '';
  }
  makeSlots();
  setMoving(state.moving);
  matchMedia('(prefers-reduced-motion: reduce)').addEventListener('change', (event) => setMoving(!event.matches));
  $('motion').addEventListener('click', () => setMoving(!state.moving));
  $('slots-form').addEventListener('submit', download);
  $('sign-choice').addEventListener('change', () => {
    state.sign = $('sign-choice').value;
    state.downloadProblem = null;
    state.slots.forEach((slot) => { slot.changed = ''; slot.noteIsOwn = false; slot.droppedSoFar = []; });
    history.replaceState(null, '', '#' + encodeURIComponent(state.sign));
    showSign();
  });
  $('clear-history').addEventListener('click', askToClearHistory);
  $('clear-dialog').addEventListener('close', () => {
    if ($('clear-dialog').returnValue === 'clear') clearHistory();
    $('clear-history').focus();
  });
  $('token-form').addEventListener('submit', (event) => {
    event.preventDefault();
    state.token = $('token').value.trim();
    const keep = $('token-keep').checked;
    store(localStorage, 'ledsign-token', keep ? state.token : null);
    store(sessionStorage, 'ledsign-token', keep ? null : state.token);
    $('token').value = '';
    start();
  });
  $('token-forget').addEventListener('click', () => {
    store(localStorage, 'ledsign-token', null);
    store(sessionStorage, 'ledsign-token', state.token);
    showTokenKept();
    $('download').focus();
  });
  // Whatever scrolls into view (a control the focus moves to) stops above the bar of Download.
  new ResizeObserver(() => {
    document.documentElement.style.scrollPaddingBottom = $('actions').offsetHeight + 8 + 'px';
  }).observe($('actions'));
  requestAnimationFrame(animate);
  start();
});
