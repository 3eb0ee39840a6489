#!/usr/bin/env bash
# Manual pages: they format without a warning, man renders them, they name
# every flag, keyword and diagnostic that the sources define, and their
# examples are what the programs print and accept. Arguments: mtxdis mtxasm.
# Exit 77 when groff is missing.
set -u
mtxdis=$1 mtxasm=$2
src=$(cd "$(dirname "$0")/.." && pwd)
command -v groff > /dev/null || { echo "skipped: groff not found"; exit 77; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0
complain() { echo "$*"; fail=1; }

for page in mtxdis.1 mtxasm.1 mtxtext.5 mtxbatch.1 mtxdis-textconv.1; do
  warnings=$(groff -man -ww -z "$src/docs/$page" 2>&1)
  [ -z "$warnings" ] || complain "$page: groff warns: $warnings"
  # One paragraph a line (no breaks, no hyphens), runs of blanks squeezed.
  groff -man -Tascii -rLL=4000n -P-c -P-b -P-o -P-u "$src/docs/$page" 2> /dev/null |
    tr -s ' ' > "$tmp/$page.txt"
  if command -v man > /dev/null; then
    MANWIDTH=80 man -l "$src/docs/$page" > "$tmp/$page.man" 2> "$tmp/$page.err" &&
      [ -s "$tmp/$page.man" ] && [ ! -s "$tmp/$page.err" ] ||
      complain "$page: man -l fails: $(cat "$tmp/$page.err")"
  fi
done

# has PAGE TEXT...: each TEXT occurs in the page; texts made of letters only
# must occur as whole words (On, not Once).
has() {
  local page=$1 text
  shift
  for text; do
    if [[ $text =~ ^[A-Za-z]+$ ]]; then
      grep -qw -- "$text" "$tmp/$page.txt" || complain "$page does not mention $text"
    else
      grep -qF -- "$text" "$tmp/$page.txt" || complain "$page does not mention $text"
    fi
  done
}

# Flags: the pages list every letter of the programs' flag tables (printed by
# tests/flag_tables, built beside the programs).
tables=$(dirname "$mtxdis")/flag_tables
for program in mtxdis mtxasm; do
  letters=$("$tables" | sed -n "s/^$program //p" | tr -d ' ')
  [ "${#letters}" -ge 2 ] || complain "no flag letters of $program from $tables"
  for ((i = 0; i < ${#letters}; i++)); do has $program.1 "-${letters:i:1}"; done
done

# Keywords (SAME KEYWORDS): the scanner's table must hold exactly these
# spellings, and the format page must show each of them.
keywords="MFile MTrk TrkEnd On Off PoPr PolyPr Par Param PrCh ProgCh ChPr ChanPr Pb SysEx
  Arb Meta SeqNr Text Copyright SeqName TrkName InstrName Lyric Marker Cue Tempo SMPTE
  TimeSig KeySig SeqSpec minor major ch= n= note= v= val= vol= c= con= p= prog="
table=$(sed -n '/keywords\[\] = {/,/^};/p' "$src/compiler/scanner.cpp" | grep -o '{"[^"]*"' | cut -c3- | tr -d '"')
# The channel keywords' table: per row the two forms of the keyword, then
# the labels of the arguments, which the text writes with '='.
channel=$(awk '/channel_keywords\[\] = \{/,/^};/ {
    n = 0; s = $0
    while (match(s, /"[^"]*"/)) {
      w = substr(s, RSTART + 1, RLENGTH - 2); s = substr(s, RSTART + RLENGTH)
      if (n++ < 2) print w; else if (w != "") print w "="
    }
  }' "$src/smf/channel_keywords.h" | sort -u)
label=$(sed -n 's/.*channel_label = "\([^"]*\)".*/\1=/p' "$src/smf/channel_keywords.h")
table="$table $channel $label"
diff <(printf '%s\n' $keywords | sort) <(printf '%s\n' $table | sort) > "$tmp/keywords.diff" ||
  complain "the scanner's keyword table differs from the documented keywords:
$(cat "$tmp/keywords.diff")"
has mtxtext.5 $keywords

# Diagnostics: every message text in the compiler's sources is in mtxasm.1,
# every error of the reader in mtxdis.1.
grep -ohE '(line_error|abandon_statement|plain_error|message|fatal|read_int_value|read_7bit_value)\("([^"\\]|\\.)*"' \
  "$src"/compiler/*.cpp | sed 's/^[a-z_0-9]*("//; s/"$//; s/\\\\/\\/g' | sort -u > "$tmp/asm.msgs"
grep -ohE '"[^"]* must be between [^"]*"' "$src"/compiler/*.cpp | tr -d '"' >> "$tmp/asm.msgs"
[ "$(wc -l < "$tmp/asm.msgs")" -gt 20 ] || complain "too few compiler messages found: $(cat "$tmp/asm.msgs")"
while IFS= read -r msg; do has mtxasm.1 "$msg"; done < "$tmp/asm.msgs"
has mtxasm.1 "error: MIDI channel greater than 16" "Integer expected for" "Wrong value ("
grep -ohE 'mf_fail\(r, "[^"]*"' "$src/smf/reader.cpp" | sed 's/^mf_fail(r, "//; s/"$//' |
  grep -v 'called without' | sort -u > "$tmp/dis.msgs"
while IFS= read -r msg; do has mtxdis.1 "Error: $msg"; done < "$tmp/dis.msgs"
has mtxdis.1 "Error: expecting MThd" "Error: expecting MTrk" "Error: unexpected byte: 0x" \
  "Error: Garbage at end" "Error: Can't open output file" "Error: Output file error" \
  "Error: Input file error" "Can't deal with format" "no such flag" "for more information."
# mtxdis's own texts (cli/mtxdis.cpp), each printed as "Error: <text>".
grep -ohE '_text\[\] = "[^"]*"' "$src/cli/mtxdis.cpp" | sed 's/^[a-z_]*\[\] = "//; s/"$//' > "$tmp/dis_own.msgs"
[ "$(wc -l < "$tmp/dis_own.msgs")" -ge 2 ] || complain "too few mtxdis messages found: $(cat "$tmp/dis_own.msgs")"
while IFS= read -r msg; do has mtxdis.1 "Error: $msg"; done < "$tmp/dis_own.msgs"
has mtxasm.1 "for more information." " at line "
has mtxdis.1 "wrong track count in header" "# error at byte" "track ended here" "bytes skipped to the next MTrk" \
  "bytes ignored" "bytes dropped" "read with running status" "sysex closed with f7" \
  "data byte clamped to 127" "header ended here" "announced tracks found" "MFile counts the tracks listed" \
  "listed as raw bytes" "sysex without its final f7" "Delta time too large" "Track time too large" \
  "time held at 2147483647" "Track count must be between 0 and 65535"

# mtxbatch.1 names every long option of the option table, every status and
# every message of mtxbatch's own.
opts=$(grep -oE '\{"--[a-z0-9-]+"' "$src/batch/options.cpp" | tr -d '{"')
[ "$(echo "$opts" | wc -w)" -ge 10 ] || complain "too few mtxbatch options found: $opts"
has mtxbatch.1 $opts -j ok error crashed timeout memory skipped '\udc' surrogateescape
grep -ohE '"mtxbatch: [a-z][^":%\\]*' "$src"/batch/*.cpp | sed "s/^\"mtxbatch: //; s/ *'*\$//" |
  sort -u > "$tmp/batch.msgs"
[ "$(wc -l < "$tmp/batch.msgs")" -ge 5 ] || complain "too few mtxbatch messages found: $(cat "$tmp/batch.msgs")"
while IFS= read -r msg; do has mtxbatch.1 "$msg"; done < "$tmp/batch.msgs"

# The shared command-line and output messages: all in mtxasm.1, all but the
# terminal refusal (mtxasm's alone) in mtxdis.1. Both pages say what the exit
# statuses mean and which files the programs use.
# (Texts named in cli/streams.h are taken from their definitions there.)
{ grep -ohE 'mf_report_error\("[^"]*"' "$src"/cli/*.cpp | sed 's/^[a-z_]*("//; s/"$//'
  grep -ohE '_text\[\] = "[^"]*"' "$src/cli/streams.h" | sed 's/^[a-z_]*\[\] = "//; s/"$//'
} | sort -u > "$tmp/shared.msgs"
[ "$(wc -l < "$tmp/shared.msgs")" -ge 3 ] || complain "too few shared messages found: $(cat "$tmp/shared.msgs")"
while IFS= read -r msg; do
  has mtxasm.1 "$msg"
  [ "$msg" = "MIDI output not written to a terminal" ] || has mtxdis.1 "$msg"
done < "$tmp/shared.msgs"
for page in mtxdis.1 mtxasm.1; do
  has $page "Output file error" "--help" "--version" "/dev/null"
  for section in "EXIT STATUS" FILES; do
    grep -Eq "^\.SH \"?$section\"?\$" "$src/docs/$page" || complain "$page has no $section section"
  done
done
has mtxasm.1 ".mtxasm-XXXXXX" SIGTERM "0666"

# docs/HACKING.md: every file it names exists, and every tag of its table
# marks at least two files.
hacking=$src/docs/HACKING.md
for path in $(grep -oE '`[a-z_.]+/[a-zA-Z_./0-9-]+`' "$hacking" | tr -d '`' | sort -u); do
  [ -e "$src/$path" ] || complain "HACKING.md names $path, which does not exist"
done
tags=$(grep -oE '^\| `[A-Z][A-Z ]+`' "$hacking" | sed 's/^| `//; s/`$//')
[ "$(echo "$tags" | wc -l)" -ge 3 ] || complain "HACKING.md: too few tags found: $tags"
while IFS= read -r tag; do
  n=$(grep -rlF --exclude-dir=.git --exclude-dir='build*' --exclude-dir=corpus --exclude=HACKING.md \
    -- "$tag" "$src" | wc -l)
  [ "$n" -ge 2 ] || complain "HACKING.md: the tag $tag marks $n files"
done <<< "$tags"

# examples PAGE SECTION: the .EX blocks of that section, one file each
# (PAGE.WORDn.ex, WORD the section's first word), with
# the roff escapes undone.
examples() {
  awk -v section="$2" -v dir="$tmp" -v page="$1" -v tag="${2%% *}" '
    /^\.SH / { on = ($0 == ".SH " section) }
    on && /^\.EX/ { n++; file = dir "/" page "." tag n ".ex"; printf "" > file; ex = 1; next }
    /^\.EE/ { ex = 0 }
    ex { gsub(/\\e/, "\\"); gsub(/\\-/, "-"); gsub(/\\\(dq/, "\""); gsub(/\\&/, ""); print >> file }
  ' "$src/docs/$1"
}

# The listing shown in mtxdis.1 is what mtxdis prints (up to its "...").
examples mtxdis.1 OUTPUT
shown=$(grep -v '^\.\.\.$' "$tmp/mtxdis.1.OUTPUT1.ex")
printed=$("$mtxdis" "$src/examples/song.mid" | head -n "$(printf '%s\n' "$shown" | wc -l)")
[ "$shown" = "$printed" ] || complain "mtxdis.1 OUTPUT differs from the listing of examples/song.mid:
$(diff <(echo "$shown") <(echo "$printed"))"

# Every example of mtxtext.5 compiles without a diagnostic (fragments inside a
# one-track file), and the complete one lists back into itself.
examples mtxtext.5 EXAMPLES
examples mtxtext.5 "LEXICAL CONVENTIONS"
count=0
for ex in "$tmp"/mtxtext.5.*.ex; do
  if grep -q '^MFile' "$ex"; then cp "$ex" "$tmp/in.mtx"
  else { echo "MFile 0 1 96"; echo MTrk; cat "$ex"; echo TrkEnd; } > "$tmp/in.mtx"; fi
  "$mtxasm" "$tmp/in.mtx" "$tmp/out.mid" > "$tmp/asm.out" 2>&1 && [ ! -s "$tmp/asm.out" ] ||
    complain "example $(basename "$ex") does not compile cleanly: $(cat "$tmp/asm.out")"
  "$mtxdis" "$tmp/out.mid" > "$tmp/1.lst" && "$mtxasm" "$tmp/1.lst" "$tmp/again.mid" &&
    "$mtxdis" "$tmp/again.mid" | cmp -s - "$tmp/1.lst" || complain "example $(basename "$ex") does not list back"
  count=$((count + 1))
done
[ "$count" -ge 2 ] || complain "mtxtext.5: examples not found"
echo "docs: 5 pages, $(wc -l < "$tmp/asm.msgs") + $(wc -l < "$tmp/dis.msgs") messages, $count examples checked"
exit $fail
