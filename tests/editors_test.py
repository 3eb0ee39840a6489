"""Checks the editor grammars against MIDI text: the TextMate grammar through a
small TextMate-style tokenizer on Python's re, the Vim syntax through vim itself
(when installed). Usage: editors_test.py GRAMMAR VIMDIR LISTING... ; each
LISTING file is checked token by token, plus a hand-written sample below."""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

# Category -> (TextMate scope prefix, Vim syntax groups).
CATEGORIES = {
    "time": ("constant.numeric.time", {"mtxTime"}),
    "keyword": ("keyword.", {"mtxStructure", "mtxStatement", "mtxType"}),
    "argument": ("keyword.other.argument", {"mtxArgument"}),
    "note": ("constant.other.note", {"mtxNote"}),
    "number": ("constant.numeric.", {"mtxNumber"}),
    "string": ("string.quoted.double", {"mtxString"}),
    "escape": ("constant.character.escape", {"mtxEscape"}),
    "data": ("constant.numeric.data", {"mtxHexByte"}),
    "comment": ("comment.line", {"mtxComment"}),
    "continuation": ("punctuation.separator.continuation", {"mtxContinuation"}),
}

# Hand-written text with what the mtxdis listings never show: comments, data
# carried over lines, escapes, dollar numerals. Rows: (line, text, category).
SAMPLE = r'''# a comment line
MFile 0 1 0x60
MTrk
0:0:0 On ch=1 n=C#5 v=$H8
1/2/3 Off ch=1 note=Bb4 vol=0 
96 Meta Text "a \"q\" \x41\
	more"
100 SysEx f0 41 10 # comment inside data
	42 f7
200 Arb f7 \
	0a
300 Meta 0x21 00
TrkEnd
'''.splitlines()
SAMPLE_EXPECT = [
    (1, "# a comment", "comment"),
    (2, "MFile", "keyword"), (2, "0x60", "number"),
    (3, "MTrk", "keyword"),
    (4, "0:0:0", "time"), (4, "ch=", "argument"), (4, "C#5", "note"), (4, "$H8", "number"),
    (5, "1/2/3", "time"), (5, "note=", "argument"), (5, "Bb4", "note"), (5, "vol=", "argument"),
    (6, "Text", "keyword"), (6, '"a', "string"), (6, '\\"', "escape"), (6, "\\x41", "escape"),
    (7, "more", "string"),
    (8, "SysEx", "keyword"), (8, "f0", "data"), (8, "# comment", "comment"),
    (9, "42", "data"), (9, "f7", "data"),
    (10, "Arb", "keyword"), (10, "\\", "continuation"), (11, "0a", "data"),
    (12, "0x21", "number"), (12, "00", "data"),
    (13, "TrkEnd", "keyword"),
]

# SAME KEYWORDS: the scanner's keyword tables (compiler/scanner.cpp, smf/channel_keywords.h), the words.
KEYWORDS = {k.lower() for k in """MFile MTrk TrkEnd On Off PoPr PolyPr Par Param PrCh ProgCh
    ChPr ChanPr Pb SysEx Arb Meta SeqNr Text Copyright SeqName TrkName InstrName Lyric
    Marker Cue Tempo SMPTE TimeSig KeySig SeqSpec minor major""".split()}
NOTE = re.compile(r"(?i)[a-g][#+b-]?[0-9]+$")


def listing_expectations(lines):
    """Categories of the tokens of mtxdis output: one statement a line, data
    and strings folded with a backslash before the line end; with -s a
    comment ends the statement's line or stands alone on the line before."""
    rows = []
    data = in_string = False  # carried over a fold
    for n, line in enumerate(lines, 1):
        start = 0
        if not in_string and not data and line.startswith('# '):
            rows.append((n, line, "comment", 0))
            continue
        if in_string:
            m = re.match(r'\t((?:[^"\\]|\\.)*)("|\\$)', line)
            rows.append((n, m.group(1), "string", 1))
            in_string, start = m.group(2) != '"', m.end()
            if in_string:
                continue
        carried, words = data, 0
        for m in re.finditer(r'"(?:[^"\\]|\\.)*("|\\$)|\S+', line[start:]):
            tok, col = m.group(), start + m.start()
            if tok == "#" and not data:
                rows.append((n, line[col:], "comment", col))
                break
            if tok.startswith('"'):
                rows.append((n, tok, "string", col + 1))
                in_string = not tok.endswith('"') or len(tok) == 1
                data = False  # string data are no hex data
            elif col == 0 and not carried and re.match(r"-?\d+([:/]-?\d+[:/]-?\d+)?$", tok):
                rows.append((n, tok, "time", col))
            elif data:
                byte = tok.rstrip("\\")
                if byte:
                    rows.append((n, byte, "data", col))
                if tok.endswith("\\"):
                    rows.append((n, "\\", "continuation", col + len(byte)))
            elif tok.lower() in KEYWORDS:
                rows.append((n, tok, "keyword", col))
            elif "=" in tok:
                name, value = tok.split("=", 1)
                rows.append((n, name + "=", "argument", col))
                rows.append((n, value, "note" if NOTE.match(value) else "number", col + len(name) + 1))
            else:
                for part in re.finditer(r"[^/]+", tok):  # TimeSig 4/4
                    rows.append((n, part.group(), "number", col + part.start()))
            # Data follow SysEx, Arb, SeqSpec, and the type word or number after Meta.
            if tok.lower() in ("sysex", "arb", "seqspec") or (
                    words == 2 and line.split()[1].lower() == "meta" and tok.lower() != "trkend"):
                data = True
            words += 1
        data = data and line.endswith("\\") and not in_string
    return rows


def sample_expectations():
    rows = []
    for n, text, cat in SAMPLE_EXPECT:
        col = SAMPLE[n - 1].rfind(text)
        assert col >= 0, (n, text)
        rows.append((n, text, cat, col + (1 if text.startswith('"') else 0)))
    return rows


class Grammar:
    """The part of TextMate's rules the grammar uses: match, begin/end,
    captures (with patterns), include, nested patterns, earliest match wins."""

    def __init__(self, path):
        with open(path) as f:
            self.g = json.load(f)
        self.cache = {}

    def rx(self, pattern):
        if pattern not in self.cache:
            self.cache[pattern] = re.compile(pattern)
        return self.cache[pattern]

    def expand(self, patterns):
        out = []
        for p in patterns:
            if "include" in p:
                out += self.expand([self.g["repository"][p["include"][1:]]])
            elif "match" in p or "begin" in p:
                out.append(p)
            else:
                out += self.expand(p["patterns"])
        return out

    def paint(self, scopes, start, end, stack, name):
        for i in range(start, end):
            scopes[i] = stack + ([name] if name else [])

    def captures(self, text, m, caps, scopes, stack):
        for k, c in (caps or {}).items():
            s, e = m.span(int(k))
            if s < 0:
                continue
            if "name" in c:
                self.paint(scopes, s, e, stack, c["name"])
            if "patterns" in c:
                self.run_line(text, scopes, [(None, c["patterns"])], s, e, stack)

    def run_line(self, text, scopes, stack_rules, pos, stop, base):
        """Tokenizes text[pos:stop] with the rule stack, which it updates."""
        while True:
            rule = stack_rules[-1][0]
            names = base + [r["name"] for r, _ in stack_rules if r and r.get("name")]
            best = None
            if rule is not None:
                m = self.rx(rule["end"]).search(text, pos, stop)
                if m:
                    best = (m.start(), 0, "end", rule, m)
            for i, p in enumerate(self.expand(stack_rules[-1][1])):
                m = self.rx(p.get("match") or p["begin"]).search(text, pos, stop)
                if m and (best is None or (m.start(), 1 + i) < best[:2]):
                    best = (m.start(), 1 + i, "begin" if "begin" in p else "match", p, m)
            if best is None:
                self.paint(scopes, pos, stop, names, None)
                return
            _, _, kind, p, m = best
            self.paint(scopes, pos, m.start(), names, None)
            if kind == "match":
                self.paint(scopes, m.start(), m.end(), names, p.get("name"))
                self.captures(text, m, p.get("captures"), scopes, names + ([p["name"]] if p.get("name") else []))
            elif kind == "begin":
                self.paint(scopes, m.start(), m.end(), names, p.get("name"))
                self.captures(text, m, p.get("beginCaptures"), scopes, names + ([p["name"]] if p.get("name") else []))
                stack_rules.append((p, p.get("patterns", [])))
            else:
                self.paint(scopes, m.start(), m.end(), names, None)
                stack_rules.pop()
            # An empty match must not stall: only popping a region may stay put.
            pos = m.end() if m.end() > m.start() or kind == "end" else m.end() + 1
            if pos > stop:
                return

    def tokenize(self, lines):
        stack = [(None, self.g["patterns"])]
        result = []
        for text in lines:
            scopes = [[] for _ in text]
            # Region names cover the text between begin and end.
            self.run_line(text, scopes, stack, 0, len(text), [])
            result.append(scopes)
        return result


def textmate_failures(grammar, lines, rows):
    scopes = grammar.tokenize(lines)
    bad = []
    for n, tok, cat, col in rows:
        have = scopes[n - 1][col] if col < len(scopes[n - 1]) else []
        if not any(s.startswith(CATEGORIES[cat][0]) for s in have):
            bad.append(f"textmate line {n} {tok!r} col {col}: want {cat}, got {have}")
    return bad


def vim_failures(vimdir, path, rows):
    vim = shutil.which("vim")
    if not vim:
        return []
    out = path + ".syn"
    queries = " ".join(f"[{n},{col + 1}]," for n, _, _, col in rows)
    script = f"""set nocompatible
let &rtp = '{vimdir},' . &rtp
filetype plugin on
syntax on
edit {path}
let r = []
for q in [{queries}]
  call add(r, synIDattr(synID(q[0], q[1], 1), 'name'))
endfor
call add(r, &filetype)
call writefile(r, '{out}')
qall!
"""
    spath = path + ".vim"
    with open(spath, "w") as f:
        f.write(script)
    subprocess.run([vim, "-Es", "-N", "-u", "NONE", "-i", "NONE", "-S", spath],
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, timeout=60)
    with open(out) as f:
        names = f.read().splitlines()
    bad = [] if names[-1] == "mtx" else [f"vim filetype of {path}: {names[-1]!r}"]
    for (n, tok, cat, col), name in zip(rows, names):
        if name not in CATEGORIES[cat][1]:
            bad.append(f"vim line {n} {tok!r} col {col}: want {cat}, got {name!r}")
    return bad


def main():
    grammar_path, vimdir, listings = sys.argv[1], sys.argv[2], sys.argv[3:]
    grammar = Grammar(grammar_path)
    bad = []
    with tempfile.TemporaryDirectory() as tmp:
        cases = [("sample", SAMPLE, sample_expectations())]
        for path in listings:
            with open(path) as f:
                lines = f.read().splitlines()
            cases.append((os.path.basename(path), lines, listing_expectations(lines)))
        for name, lines, rows in cases:
            path = os.path.join(tmp, name + ".mtx")
            with open(path, "w") as f:
                f.write("\n".join(lines) + "\n")
            bad += textmate_failures(grammar, lines, rows)
            bad += vim_failures(vimdir, path, rows)
            print(f"{name}: {len(rows)} tokens checked")
    for b in bad:
        print(b)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
