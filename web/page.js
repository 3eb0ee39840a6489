// The page: opens a MIDI file or MIDI text, shows the listing in a light
// editor with the text format's colours and a piano roll of its notes, and
// compiles the text as it is edited. Listing, compiling and pairing notes are
// the library's (bindings.cpp); this script holds what a page holds: the
// document, the views and window.mtxPage.
'use strict';

// ---- The module's side: what the imports of library.js deliver

// One call's outputs, filled by the handlers below while it runs.
var sink = null;
var Module = {
  mtx: {
    // Each block of the listing becomes text as it comes: the module never
    // holds the whole listing, nor does the page hold it twice.
    text: function (bytes) { sink.parts.push(sink.decoder.decode(bytes, { stream: true })); },
    diagnostic: function (kind, text, line, byte) {
      sink.diagnostics.push({ kind: KIND_NAMES[kind] || 'error', message: utf8.decode(text),
                              line: line > 0 ? line : null, byte: byte >= 0 ? byte : null });
    },
    file: function (bytes) { sink.file = bytes.slice(); },
    header: function (format, division, tracks) {
      sink.score.format = format; sink.score.division = division; sink.score.tracks = tracks;
    },
    notes: function (rows, count) { sink.score.notes = rows.slice(); sink.score.noteCount = count; },
    meters: function (rows, count) { sink.score.meters = rows.slice(); sink.score.meterCount = count; },
    textEvent: function (track, type, bytes) {
      if (type === 3 && sink.score.names[track] === undefined) sink.score.names[track] = latin1(bytes);
    },
  },
  onRuntimeInitialized: function () { moduleReady(); },
};

var KIND_NAMES = ['error', 'fault', 'warning', 'out of memory', 'output failure'];
var utf8 = new TextDecoder('utf-8');
var encoder = new TextEncoder();
function latin1(bytes) {
  var s = '';
  for (var i = 0; i < bytes.length && i < 200; i++) s += String.fromCharCode(bytes[i]);
  try { return decodeURIComponent(escape(s)); } catch (e) { return s; }
}

// Runs fn(pointer) with bytes copied into the module's memory.
function withBytes(bytes, fn) {
  var p = Module._mtx_web_alloc(bytes.length);
  HEAPU8.set(bytes, p);
  try { return fn(p); } finally { Module._mtx_web_free(p); }
}
function newSink() { return { parts: [], decoder: new TextDecoder('utf-8'), diagnostics: [], file: null, score: null }; }

var FLAG_BITS = { measures: 1, note_names: 2, long_keywords: 4, seconds: 8, utf8: 16, keep_going: 32, split_sysex: 64 };
function listBytes(bytes, options) {
  var flags = 0;
  for (var k in FLAG_BITS) if (options[k]) flags |= FLAG_BITS[k];
  sink = newSink();
  var status = withBytes(bytes, function (p) {
    return Module._mtx_web_list(p, bytes.length, flags, options.fold === null ? 0 : options.fold);
  });
  var out = sink;
  sink = null;
  out.parts.push(out.decoder.decode());
  return { status: status, text: out.parts.join(''), diagnostics: out.diagnostics };
}
function compileBytes(bytes) {
  sink = newSink();
  var status = withBytes(bytes, function (p) { return Module._mtx_web_compile(p, bytes.length); });
  var out = sink;
  sink = null;
  return { status: status, file: out.file, diagnostics: out.diagnostics };
}
function readBytes(bytes) {
  sink = newSink();
  sink.score = { names: [] };
  var status = withBytes(bytes, function (p) { return Module._mtx_web_read(p, bytes.length, 1); });
  var score = sink.score;
  sink = null;
  score.status = status;
  return score;
}

// ---- The document

// Past this many bytes of text the editor shows the listing read-only, a
// window of lines at a time: a textarea holding all of it would stall.
var EDIT_LIMIT = 4 << 20;
var WINDOW_LINES = 2000;

var TEMPLATE = [
  'MFile 0 1 96',
  'MTrk',
  '0 Meta TrkName "New track"',
  '0 TimeSig 4/4 24 8',
  '0 Tempo 500000',
  '0 PrCh ch=1 p=0',
  '0 On ch=1 n=60 v=80',
  '96 On ch=1 n=60 v=0',
  '96 On ch=1 n=64 v=80',
  '192 On ch=1 n=64 v=0',
  '192 On ch=1 n=67 v=80',
  '288 On ch=1 n=67 v=0',
  '288 On ch=1 n=72 v=80',
  '480 On ch=1 n=72 v=0',
  '480 Meta TrkEnd',
  'TrkEnd',
  ''].join('\n');

var options = { measures: false, note_names: false, long_keywords: false, fold: null, seconds: false,
                utf8: false, keep_going: false, split_sysex: false };

// What is shown. The text is a string, or the bytes of an opened .mtx file
// (compiled as they are, whatever their encoding); the compiled file, the
// diagnostics of compiling it and its score are made when first asked for.
var doc = {
  name: 'new.mtx', input: null, textBytes: null, textString: null, edited: false,
  listDiagnostics: [], listStatus: 0, compiled: undefined, score: undefined,
};

function setDocText(bytes, string) {
  doc.textBytes = bytes;
  doc.textString = string;
  doc.compiled = undefined;
  doc.score = undefined;
}
function docText() {
  if (doc.textString === null) doc.textString = doc.textBytes ? utf8.decode(doc.textBytes) : '';
  return doc.textString;
}
function docTextBytes() {
  if (doc.textBytes === null) doc.textBytes = encoder.encode(doc.textString);
  return doc.textBytes;
}
function docCompiled() {
  if (doc.compiled === undefined) {
    // The module hands over no file where mtxasm would write none.
    var r = compileBytes(docTextBytes());
    doc.compiled = { status: r.status, diagnostics: r.diagnostics, file: r.file };
  }
  return doc.compiled;
}
function docScore() {
  if (doc.score === undefined) {
    var file = docCompiled().file;
    doc.score = file ? readBytes(file) : { names: [], notes: new Float64Array(0), noteCount: 0,
                                          meters: new Float64Array(0), meterCount: 0, division: 96, tracks: 0 };
  }
  return doc.score;
}
function docDiagnostics() {
  var all = doc.edited ? [] : doc.listDiagnostics.slice();
  return all.concat(docCompiled().diagnostics);
}

function baseName(name) { return name.replace(/\.[^.\/\\]*$/, '') || 'untitled'; }
function isText(name) { return /\.mtx$/i.test(name); }

// Lists the input with the options, or takes text as it is.
function load(bytes, name) {
  doc.name = name;
  doc.edited = false;
  doc.listDiagnostics = [];
  doc.listStatus = 0;
  if (isText(name)) {
    doc.input = null;
    setDocText(bytes, null);
  } else {
    doc.input = bytes;
    relist(bytes);
  }
}
function relist(bytes) {
  var r = listBytes(bytes, options);
  doc.listStatus = r.status;
  doc.listDiagnostics = r.diagnostics.map(function (d) { return { kind: d.kind, message: d.message, line: null }; });
  setDocText(null, r.text);
}

// ---- Highlighting: the scopes of editors/textmate/mtx.tmLanguage.json

var RX = {
  time: /^\s*([-+]?[0-9]+(?:[:/][-+]?[0-9]+[:/][-+]?[0-9]+)?)(?=\s|$)/y,
  comment: /#.*$/y,
  dataStatement: /(?<![A-Za-z])(SysEx|Arb|SeqSpec)(?![A-Za-z])(?!\s*")/iy,
  dataMeta: /(?<![A-Za-z])(Meta)(\s+)(?!TrkEnd(?![A-Za-z]))([^\s#]+)(?=\s|$)(?!\s*")/iy,
  control: /(?<![A-Za-z])(?:MFile|MTrk|TrkEnd)(?![A-Za-z])/iy,
  statement: /(?<![A-Za-z])(?:On|Off|PoPr|PolyPr|Par|Param|PrCh|ProgCh|ChPr|ChanPr|Pb|SysEx|Arb|Meta|SeqNr|Tempo|SMPTE|TimeSig|KeySig|SeqSpec)(?![A-Za-z])/iy,
  type: /(?<![A-Za-z])(?:Text|Copyright|SeqName|TrkName|InstrName|Lyric|Marker|Cue|minor|major)(?![A-Za-z])/iy,
  argument: /(?<![A-Za-z])(?:ch|n|note|v|val|vol|c|con|p|prog)=/iy,
  note: /(?<![A-Za-z0-9])[a-g][#+b-]?[0-9]+/iy,
  hex: /(?<![A-Za-z0-9])0x[0-9a-f]+/iy,
  dollar: /\$[1-8a-h]+/iy,
  decimal: /[-+]?(?<![A-Za-z0-9])[0-9]+/y,
  continuation: /\\\s*$/y,
  dataContinuation: /\\(?=\s*$)/y,
  dataByte: /[0-9A-Fa-f]{1,2}/y,
  escape: /\\(?:x[0-9A-Fa-f]{1,2}|.|$)/y,
};
function esc(s) { return s.replace(/&/g, '&amp;').replace(/</g, '&lt;'); }
function span(cls, s) { return '<span class="t-' + cls + '">' + esc(s) + '</span>'; }
function at(rx, line, i) { rx.lastIndex = i; var m = rx.exec(line); return m; }

// A string from its opening quote (or the line's start, when an escaped
// line end carried it over); returns [html, end, still open].
function stringPart(line, i, opened) {
  var html = '', j = opened ? i : i + 1, from = i;
  while (j < line.length) {
    var c = line[j];
    if (c === '"') { j++; return [html + span('string', line.slice(from, j)), j, false]; }
    if (c === '\\') {
      var m = at(RX.escape, line, j);
      html += span('string', line.slice(from, j)) + span('escape', m[0]);
      j += m[0].length;
      from = j;
      if (j >= line.length && m[0] === '\\') return [html, j, true];
      continue;
    }
    j++;
  }
  return [html + span('string', line.slice(from, j)), j, false];
}

// One line; state is 'code', 'data' (inside a data statement carried over
// by a comment or a backslash) or 'string' / 'data-string' (an escaped line
// end inside a string). Returns [html, state at the line's end].
function highlightLine(line, state) {
  var html = '', i = 0, m, r;
  if (state === 'string' || state === 'data-string') {
    r = stringPart(line, 0, true);
    html += r[0]; i = r[1];
    if (r[2]) return [html, state];
    state = state === 'string' ? 'code' : 'data';
  }
  if (state === 'data') return dataPart(line, i, html);
  if (i === 0 && (m = at(RX.time, line, 0))) {
    var lead = m[0].length - m[1].length;
    html += esc(line.slice(0, lead)) + span('time', m[1]);
    i = m[0].length;
  }
  var plain = i;
  function flush(j) { if (j > plain) html += esc(line.slice(plain, j)); }
  while (i < line.length) {
    var c = line[i];
    if (c === '#') { flush(i); html += span('comment', line.slice(i)); return [html, 'code']; }
    if (c === '"') {
      flush(i);
      r = stringPart(line, i, false);
      html += r[0]; i = plain = r[1];
      if (r[2]) return [html, 'string'];
      continue;
    }
    if ((m = at(RX.dataStatement, line, i))) {
      flush(i);
      html += span('statement', m[0]);
      return dataPart(line, i + m[0].length, html);
    }
    if ((m = at(RX.dataMeta, line, i))) {
      flush(i);
      html += span('statement', m[1]) + esc(m[2]) + tokenWord(m[3]);
      return dataPart(line, i + m[0].length, html);
    }
    var cls = null;
    if ((m = at(RX.control, line, i))) cls = 'control';
    else if ((m = at(RX.statement, line, i))) cls = 'statement';
    else if ((m = at(RX.type, line, i))) cls = 'type';
    else if ((m = at(RX.argument, line, i))) cls = 'argument';
    else if ((m = at(RX.note, line, i))) cls = 'note';
    else if ((m = at(RX.hex, line, i)) || (m = at(RX.dollar, line, i)) || (m = at(RX.decimal, line, i))) cls = 'number';
    else if ((m = at(RX.continuation, line, i))) cls = 'continuation';
    if (cls) { flush(i); html += span(cls, m[0]); i = plain = i + m[0].length; continue; }
    i++;
  }
  flush(i);
  return [html, 'code'];
}
// A Meta's type word: the keywords and numbers in it, as the grammar's
// captures find them (the 0x21 of "0x21" and a fold's backslash too).
function tokenWord(w) {
  var html = '', i = 0, plain = 0, m, cls;
  while (i < w.length) {
    cls = null;
    if ((m = at(RX.control, w, i))) cls = 'control';
    else if ((m = at(RX.statement, w, i))) cls = 'statement';
    else if ((m = at(RX.type, w, i))) cls = 'type';
    else if ((m = at(RX.hex, w, i)) || (m = at(RX.dollar, w, i)) || (m = at(RX.decimal, w, i))) cls = 'number';
    if (!cls) { i++; continue; }
    html += esc(w.slice(plain, i)) + span(cls, m[0]);
    i = plain = i + m[0].length;
  }
  return html + esc(w.slice(plain));
}
// Hex bytes to the line's end; a comment or a backslash carries them over.
function dataPart(line, i, html) {
  var plain = i, m, r;
  function flush(j) { if (j > plain) html += esc(line.slice(plain, j)); }
  while (i < line.length) {
    var c = line[i];
    if (c === '"') {
      flush(i);
      r = stringPart(line, i, false);
      html += r[0]; i = plain = r[1];
      if (r[2]) return [html, 'data-string'];
      continue;
    }
    if (c === '#') { flush(i); return [html + span('comment', line.slice(i)), 'data']; }
    if ((m = at(RX.dataContinuation, line, i))) { flush(i); return [html + span('continuation', line.slice(i)), 'data']; }
    if ((m = at(RX.dataByte, line, i))) { flush(i); html += span('data', m[0]); i = plain = i + m[0].length; continue; }
    i++;
  }
  flush(i);
  return [html, 'code'];
}

// ---- The editor: a textarea over a layer that draws the visible lines

var $ = function (id) { return document.getElementById(id); };
var ui = {};
var view = {
  windowed: false,  // read-only, WINDOW_LINES lines at a time
  windowStart: 0,   // first line (from 0) in the textarea when windowed
  lineStarts: null, // windowed: where each line of the whole text starts
  lines: [],        // the textarea's lines
  states: [],       // highlighting state at each line's start
  marks: new Map(), // line (from 1) -> kind, of the diagnostics
  current: -1,      // line (from 1) of the chosen note or diagnostic
};
var lineHeight = 18;

// Where each line of the whole text starts (windowed), made when first needed.
function lineStarts() {
  if (view.lineStarts) return view.lineStarts;
  var text = docText(), starts = new Uint32Array(1 << 16), n = 1, i = 0;
  for (;;) {
    i = text.indexOf('\n', i);
    if (i < 0 || ++i >= text.length) break;
    if (n === starts.length) { var more = new Uint32Array(n * 2); more.set(starts); starts = more; }
    starts[n++] = i;
  }
  view.lineStarts = starts.subarray(0, n);
  ui.windowPos.max = String(n - 1);
  return view.lineStarts;
}
function docSize() { return doc.textString !== null ? doc.textString.length : doc.textBytes.length; }

// Puts the document into the textarea (all of it, or a window of it).
function showDocument() {
  var size = docSize();
  view.windowed = size > EDIT_LIMIT;
  view.lineStarts = null;
  ui.text.readOnly = view.windowed;
  ui.windowBar.hidden = !view.windowed;
  view.windowStart = 0;
  if (view.windowed) {
    notice('This text is ' + (size / 1048576).toFixed(1) + ' MB: the editor shows it read-only, ' + WINDOW_LINES +
           ' lines at a time (move the slider or go to a line). Download text and Download MIDI give all of it.', true);
    showWindow(0);
  } else {
    ui.text.value = docText();
    ui.text.scrollTop = 0;
    notice(describe(), false);
    textChanged();
  }
}
// Lines first.. of the whole text in the textarea; the first window needs no index.
function showWindow(first) {
  var text = docText(), from = 0, to = 0, k;
  if (first > 0) {
    var starts = lineStarts();
    first = Math.max(0, Math.min(first, starts.length - 1));
    from = starts[first];
    to = first + WINDOW_LINES < starts.length ? starts[first + WINDOW_LINES] : text.length;
  } else {
    for (k = 0; k < WINDOW_LINES; k++) {
      to = text.indexOf('\n', to);
      if (to < 0) { to = text.length; break; }
      to++;
    }
  }
  view.windowStart = first;
  ui.text.value = text.slice(from, to);
  ui.text.scrollTop = 0;
  ui.windowPos.value = String(first);
  textChanged();
}
function textChanged() {
  var value = ui.text.value;
  view.lines = value.split('\n');
  if (view.lines.length > 1 && view.lines[view.lines.length - 1] === '') view.lines.pop();
  // The state at each line's start; a window starts in plain code.
  var states = new Array(view.lines.length), state = 'code';
  for (var i = 0; i < view.lines.length; i++) {
    states[i] = state;
    var line = view.lines[i];
    // Only a data statement, a string or a backslash carries anything over.
    if (state === 'code' && line.indexOf('"') < 0 && line.indexOf('\\') < 0 && !/SysEx|Arb|SeqSpec|Meta/i.test(line)) continue;
    state = highlightLine(line, state)[1];
  }
  view.states = states;
  paint();
}
function paint() {
  var top = ui.text.scrollTop, left = ui.text.scrollLeft;
  var height = ui.text.clientHeight || 400;
  var first = Math.max(0, Math.floor(top / lineHeight) - 2);
  var last = Math.min(view.lines.length, first + Math.ceil(height / lineHeight) + 4);
  var code = '', gutter = '';
  for (var i = first; i < last; i++) {
    var n = view.windowStart + i + 1;
    var mark = view.marks.get(n);
    var cls = mark ? ' class="error-line"' : n === view.current ? ' class="current-line"' : '';
    code += '<div' + cls + '>' + highlightLine(view.lines[i], view.states[i])[0] + '\n</div>';
    gutter += '<div' + (mark ? ' class="mark ' + mark + '" title="' + mark + '"' : '') + '>' + (mark ? '● ' : '') + n + '</div>';
  }
  ui.highlightLines.innerHTML = code;
  ui.gutterLines.innerHTML = gutter;
  ui.highlightLines.style.transform = 'translate(' + -left + 'px,' + (first * lineHeight - top) + 'px)';
  ui.gutterLines.style.transform = 'translateY(' + (first * lineHeight - top) + 'px)';
}

// Scrolls to a line (from 1) and selects it.
function goToLine(n, focus) {
  if (view.windowed) {
    var line = n - 1;
    if (line < view.windowStart || line >= view.windowStart + WINDOW_LINES) showWindow(Math.max(0, line - (WINDOW_LINES >> 2)));
  }
  var i = Math.max(0, Math.min(n - 1 - view.windowStart, view.lines.length - 1));
  var start = 0;
  for (var k = 0; k < i; k++) start += view.lines[k].length + 1;
  var end = start + (view.lines[i] || '').length;
  view.current = n;
  if (focus) ui.text.focus();
  ui.text.setSelectionRange(start, end);
  var top = i * lineHeight, h = ui.text.clientHeight;
  if (top < ui.text.scrollTop || top + lineHeight > ui.text.scrollTop + h) ui.text.scrollTop = Math.max(0, top - h / 3);
  paint();
}

// ---- Diagnostics

function showDiagnostics() {
  var list = docDiagnostics();
  view.marks = new Map();
  ui.diagnostics.textContent = '';
  list.forEach(function (d) {
    if (d.line !== null && !view.marks.has(d.line)) view.marks.set(d.line, d.kind === 'warning' ? 'warning' : 'error');
    var li = document.createElement('li');
    li.className = d.kind.replace(/ /g, '-');
    var b = document.createElement('button');
    b.type = 'button';
    b.textContent = d.message;
    if (d.line !== null) {
      b.setAttribute('aria-label', 'Line ' + d.line + ': ' + d.message);
      b.addEventListener('click', function () { goToLine(d.line, true); });
    } else {
      b.addEventListener('click', function () { ui.text.focus(); });
    }
    li.appendChild(b);
    ui.diagnostics.appendChild(li);
  });
  ui.diagnosticCount.textContent = list.length ? '(' + list.length + ')' : '';
  ui.offer.hidden = !(doc.input && !doc.edited && doc.listStatus !== 0 && !options.keep_going);
  paint();
}

// ---- Piano roll

var roll = {
  hidden: new Set(), x0: 0, scale: 0, selected: -1, axis: 'measures',
  // Per note (index in the score's rows): its rectangle at the last paint.
};
function trackColour(t) { return 'hsl(' + ((t * 137.508) % 360).toFixed(1) + ',62%,' + (t % 2 ? 38 : 48) + '%)'; }
function noteTimes(score, i) {
  var r = score.notes, o = i * 8;
  return roll.axis === 'seconds' ? [r[o + 6], r[o + 7]] : [r[o + 4], r[o + 5]];
}
function rollExtent(score) {
  var end = 0;
  for (var i = 0; i < score.noteCount; i++) { var t = noteTimes(score, i)[1]; if (t > end) end = t; }
  return end || 1;
}
function fitRoll() {
  var score = docScore();
  roll.x0 = 0;
  roll.scale = (ui.roll.clientWidth - 40) / rollExtent(score);
  drawRoll();
}
// Measure starts between from and to from the time signatures (4/4 before
// the first), every `every`-th measure of each, where every is the smallest
// power of two that leaves `room` ticks between two lines.
function measureLines(score, from, to, room) {
  var lines = [], division = score.division > 0 ? score.division : 0;
  if (!division) return lines;
  var meters = [];
  for (var i = 0; i < score.meterCount; i++) meters.push([score.meters[i * 3], score.meters[i * 3 + 1], score.meters[i * 3 + 2]]);
  meters.sort(function (a, b) { return a[0] - b[0]; });
  if (!meters.length || meters[0][0] > 0) meters.unshift([0, 4, 4]);
  var t = 0, bar = 1;
  for (var m = 0; m < meters.length && t <= to; m++) {
    var len = meters[m][2] ? meters[m][1] * division * 4 / meters[m][2] : 0;
    var until = m + 1 < meters.length ? meters[m + 1][0] : Infinity;
    if (!(len > 0) || until <= t) continue;
    // A time signature inside a measure starts a new one.
    var count = Math.ceil((Math.min(until, to + len) - t) / len), every = 1;
    while (len * every < room) every *= 2;
    var k = Math.max(0, Math.floor((from - t) / len));
    k -= (k + bar - 1) % every;
    for (; k < count; k += every) {
      var at = t + k * len;
      if (at >= from && at <= to && at < until) lines.push([at, String(bar + k)]);
    }
    if (until === Infinity) break;
    bar += Math.ceil((until - t) / len);
    t = until;
  }
  return lines;
}
function drawRoll() {
  var canvas = ui.roll, ratio = window.devicePixelRatio || 1;
  var w = canvas.clientWidth, h = canvas.clientHeight;
  if (canvas.width !== Math.round(w * ratio) || canvas.height !== Math.round(h * ratio)) {
    canvas.width = Math.round(w * ratio); canvas.height = Math.round(h * ratio);
  }
  var g = canvas.getContext('2d');
  g.setTransform(ratio, 0, 0, ratio, 0, 0);
  g.fillStyle = '#fff'; g.fillRect(0, 0, w, h);
  var score = docScore(), rows = score.notes;
  var lo = 127, hi = 0;
  for (var i = 0; i < score.noteCount; i++) { var p = rows[i * 8 + 2]; if (p < lo) lo = p; if (p > hi) hi = p; }
  if (lo > hi) { lo = 48; hi = 72; }
  lo = Math.max(0, lo - 2); hi = Math.min(127, hi + 2);
  if (hi - lo < 24) { var mid = (lo + hi) >> 1; lo = Math.max(0, mid - 12); hi = Math.min(127, lo + 24); }
  var left = 34, top = 16, rowH = (h - top) / (hi - lo + 1);
  if (!roll.scale) roll.scale = (w - left - 6) / rollExtent(score);
  var x0 = roll.x0, sc = roll.scale, to = x0 + (w - left) / sc;
  // Rows: black keys shaded, C labelled.
  g.font = '10px sans-serif';
  for (var k = lo; k <= hi; k++) {
    var y = top + (hi - k) * rowH;
    if ([1, 3, 6, 8, 10].indexOf(k % 12) >= 0) { g.fillStyle = '#f1f1ee'; g.fillRect(left, y, w - left, rowH); }
    if (k % 12 === 0) { g.fillStyle = '#666'; g.fillText('C' + k / 12, 2, y + rowH - 1); g.fillStyle = '#ddd'; g.fillRect(left, y + rowH - 0.5, w - left, 0.5); }
  }
  // Time grid.
  g.fillStyle = '#999'; g.strokeStyle = '#d4d4d0'; g.lineWidth = 1;
  var grid = [];
  if (roll.axis === 'seconds') {
    var step = Math.pow(10, Math.ceil(Math.log10(60 / sc)));
    if (step / 2 * sc >= 60) step /= 2;
    for (var s = Math.ceil(x0 / step) * step; s <= to; s += step) grid.push([s, +s.toFixed(3) + ' s']);
  } else {
    grid = measureLines(score, x0, to, 40 / sc);
  }
  g.beginPath();
  grid.forEach(function (l) { var x = left + (l[0] - x0) * sc; g.moveTo(Math.round(x) + 0.5, top); g.lineTo(Math.round(x) + 0.5, h); g.fillText(l[1], x + 2, 11); });
  g.stroke();
  // Notes, clipped to their area. Within a track the notes of a pitch come
  // in order of start: notes that touch within a pixel are painted as one
  // rectangle, so a view of millions of notes paints a few thousand.
  g.save();
  g.beginPath();
  g.rect(left, top, w - left, h - top);
  g.clip();
  var seconds = roll.axis === 'seconds', from = seconds ? 6 : 4, barH = Math.max(1, rowH - 1);
  var runStart = new Float64Array(128), runEnd = new Float64Array(128).fill(-Infinity), track = -1, chosen = null;
  var flush = function () {
    for (var p = lo; p <= hi; p++) {
      if (runEnd[p] === -Infinity) continue;
      g.fillRect(runStart[p], top + (hi - p) * rowH + 0.5, runEnd[p] - runStart[p], barH);
      runEnd[p] = -Infinity;
    }
  };
  for (i = 0; i < score.noteCount; i++) {
    var o = i * 8, t = rows[o];
    if (t !== track) { flush(); track = t; g.fillStyle = trackColour(t); }
    if (roll.hidden.has(t)) continue;
    var start = rows[o + from], end = rows[o + from + 1];
    if (end < x0 || start > to) continue;
    var pitch = rows[o + 2];
    if (pitch < lo || pitch > hi) continue;
    var x = left + (start - x0) * sc, x1 = Math.max(x + 2, left + (end - x0) * sc);
    if (i === roll.selected) chosen = [x, top + (hi - pitch) * rowH, x1 - x];
    if (x <= runEnd[pitch] + 1) { if (x1 > runEnd[pitch]) runEnd[pitch] = x1; continue; }
    if (runEnd[pitch] !== -Infinity) g.fillRect(runStart[pitch], top + (hi - pitch) * rowH + 0.5, runEnd[pitch] - runStart[pitch], barH);
    runStart[pitch] = x;
    runEnd[pitch] = x1;
  }
  flush();
  if (chosen) { g.strokeStyle = '#000'; g.lineWidth = 2; g.strokeRect(chosen[0] - 1, chosen[1] - 0.5, chosen[2] + 2, rowH + 1); g.lineWidth = 1; }
  g.restore();
  roll.layout = { left: left, top: top, rowH: rowH, hi: hi, lo: lo };
  // The scroll bar: where the view stands in the whole.
  var extent = rollExtent(score), span_ = (w - left) / sc;
  ui.rollScroll.value = String(extent > span_ ? Math.round(1000 * x0 / (extent - span_)) : 0);
}
function noteAt(px, py) {
  var score = docScore(), L = roll.layout;
  if (!L) return -1;
  var pitch = L.hi - Math.floor((py - L.top) / L.rowH), t = roll.x0 + (px - L.left) / roll.scale;
  var slack = 3 / roll.scale, best = -1;
  for (var i = 0; i < score.noteCount; i++) {
    var o = i * 8;
    if (score.notes[o + 2] !== pitch || roll.hidden.has(score.notes[o])) continue;
    var tt = noteTimes(score, i);
    if (t >= tt[0] - slack && t <= Math.max(tt[1], tt[0] + 2 / roll.scale) + slack) best = i;
  }
  return best;
}
// The line of a note: the note-ons of a track are listed in the order in
// which the score holds its notes, so the k-th note of track t stands on the
// k-th line in t's MTrk block that starts a sounding note.
function noteLine(index) {
  var score = docScore(), rows = score.notes, track = rows[index * 8], k = 0;
  for (var i = index - 1; i >= 0 && rows[i * 8] === track; i--) k++;
  var text = docText(), t = -1, from = 0, n = 0;
  var onLine = /^\s*\S+\s+on(?![a-z])/i, velocity = /(?:^|\s)(?:v|vol)=\s*(\S+)/i;
  while (from < text.length) {
    var to = text.indexOf('\n', from);
    if (to < 0) to = text.length;
    var line = text.slice(from, to);
    from = to + 1;
    n++;
    if (/^\s*mtrk(?![a-z])/i.test(line)) { t++; continue; }
    if (t < track || !onLine.test(line)) continue;
    if (t > track) break;
    var v = velocity.exec(line.replace(/#.*$/, ''));
    if (v && Number(v[1]) === 0) continue;
    if (k-- === 0) return n;
  }
  return -1;
}
function selectNote(i, show) {
  roll.selected = i;
  drawRoll();
  if (i < 0) { ui.rollNote.textContent = ''; return; }
  var r = docScore().notes, o = i * 8;
  ui.rollNote.textContent = 'track ' + r[o] + ', channel ' + (r[o + 1] + 1) + ', pitch ' + r[o + 2] +
    ', velocity ' + r[o + 3] + ', ticks ' + r[o + 4] + '–' + r[o + 5];
  if (show) { var n = noteLine(i); if (n > 0) goToLine(n, false); }
}
function showTracks() {
  var score = docScore();
  var box = ui.tracks;
  while (box.children.length > 1) box.removeChild(box.lastChild);
  var used = new Set();
  for (var i = 0; i < score.noteCount; i++) used.add(score.notes[i * 8]);
  for (var t = 0; t < (score.tracks || 0); t++) {
    if (!used.has(t)) continue;
    var label = document.createElement('label');
    var box_ = document.createElement('input');
    box_.type = 'checkbox';
    box_.checked = !roll.hidden.has(t);
    (function (t) {
      box_.addEventListener('change', function (e) {
        if (e.target.checked) roll.hidden.delete(t); else roll.hidden.add(t);
        drawRoll();
      });
    })(t);
    var sw = document.createElement('span');
    sw.className = 'swatch';
    sw.style.background = trackColour(t);
    label.appendChild(box_);
    label.appendChild(sw);
    label.appendChild(document.createTextNode(t + (score.names[t] ? ': ' + score.names[t] : '')));
    box.appendChild(label);
  }
}
function showRoll(fit) {
  roll.selected = -1;
  ui.rollNote.textContent = '';
  showTracks();
  if (fit) fitRoll(); else drawRoll();
}

// ---- Status line

function describe() {
  var s = doc.edited ? 'edited' : doc.input ? 'listed from ' + doc.input.length.toLocaleString('en') + ' bytes' : 'text';
  return doc.name + ': ' + s;
}
function notice(text, big) { ui.notice.textContent = text; ui.notice.className = big ? 'big' : ''; }

// ---- Opening, editing, downloading

// After any change of the document: the text, the diagnostics and the roll.
function refresh(fit) {
  ui.name.textContent = doc.name;
  showDocument();
  clearTimeout(refresh.later);
  if (!view.windowed) {
    showDiagnostics();
    showRoll(fit);
    return;
  }
  // A large text is compiled for its diagnostics and piano roll once the
  // listing shows; text() answers before that.
  ui.diagnostics.textContent = '';
  ui.diagnosticCount.textContent = '(compiling…)';
  var g = ui.roll.getContext('2d');
  g.setTransform(1, 0, 0, 1, 0, 0);
  g.clearRect(0, 0, ui.roll.width, ui.roll.height);
  ui.rollNote.textContent = 'Compiling the text for the piano roll…';
  refresh.later = setTimeout(function () {
    showDiagnostics();
    showRoll(fit);
    lineStarts();
  }, 50);
}

function openBytes(bytes, name) {
  load(bytes, name);
  roll.hidden.clear();
  refresh(true);
}
function openFile(file) {
  return file.arrayBuffer().then(function (b) { openBytes(new Uint8Array(b), file.name); });
}

var editTimer = 0;
function edited() {
  if (view.windowed) return;
  clearTimeout(editTimer);
  textChanged();
  editTimer = setTimeout(recompile, 300);
}
function recompile() {
  clearTimeout(editTimer);
  editTimer = 0;
  if (view.windowed) return;
  doc.edited = true;
  setDocText(null, ui.text.value);
  notice(describe(), false);
  showDiagnostics();
  showRoll(false);
}

function download(bytes, name, type) {
  var url = URL.createObjectURL(new Blob([bytes], { type: type }));
  var a = document.createElement('a');
  a.href = url;
  a.download = name;
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(function () { URL.revokeObjectURL(url); }, 10000);
}

function readOptionsFromControls() {
  for (var k in FLAG_BITS) options[k] = $('opt-' + k).checked;
  var w = parseInt(ui.foldWidth.value, 10);
  options.fold = $('opt-fold').checked ? (w > 0 ? Math.min(w, 32767) : 80) : null;
}
function writeOptionsToControls() {
  for (var k in FLAG_BITS) $('opt-' + k).checked = options[k];
  $('opt-fold').checked = options.fold !== null;
  if (options.fold !== null) ui.foldWidth.value = String(options.fold);
}
// Lists again with the options: the input while it is unedited, else the
// file the edited text compiles to, so that edits are kept.
function relistNow() {
  if (editTimer) recompile();
  var source = doc.input;
  if (doc.edited || !source) source = docCompiled().file || (doc.edited ? null : doc.input);
  if (!source) return;
  var wasInput = source === doc.input;
  relist(source);
  if (!wasInput) { doc.input = source; doc.edited = false; }
  refresh(false);
}

// ---- window.mtxPage

var moduleReady;
var ready = new Promise(function (resolve) { moduleReady = resolve; });
function settled(fn) {
  return ready.then(fn).then(function () {});
}

window.mtxPage = {
  open: function (bytes, name) { return settled(function () { openBytes(new Uint8Array(bytes), String(name)); }); },
  setOptions: function (o) {
    return settled(function () {
      for (var k in o) {
        if (!(k in options)) throw new Error('no such option: ' + k);
        options[k] = k === 'fold' ? (o.fold === null || o.fold === false ? null : Number(o.fold)) : Boolean(o[k]);
      }
      writeOptionsToControls();
      relistNow();
    });
  },
  text: function () { if (editTimer) recompile(); return docText(); },
  setText: function (s) {
    return settled(function () {
      doc.edited = true;
      doc.listDiagnostics = [];
      setDocText(null, String(s));
      refresh(false);
    });
  },
  diagnostics: function () {
    if (editTimer) recompile();
    return docDiagnostics().map(function (d) { return { line: d.line, message: d.message }; });
  },
  notes: function () {
    if (editTimer) recompile();
    var s = docScore(), out = [];
    for (var i = 0; i < s.noteCount; i++) {
      var o = i * 8;
      out.push({ track: s.notes[o], channel: s.notes[o + 1], pitch: s.notes[o + 2], start: s.notes[o + 4], end: s.notes[o + 5] });
    }
    return out;
  },
  compiled: function () {
    if (editTimer) recompile();
    var f = docCompiled().file;
    return f ? f.slice() : null;
  },
};

// ---- Wiring

function wire() {
  ['text', 'windowBar', 'windowPos', 'gotoLine', 'highlightLines', 'gutterLines', 'diagnostics', 'diagnosticCount',
   'notice', 'offer', 'name', 'roll', 'rollNote', 'rollScroll', 'tracks', 'foldWidth'].forEach(function (k) {
    ui[k] = $(k.replace(/[A-Z]/g, function (c) { return '-' + c.toLowerCase(); }).replace('fold-width', 'opt-fold-width'));
  });
  lineHeight = parseFloat(getComputedStyle(ui.text).lineHeight) || 18;
  ui.text.addEventListener('input', edited);
  ui.text.addEventListener('scroll', paint);
  ui.windowPos.addEventListener('input', function () { showWindow(Number(ui.windowPos.value)); });
  ui.gotoLine.addEventListener('change', function () { goToLine(Math.max(1, Number(ui.gotoLine.value) || 1), true); });
  $('file').addEventListener('change', function (e) { if (e.target.files[0]) openFile(e.target.files[0]); e.target.value = ''; });
  $('new').addEventListener('click', function () { openBytes(encoder.encode(TEMPLATE), 'new.mtx'); });
  $('download-midi').addEventListener('click', function () {
    if (editTimer) recompile();
    var f = docCompiled().file;
    if (f) download(f, baseName(doc.name) + '.mid', 'audio/midi');
    else notice('The text compiles to no file: see the diagnostics.', true);
  });
  $('download-text').addEventListener('click', function () {
    if (editTimer) recompile();
    download(docTextBytes(), baseName(doc.name) + '.mtx', 'text/plain');
  });
  Object.keys(FLAG_BITS).concat(['fold']).forEach(function (k) {
    $('opt-' + k).addEventListener('change', function () { readOptionsFromControls(); relistNow(); });
  });
  ui.foldWidth.addEventListener('change', function () { if ($('opt-fold').checked) { readOptionsFromControls(); relistNow(); } });
  $('keep-going').addEventListener('click', function () { options.keep_going = true; writeOptionsToControls(); relistNow(); });

  // Drop anywhere on the page.
  var depth = 0, drop = $('drop');
  window.addEventListener('dragenter', function (e) { e.preventDefault(); depth++; drop.hidden = false; });
  window.addEventListener('dragleave', function () { if (--depth <= 0) { depth = 0; drop.hidden = true; } });
  window.addEventListener('dragover', function (e) { e.preventDefault(); });
  window.addEventListener('drop', function (e) {
    e.preventDefault();
    depth = 0; drop.hidden = true;
    var f = e.dataTransfer && e.dataTransfer.files[0];
    if (f) ready.then(function () { return openFile(f); });
  });

  // Piano roll: click, wheel, keys, controls.
  ui.roll.addEventListener('click', function (e) {
    var r = ui.roll.getBoundingClientRect();
    selectNote(noteAt(e.clientX - r.left, e.clientY - r.top), true);
  });
  ui.roll.addEventListener('wheel', function (e) {
    e.preventDefault();
    if (e.ctrlKey) zoom(e.deltaY < 0 ? 1.25 : 0.8, e.offsetX);
    else scrollRoll((e.deltaX || e.deltaY) / roll.scale);
  }, { passive: false });
  ui.roll.addEventListener('keydown', function (e) {
    var s = docScore(), step = 60 / roll.scale;
    if (e.key === 'ArrowLeft') scrollRoll(-step);
    else if (e.key === 'ArrowRight') scrollRoll(step);
    else if (e.key === '+' || e.key === '=') zoom(1.25);
    else if (e.key === '-') zoom(0.8);
    else if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      var i = roll.selected, d = e.key === 'ArrowDown' ? 1 : -1;
      do { i += d; } while (i >= 0 && i < s.noteCount && roll.hidden.has(s.notes[i * 8]));
      if (i >= 0 && i < s.noteCount) {
        var t = noteTimes(s, i)[0], span_ = (ui.roll.clientWidth - 40) / roll.scale;
        if (t < roll.x0 || t > roll.x0 + span_) roll.x0 = Math.max(0, t - span_ / 4);
        selectNote(i, false);
      }
    } else if (e.key === 'Enter' && roll.selected >= 0) { selectNote(roll.selected, true); ui.text.focus(); }
    else return;
    e.preventDefault();
  });
  $('zoom-in').addEventListener('click', function () { zoom(1.5); });
  $('zoom-out').addEventListener('click', function () { zoom(1 / 1.5); });
  $('zoom-fit').addEventListener('click', fitRoll);
  $('axis').addEventListener('change', function (e) { roll.axis = e.target.value; fitRoll(); });
  ui.rollScroll.addEventListener('input', function () {
    var extent = rollExtent(docScore()), span_ = (ui.roll.clientWidth - 40) / roll.scale;
    roll.x0 = Math.max(0, (extent - span_) * Number(ui.rollScroll.value) / 1000);
    drawRoll();
  });
  var resized = 0;
  window.addEventListener('resize', function () { cancelAnimationFrame(resized); resized = requestAnimationFrame(function () { paint(); drawRoll(); }); });
}
function zoom(f, at) {
  var px = (at === undefined ? ui.roll.clientWidth / 2 : at) - 34, t = roll.x0 + px / roll.scale;
  roll.scale *= f;
  roll.x0 = Math.max(0, t - px / roll.scale);
  drawRoll();
}
function scrollRoll(dt) { roll.x0 = Math.max(0, roll.x0 + dt); drawRoll(); }

document.addEventListener('DOMContentLoaded', function () {
  wire();
  ready.then(function () { openBytes(encoder.encode(TEMPLATE), 'new.mtx'); });
});
