// The page in a real browser: headless Chromium, driven by playwright-core,
// on mtx.html loaded from file://, checked against the native programs.
// usage: node test.mjs MTX_HTML MTXDIS MTXASM OUT_DIR
// CHROMIUM names the browser (else chromium or chromium-headless-shell on PATH).
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { chromium } from 'playwright-core';

const [html, mtxdis, mtxasm, outDir] = process.argv.slice(2);
if (!outDir) {
  console.error('usage: node test.mjs MTX_HTML MTXDIS MTXASM OUT_DIR');
  process.exit(2);
}
const source = path.resolve(path.dirname(new URL(import.meta.url).pathname), '..');
const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'mtx-web-'));
process.on('exit', () => fs.rmSync(tmp, { recursive: true, force: true }));

let failed = 0, passed = 0;
function check(ok, what, detail) {
  if (ok) { passed++; return; }
  failed++;
  console.log(`FAIL: ${what}${detail ? '\n' + detail : ''}`);
}
// The first difference of two byte strings, for the failure message.
function firstDifference(a, b) {
  let i = 0;
  while (i < a.length && i < b.length && a[i] === b[i]) i++;
  const around = (x) => JSON.stringify(Buffer.from(x.subarray(Math.max(0, i - 40), i + 40)).toString('latin1'));
  return `  at byte ${i} of ${a.length} (page) and ${b.length} (native)\n  page:   ${around(a)}\n  native: ${around(b)}`;
}

// What the programs do with the same input.
function native(program, args, input) {
  const r = spawnSync(program, args, { input, maxBuffer: 1 << 30 });
  return { status: r.status, stdout: r.stdout, stderr: r.stderr.toString('utf8') };
}
// The flags of mtxdis for options of the page.
function flagsOf(o) {
  const f = [];
  if (o.measures) f.push('-b');
  if (o.fold !== null && o.fold !== undefined) f.push(`-f${o.fold}`);
  if (o.keep_going) f.push('-k');
  if (o.split_sysex) f.push('-m');
  if (o.note_names) f.push('-n');
  if (o.seconds) f.push('-s');
  if (o.utf8) f.push('-u');
  if (o.long_keywords) f.push('-v');
  return f;
}
function compileNative(text) {
  const input = path.join(tmp, 'in.mtx'), output = path.join(tmp, 'out.mid');
  fs.writeFileSync(input, text);
  fs.rmSync(output, { force: true });
  const r = native(mtxasm, [input, output]);
  return { status: r.status, stderr: r.stderr, file: fs.existsSync(output) ? fs.readFileSync(output) : null };
}

// The inputs: the bundled example, the same cut short inside its second
// track, and the example in a RIFF RMID wrapper.
const song = fs.readFileSync(path.join(source, 'examples/song.mid'));
const cut = song.subarray(0, 120);
const riffBody = Buffer.concat([Buffer.from('RMIDdata'), Buffer.alloc(4), song]);
riffBody.writeUInt32LE(song.length, 8);
const rmid = Buffer.concat([Buffer.from('RIFF'), Buffer.alloc(4), riffBody]);
rmid.writeUInt32LE(riffBody.length, 4);
const plain = { measures: false, note_names: false, long_keywords: false, fold: null, seconds: false,
                utf8: false, keep_going: false, split_sysex: false };
const flagSets = [
  {},
  { measures: true, note_names: true, long_keywords: true },
  { fold: 30, seconds: true, utf8: true, split_sysex: true },
];
// Texts whose colouring is checked against the TextMate grammar.
const highlighted = [];
const files = [
  { name: 'song.mid', bytes: song },
  { name: 'cut.mid', bytes: cut, damaged: true },
  { name: 'song.rmi', bytes: rmid },
];

function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const name of ['chromium', 'chromium-headless-shell']) {
    for (const dir of (process.env.PATH || '').split(':')) {
      const p = path.join(dir, name);
      if (dir && fs.existsSync(p)) return p;
    }
  }
  return '/usr/bin/chromium';
}
const browser = await chromium.launch({
  executablePath: findChromium(),
  // Chromium's own background connections would be refused anyway: the
  // page's test is that the page makes none.
  args: ['--disable-gpu', '--disable-background-networking', '--disable-component-update',
         '--disable-sync', '--no-first-run', '--disable-quic',
         ...(process.getuid?.() === 0 ? ['--no-sandbox'] : [])],
});
const context = await browser.newContext({ acceptDownloads: true, viewport: { width: 1280, height: 800 } });
const requests = [];
context.on('request', (r) => { if (!/^(file|data|blob):/.test(r.url())) requests.push(r.url()); });
const page = await context.newPage();
page.setDefaultTimeout(10000);
page.on('websocket', (w) => requests.push(w.url()));
const errors = [];
page.on('pageerror', (e) => errors.push(e.message));
page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });

try {
  await page.goto(pathToFileURL(path.resolve(html)).href);
  await page.waitForFunction(() => document.querySelectorAll('#gutter-lines div').length > 0);
  check(await page.evaluate(() => window.mtxPage.text().startsWith('MFile')), 'a new page shows the template');

  // A real drop: a DragEvent whose DataTransfer holds a File.
  async function drop(bytes, name) {
    await page.evaluate(([data, name]) => {
      document.getElementById('name').textContent = '';  // set again once the file is open
      const t = new DataTransfer();
      t.items.add(new File([new Uint8Array(data)], name, { type: 'audio/midi' }));
      for (const type of ['dragenter', 'dragover', 'drop'])
        document.body.dispatchEvent(new DragEvent(type, { dataTransfer: t, bubbles: true, cancelable: true }));
    }, [[...bytes], name]);
    await page.waitForFunction((name) => document.getElementById('name').textContent === name, name);
  }
  async function download(button) {
    const [d] = await Promise.all([page.waitForEvent('download'), page.click(button)]);
    return { name: d.suggestedFilename(), bytes: fs.readFileSync(await d.path()) };
  }

  for (const file of files) {
    const input = path.join(tmp, file.name);
    fs.writeFileSync(input, file.bytes);
    await page.evaluate((o) => window.mtxPage.setOptions(o), plain);
    await drop(file.bytes, file.name);
    for (const set of flagSets) {
      const o = { ...plain, ...set };
      if (file.damaged && set !== flagSets[0]) o.keep_going = true;
      await page.evaluate((o) => window.mtxPage.setOptions(o), o);
      const text = Buffer.from(await page.evaluate(() => window.mtxPage.text()), 'utf8');
      const expected = native(mtxdis, [...flagsOf(o), input]);
      highlighted.push({ name: `${file.name} ${flagsOf(o).join(' ')}`, text: text.toString('utf8') });
      const what = `${file.name} listed with ${flagsOf(o).join(' ') || 'no flags'}`;
      check(text.equals(expected.stdout), `${what}: the listing equals mtxdis's`, firstDifference(text, expected.stdout));
      const messages = (await page.evaluate(() => window.mtxPage.diagnostics()))
        .filter((d) => d.line === null).map((d) => d.message + '\n').join('');
      check(messages === expected.stderr, `${what}: the reader's diagnostics are mtxdis's`,
            `  page:   ${JSON.stringify(messages)}\n  native: ${JSON.stringify(expected.stderr)}`);
      if (file.damaged && !o.keep_going) {
        check(await page.isVisible('#keep-going'), `${what}: keep going is offered`);
      }
    }
    if (file.damaged) {
      // The offer lists it again with keep going: the fault comments appear.
      await page.evaluate((o) => window.mtxPage.setOptions(o), plain);
      await page.click('#keep-going');
      await page.waitForFunction(() => window.mtxPage.text().includes('# error at byte'));
      check(await page.isChecked('#opt-keep_going'), 'keep going, once chosen, shows as set');
    }
    const text = await download('#download-text');
    check(text.name === file.name.replace(/\.[^.]*$/, '.mtx'), `${file.name}: Download text is named after it`, text.name);
    check(text.bytes.equals(Buffer.from(await page.evaluate(() => window.mtxPage.text()), 'utf8')),
          `${file.name}: Download text gives the listing`);
    const midi = await download('#download-midi');
    check(midi.name === file.name.replace(/\.[^.]*$/, '.mid'), `${file.name}: Download MIDI is named after it`, midi.name);
    const expected = compileNative(text.bytes);
    check(expected.file && midi.bytes.equals(expected.file), `${file.name}: Download MIDI equals mtxasm's file of the listing`);
  }

  // Editing: one note's pitch changed by typing in the editor.
  await page.evaluate((o) => window.mtxPage.setOptions(o), plain);
  await drop(song, 'song.mid');
  const before = await page.evaluate(() => window.mtxPage.notes());
  const lines = (await page.evaluate(() => window.mtxPage.text())).split('\n');
  const onLine = lines.findIndex((l) => /^0 On ch=1 n=67 v=80$/.test(l));
  const offLine = lines.findIndex((l) => /^90 On ch=1 n=67 v=0$/.test(l));
  check(onLine > 0 && offLine > onLine, 'the example holds the note to edit');
  async function replaceOnLine(line, from, to) {
    await page.evaluate(([line, from, to]) => {
      const t = document.getElementById('text');
      let start = 0;
      const ls = t.value.split('\n');
      for (let i = 0; i < line; i++) start += ls[i].length + 1;
      const at = start + ls[line].indexOf(from);
      t.focus();
      t.setSelectionRange(at, at + from.length);
    }, [line, from, to]);
    await page.keyboard.type(to);
  }
  await replaceOnLine(onLine, 'n=67', 'n=60');
  await replaceOnLine(offLine, 'n=67', 'n=60');
  await page.waitForFunction(() => window.mtxPage.notes().some((n) => n.start === 0 && n.pitch === 60));
  const after = await page.evaluate(() => window.mtxPage.notes());
  const moved = after.find((n) => n.track === 1 && n.start === 0);
  check(moved && moved.pitch === 60 && moved.end === 90 && moved.channel === 0, 'the edited note has moved to pitch 60',
        JSON.stringify(moved));
  check(before.length === after.length && before.filter((n) => n.start !== 0).every((n, i) =>
    JSON.stringify(n) === JSON.stringify(after.filter((m) => m.start !== 0)[i])), 'the other notes stay as they were');
  const editedText = await page.evaluate(() => window.mtxPage.text());
  const edited = await download('#download-midi');
  const expectedEdit = compileNative(editedText);
  check(edited.name === 'song.mid', 'the edited file is named after the input', edited.name);
  check(expectedEdit.file && edited.bytes.equals(expectedEdit.file), 'the downloaded edit equals mtxasm\'s file of the edited text');
  check(Buffer.from(await page.evaluate(() => [...window.mtxPage.compiled()]))
    .equals(expectedEdit.file), 'compiled() equals mtxasm\'s file of the edited text');

  // An error: its mark stands in the gutter at its line, with its message.
  const broken = editedText.split('\n');
  broken.splice(4, 0, '0 Nonsense');
  broken.splice(6, 0, '0 On ch=1 n=300 v=80');
  const brokenText = broken.join('\n');
  await page.evaluate((s) => window.mtxPage.setText(s), brokenText);
  const diagnostics = await page.evaluate(() => window.mtxPage.diagnostics());
  const nativeBroken = compileNative(brokenText);
  check(diagnostics.map((d) => d.message + '\n').join('') === nativeBroken.stderr, 'the diagnostics are mtxasm\'s messages',
        `  page:   ${JSON.stringify(diagnostics)}\n  native: ${JSON.stringify(nativeBroken.stderr)}`);
  const first = diagnostics.find((d) => d.message.startsWith('5: '));
  check(first && first.line === 5, 'the error of line 5 stands at line 5', JSON.stringify(diagnostics));
  const compiledBroken = await page.evaluate(() => { const c = window.mtxPage.compiled(); return c && [...c]; });
  check(nativeBroken.file && compiledBroken && Buffer.from(compiledBroken).equals(nativeBroken.file),
        'compiled() of a text with errors equals the file mtxasm writes all the same');
  const mark = await page.evaluate(() => [...document.querySelectorAll('#gutter-lines .mark')].map((e) => e.textContent));
  check(mark.some((m) => /\b5$/.test(m)), 'the gutter marks line 5', JSON.stringify(mark));
  const listed = await page.evaluate(() => [...document.querySelectorAll('#diagnostics button')].map((b) => b.textContent));
  const at = listed.indexOf(first && first.message);
  check(at >= 0, 'the list shows the message', JSON.stringify(listed));
  if (at >= 0) {
    await page.click(`#diagnostics li:nth-child(${at + 1}) button`);
    const selected = await page.evaluate(() => {
      const t = document.getElementById('text');
      return t.value.slice(t.selectionStart, t.selectionEnd);
    });
    check(selected === broken[4], 'choosing the message selects its line', JSON.stringify(selected));
  }
  await page.screenshot({ path: path.join(outDir, 'mtx-web-error.png') });

  // MIDI text opens as the text it is, and compiles as mtxasm compiles it.
  const listing = native(mtxdis, ['-n', path.join(source, 'examples/song.mid')]).stdout;
  await drop(listing, 'song.mtx');
  check(Buffer.from(await page.evaluate(() => window.mtxPage.text()), 'utf8').equals(listing), 'a .mtx file opens as its text');
  check(Buffer.from(await page.evaluate(() => [...window.mtxPage.compiled()])).equals(compileNative(listing).file),
        'a .mtx file compiles as mtxasm compiles it');

  // A fatal error: mtxasm writes no file, compiled() is null.
  const fatal = 'MTrk\n0 On ch=1 n=60 v=80\n';
  await page.evaluate((s) => window.mtxPage.setText(s), fatal);
  const nativeFatal = compileNative(fatal);
  check(nativeFatal.file === null && await page.evaluate(() => window.mtxPage.compiled() === null),
        'a text mtxasm writes no file for compiles to null');

  // The picture: the example, one note chosen in the piano roll.
  await page.evaluate((o) => window.mtxPage.setOptions(o), { ...plain, note_names: true });
  await drop(song, 'song.mid');
  await page.focus('#roll');
  for (let i = 0; i < 5; i++) await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Enter');
  const chosen = await page.evaluate(() => {
    const t = document.getElementById('text');
    return t.value.slice(t.selectionStart, t.selectionEnd);
  });
  check(/ On ch=1 n=\S+ v=80$/.test(chosen), 'a note chosen in the piano roll selects its line', JSON.stringify(chosen));
  await page.screenshot({ path: path.join(outDir, 'mtx-web.png') });

  // A listing too large to edit: shown read-only in windows of lines, said
  // on the page, and still whole in text() and the download.
  const big = path.join(tmp, 'big.mid');
  const made = spawnSync('/usr/bin/python3', [path.join(source, 'bench/gen_smf.py'), 'mixed', big, '1']);
  if (made.status !== 0) {
    console.log('(no /usr/bin/python3 to make a large file: the read-only window is not checked)');
  } else {
    const bigBytes = fs.readFileSync(big);
    await page.evaluate((o) => window.mtxPage.setOptions(o), plain);
    await drop(bigBytes, 'big.mid');
    const bigText = Buffer.from(await page.evaluate(() => window.mtxPage.text()), 'utf8');
    check(bigText.equals(native(mtxdis, [big]).stdout), 'a large file lists as mtxdis lists it');
    check(await page.evaluate(() => document.getElementById('text').readOnly), 'a large listing is read-only');
    check(/read-only/.test(await page.textContent('#notice')), 'the page says the editor is read-only');
    await page.fill('#goto-line', '100000');
    await page.press('#goto-line', 'Enter');
    const shown = await page.evaluate(() => {
      const t = document.getElementById('text');
      return t.value.slice(t.selectionStart, t.selectionEnd);
    });
    check(shown === bigText.toString('utf8').split('\n')[99999], 'Go to line shows a line far in', JSON.stringify(shown));
    const bigMidi = await download('#download-midi');
    check(bigMidi.bytes.equals(compileNative(bigText).file), 'a large listing downloads as mtxasm compiles it');
  }

  // The colours: each character's class is the TextMate grammar's scope, on
  // the listings above, on listings of strings, data and a folded text, and
  // on the tokenizer test's hand-written sample.
  const checker = path.join(source, 'web/highlight_check.py');
  const sample = spawnSync('/usr/bin/python3', [checker, '--sample']);
  if (sample.status !== 0) {
    console.log('(no /usr/bin/python3: the colours are not checked against the grammar)');
  } else {
    const textsSource = ['MFile 1 2 96', 'MTrk', '0 Meta SeqName "Gr\xc3\xbc\xc3\x9fe"', '0 SysEx f0 41 10 42 f7',
      '10 Meta Text "a long text that folds, after a string"', '20 Meta 0x09 "nine"', '30 SeqSpec 00 01',
      '30 Meta 0x21 00', '40 Tempo 400000', 'TrkEnd', 'MTrk', '0 On ch=1 n=60 v=64', '96 On ch=1 n=60 v=0',
      'TrkEnd', ''].join('\n');
    const textsFile = compileNative(textsSource).file;
    fs.writeFileSync(path.join(tmp, 'texts.mid'), textsFile);
    for (const flags of [[], ['-su', '-f30'], ['-bnv', '-f20', '-m']])
      highlighted.push({ name: `texts.mid ${flags.join(' ')}`, text: native(mtxdis, [...flags, path.join(tmp, 'texts.mid')]).stdout.toString('utf8') });
    highlighted.push({ name: 'sample', text: sample.stdout.toString('utf8') });
    const painted = [];
    for (const h of highlighted) {
      painted.push({ name: h.name, ...await page.evaluate((text) => {
        const lines = text.split('\n');
        if (lines[lines.length - 1] === '') lines.pop();
        const el = document.createElement('div'), classes = [];
        let state = 'code';
        for (const line of lines) {
          const r = highlightLine(line, state);
          state = r[1];
          el.innerHTML = r[0];
          const cls = [];
          const walk = (node, c) => {
            for (const k of node.childNodes) {
              if (k.nodeType === 3) for (const _ of k.data) cls.push(c);
              else walk(k, k.className.replace(/^t-/, ''));
            }
          };
          walk(el, '');
          classes.push(cls);
        }
        return { lines, classes };
      }, h.text) });
    }
    const verdict = spawnSync('/usr/bin/python3', [checker, path.join(source, 'editors/textmate/mtx.tmLanguage.json')],
                              { input: JSON.stringify(painted) });
    check(verdict.status === 0, 'the colours are the TextMate grammar\'s scopes', verdict.stdout.toString() + verdict.stderr.toString());
  }

  check(requests.length === 0, 'no http(s) or WebSocket request', requests.join('\n'));
  check(errors.length === 0, 'no error in the page', errors.join('\n'));
  // The page's policy forbids connections: a fetch is refused before any request.
  const refused = await page.evaluate(() => fetch('http://127.0.0.1:9/').then(() => false, () => true));
  check(refused && requests.length === 0, 'the page may not connect anywhere', requests.join('\n'));
} catch (e) {
  failed++;
  console.log(`FAIL: ${e.stack || e}`);
} finally {
  await browser.close();
}
console.log(`web: ${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
