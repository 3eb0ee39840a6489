// mtxasm from the command line: for each case the arguments, the text, and
// the whole result (SMF bytes as hex, standard error, exit status). Also the
// library's call (mtx::compile) that the fuzzers run many times in one process.
#include <gtest/gtest.h>
#include <dirent.h>
#include <unistd.h>

#include <algorithm>

#include <cstdio>
#include <string>
#include <vector>

#include "compiler/run.h"
#include "mtx/mtx.h"
#include "support.h"

namespace {

// Hexdump text without its blanks.
std::string squeeze(const std::string& dump) {
  std::string hex;
  for (const char c : dump)
    if (c != ' ') hex += c;
  return hex;
}

// One format-0 track at division 96: the text around the body lines, and the
// SMF around the body's events, closed by an end of track unless they end
// with one.
std::string one_track_text(const std::string& lines) { return "MFile 0 1 96\nMTrk\n" + lines + "TrkEnd\n"; }
std::string one_track_smf(const std::string& events) {
  std::string body = hex(events);
  if (!body.ends_with(hex("ff2f00"))) body += hex("00ff2f00");
  return to_hex(mthd("0000 0001 0060") + track_bytes(body));
}

// ---- Statements: each row is a track body and the events it compiles to.

struct statement_case {
  const char* lines;
  const char* events;  // hexdump of the track's events, end of track left out
};
const statement_case statement_cases[] = {
    // Channel messages; the keyword's code is the status.
    {"0 On ch=1 n=60 v=64\n", "00 90 3c 40"},
    {"0 Off ch=16 n=c4 v=0\n", "00 8f 30 00"},
    {"0 PoPr ch=2 n=C#4 v=5\n0 PolyPr ch=2 n=Bb3 v=6\n", "00 a1 31 05  00 a1 2e 06"},
    {"0 on CH=1 N=b-1 V=1\n0 On ch=1 note=e+2 val=2\n0 On ch=1 n=g10 vol=3\n",
     "00 90 16 01  00 90 1d 02  00 90 7f 03"},
    {"0 Par ch=10 c=7 v=100\n0 Param ch=10 con=1 v=0\n", "00 b9 07 64  00 b9 01 00"},
    {"0 PrCh ch=1 p=35\n0 ProgCh ch=3 prog=0\n", "00 c0 23  00 c2 00"},
    {"0 ChPr ch=1 v=9\n0 ChanPr ch=1 v=127\n", "00 d0 09  00 d0 7f"},
    {"0 Pb ch=1 v=8192\n0 Pb ch=1 v=16383\n0 Pb ch=1 v=0\n", "00 e0 00 40  00 e0 7f 7f  00 e0 00 00"},
    // Times: deltas from the last event written; measure:beat:tick under 4/4 at 96.
    {"96 On ch=1 n=1 v=1\n200 On ch=1 n=2 v=2\n200 On ch=1 n=3 v=3\n",
     "60 90 01 01  68 90 02 02  00 90 03 03"},
    {"0:3:95 On ch=1 n=1 v=1\n1:0:0 On ch=1 n=2 v=2\n1/2:3 On ch=1 n=3 v=3\n",
     "82 7f 90 01 01  01 90 02 02  81 43 90 03 03"},
    // A 3/4 signature at 3:0:0 (tick 1152): 4:0:0 is 1440, 3:2:0 is 1344.
    {"3:0:0 TimeSig 3/4 24 8\n3:2:0 On ch=1 n=1 v=1\n4:0:0 On ch=1 n=2 v=2\n",
     "89 00 ff 58 04 03 02 18 08  81 40 90 01 01  60 90 02 02"},
    // Data: hex bytes, strings and their escapes.
    {"0 SysEx f0 43 12 00 f7\n", "00 f0 04 43 12 00 f7"},
    {"0 SysEx f0411042\\\n\t12 f7\n", "00 f0 05 41 10 42 12 f7"},
    {"0 SysEx f0 41 # comment\n10 f7\n", "00 f0 03 41 10 f7"},
    {"0 Arb f7 01 02\n", "00 f7 02 01 02"},
    {"0 SysEx \"\\xf0A\\xF7\"\n", "00 f0 02 41 f7"},
    {"0 Meta Text \"a\\x41\\n\"\n", "00 ff 01 03 61 41 0a"},
    {"0 Meta Text \"\\0\\t\\r\\\\\\\"\\q\"\n", "00 ff 01 06 00 09 0d 5c 22 71"},
    {"0 Meta Text \"\\x4g\\x4\"\n", "00 ff 01 02 04 04"},       // one digit; two characters go
    {"0 Meta Text \"\\x4\\\\\"\n", "00 ff 01 01 04"},            // the leftover backslash adds nothing
    {"0 Meta Text \"ab\\\n    cd\\\n\"\n", "00 ff 01 04 61 62 63 64"},  // folded lines
    {"0 Meta Text \"\"\n", "00 ff 01 00"},
    {"0 Meta Text \"x\"\n0 Meta Copyright \"x\"\n0 Meta SeqName \"x\"\n0 Meta TrkName \"x\"\n"
     "0 Meta InstrName \"x\"\n0 Meta Lyric \"x\"\n0 Meta Marker \"x\"\n0 Meta Cue \"x\"\n",
     "00 ff 01 01 78  00 ff 02 01 78  00 ff 03 01 78  00 ff 03 01 78"
     "00 ff 04 01 78  00 ff 05 01 78  00 ff 06 01 78  00 ff 07 01 78"},
    {"0 Meta 0x09 \"x\"\n0 Meta 127 01 02\n", "00 ff 09 01 78  00 ff 7f 02 01 02"},
    {"5 Meta TrkEnd\n", "05 ff 2f 00"},
    {"0 SeqSpec 00 00 41\n", "00 ff 7f 03 00 00 41"},
    // The forms the lister prints: type 8 as Unrec, events with no data as the keyword alone.
    {"0 Meta Unrec \"x\"\n0 meta UNREC \"\"\n", "00 ff 08 01 78  00 ff 08 00"},
    {"0 SeqSpec\n0 Meta 0x21\n0 Meta 96\n", "00 ff 7f 00  00 ff 21 00  00 ff 60 00"},
    // Fixed meta events.
    {"0 SeqNr v=258\n0 SeqNr 258\n0 SeqNr 65535\n", "00 ff 00 02 01 02  00 ff 00 02 01 02  00 ff 00 02 ff ff"},
    {"0 Tempo 500000\n0 Tempo 16777215\n0 Tempo 0\n", "00 ff 51 03 07 a1 20  00 ff 51 03 ff ff ff  00 ff 51 03 00 00 00"},
    {"0 SMPTE 96 0 0 0 0\n", "00 ff 54 05 60 00 00 00 00"},
    {"0 SMPTE -31 1 2 3 -128\n", "00 ff 54 05 e1 01 02 03 80"},  // bytes of 128 and up
    {"0 TimeSig 3/4 24 8\n0 TimeSig 6:8 24 8\n", "00 ff 58 04 03 02 18 08  00 ff 58 04 06 03 18 08"},
    {"0 TimeSig 4/4 -95 -79\n", "00 ff 58 04 04 02 a1 b1"},
    // Denominators up to 2^14, as listed; the meter takes them as written:
    // /128 at division 96 gives 3 ticks a beat, /16384 none, which keeps 4/4.
    {"0 TimeSig 2/128 24 8\n1:0:0 On ch=1 n=1 v=1\n", "00 ff 58 04 02 07 18 08  06 90 01 01"},
    {"0 TimeSig 2/16384 24 8\n1:0:0 On ch=1 n=1 v=1\n", "00 ff 58 04 02 0e 18 08  83 00 90 01 01"},
    {"0 KeySig -3 minor\n0 KeySig 2 MAJOR\n0 KeySig 249 major\n",
     "00 ff 59 02 fd 01  00 ff 59 02 02 00  00 ff 59 02 f9 00"},
    // Blank and comment lines change nothing; a comment after a statement
    // ends its line.
    {"\n# note\n\n96 On ch=1 n=1 v=1\n", "60 90 01 01"},
    {"0 On ch=1 n=1 v=1 # c\n96 On ch=1 n=2 v=2\n96 Tempo 500000   # 120 a minute\n96 On ch=1 n=3 v=3\n",
     "00 90 01 01  60 90 02 02  00 ff 51 03 07 a1 20  00 90 03 03"},
    {"0 Meta Text \"a\" # c\n0 On ch=1 n=1 v=1\n", "00 ff 01 01 61  00 90 01 01"},
};

TEST(Compiler, Statements) {
  for (const auto& c : statement_cases) {
    SCOPED_TRACE(c.lines);
    const run_result r = run_program(MTXASM_PATH, {}, one_track_text(c.lines));
    EXPECT_EQ(to_hex(r.out), one_track_smf(c.events));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
}

// ---- Faults inside a track: diagnostics, what is still written, status.

struct fault_case {
  const char* lines;   // track body, from line 3
  const char* events;  // what is written
  const char* err;
};
const fault_case fault_cases[] = {
    // Values out of range are reported with their line; a channel message's
    // data bytes keep the low 7 bits, meta data the low 8.
    {"0 On ch=1 n=200 v=64\n", "00 90 48 40", "Error: Note must be between 0 and 127 at line 3\n"},
    {"0 On ch=1 n=b10 v=128\n", "00 90 03 00",
     "Error: Note must be between 0 and 127 at line 3\nError: Value must be between 0 and 127 at line 3\n"},
    {"0 Par ch=1 c=128 v=0\n0 PrCh ch=1 p=-1\n", "00 b0 00 00  00 c0 7f",
     "Error: Controller must be between 0 and 127 at line 3\n"
     "Error: Program number must be between 0 and 127 at line 4\n"},
    {"0 Pb ch=1 v=16384\n", "00 e0 00 00", "Error: Value must be between 0 and 16383 at line 3\n"},
    {"0 SeqNr v=65536\n0 SeqNr -1\n", "00 ff 00 02 00 00  00 ff 00 02 ff ff",
     "Error: Value must be between 0 and 65535 at line 3\nError: Value must be between 0 and 65535 at line 4\n"},
    {"0 On ch=17 n=1 v=1\n", "00 90 01 01",
     "Error: Chan must be between 1 and 16 at line 3\nerror: MIDI channel greater than 16\n"},
    {"0 SMPTE 200 0 0 0 -129\n", "00 ff 54 05 00 00 00 00 00",
     "Error: Wrong value (200) for SMPTE at line 3\nError: Wrong value (-129) for SMPTE at line 3\n"},
    {"0 TimeSig 4/3 24 8\n", "00 ff 58 04 04 02 18 08", "Error: Illegal TimeSig at line 3\n"},
    {"0 TimeSig 4/200 24 8\n", "00 ff 58 04 04 00 18 08",
     "Error: Wrong value (200) for Denom at line 3\nError: Illegal TimeSig at line 3\n"},
    {"0 TimeSig 4/32768 24 8\n", "00 ff 58 04 04 00 18 08",
     "Error: Wrong value (32768) for Denom at line 3\nError: Illegal TimeSig at line 3\n"},
    {"0 TimeSig 4/4 24\n", "00 ff 58 04 04 02 18 00",
     "Error: Integer expected for 32nd notes per 24 clocks at line 3\n"},
    {"0 KeySig 8 major\n", "00 ff 59 02 08 00", "Error: Key Sig must be between -7 and 7 at line 3\n"},
    // Abandoned statements: nothing written, the next delta counts from the last event.
    {"96 On ch=1 n=1 v=1\n100 Foo\n192 On ch=1 n=2 v=2\n", "60 90 01 01  60 90 02 02",
     "4: Unknown input\n*** Foo ***\n"},
    {"0 On ch=1 v=64 n=60\n", "", "3: Syntax error\n*** v= ***\n"},
    {"0 On ch=1 n=60\n0 On ch=1 n=1 v=1\n", "00 90 01 01", "3: Syntax error\n"},
    {"0 SeqNr n=258\n0 SeqNr v=c4\n", "", "3: Syntax error\n*** n= ***\n4: Syntax error\n*** c4 ***\n"},
    {"0 KeySig 1 dorian\n", "", "3: Syntax error\n*** dorian ***\n"},
    {"0 Tempo fast\n0 TimeSig 4 4 24 8\n", "", "3: Syntax error\n*** fast ***\n4: Syntax error\n*** 4 ***\n"},
    // Unrec is a meta type only, and only as the whole word.
    {"0 Unrec \"x\"\n0 Meta Unrecx \"x\"\n", "",
     "3: Unknown input\n*** Unrec ***\n4: Illegal Meta type\n*** Unrecx ***\n"},
    {"0 Meta Text \"\\xg1\"\n", "", "3: Illegal \\x in string\n*** \\xg1\" ***\n"},
    {"0 SysEx f0 zz f7\n", "", "3: Unknown hex input\n*** zz ***\n"},
    {"0 SysEx\n0 SeqSpec v=1\n", "", "3: String or hex input expected\n4: String or hex input expected\n*** v ***\n"},
    // No data is data of length 0 only for SeqSpec and numbered Meta types.
    {"0 Arb\n0 Meta Text\n0 Meta Unrec\n", "",
     "3: String or hex input expected\n4: String or hex input expected\n5: String or hex input expected\n"},
    {"0 SysEx \"\"\n0 Arb \"\"\n", "", "3: SysEx or Arb data must not be empty\n*** \" ***\n"
                                       "4: SysEx or Arb data must not be empty\n*** \" ***\n"},
    {"2:0 On ch=1 n=1 v=1\n1 On\n", "", "3: Illegal time value\n*** On ***\n4: Syntax error\n"},
    {"1:x:0 On\n", "", "3: Illegal time value\n*** x ***\n"},
    {"96\n", "", "3: Unknown input\n"},
    {"x 0 On\n", "", "3: Unknown input\n*** x ***\n"},
    {"MTrk\n", "", "3: Unexpected MTrk\n*** MTrk ***\n"},
    // Times: going back gives delta 0 at the previous time; 2^28 ticks do not fit.
    {"5 On ch=1 n=1 v=1\n3 On ch=1 n=2 v=2\n6 On ch=1 n=3 v=3\n", "05 90 01 01  00 90 02 02  01 90 03 03",
     "Error: Event time before the previous event, delta 0 used at line 4\n"},
    {"268435456 On ch=1 n=1 v=1\n268435455 On ch=1 n=2 v=2\n", "ff ff ff 7f 90 02 02",
     "3: Delta time too large\n*** On ***\n"},
    {"-1 On ch=1 n=1 v=1\n", "00 90 01 01", "Error: Event time before the previous event, delta 0 used at line 3\n"},
    // Extra tokens: the statement is written, then the rest of the line goes.
    {"0 Meta TrkEnd 5\n0 Tempo 1 2 3\n", "00 ff 2f 00  00 ff 51 03 00 00 01", "3: Garbage deleted\n*** 5 ***\n"
                                                                              "4: Garbage deleted\n*** 2 ***\n"},
};

TEST(Compiler, FaultsInsideATrack) {
  for (const auto& c : fault_cases) {
    SCOPED_TRACE(c.lines);
    const run_result r = run_program(MTXASM_PATH, {}, one_track_text(c.lines));
    EXPECT_EQ(to_hex(r.out), one_track_smf(c.events));
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, 1);  // the file is complete, but a report always fails the run
  }
}

// Lines whose end, comment, missing value or value beyond what the file holds
// once cost the next line or a silent wrong byte. Each is reported, so the
// run ends with status 1 although the file is complete.
const fault_case reported_cases[] = {
    // What the file cannot hold is said; the value written is its low bits.
    {"0 Tempo 16777216\n0 Tempo -1\n", "00 ff 51 03 00 00 00  00 ff 51 03 ff ff ff",
     "Error: Tempo must be between 0 and 16777215 at line 3\nError: Tempo must be between 0 and 16777215 at line 4\n"},
    {"0 On ch=1 n=4294967356 v=64\n", "00 90 3c 40", "Error: Number too large at line 3\n"},
    {"0 Tempo 0x1ffffffff\n", "00 ff 51 03 ff ff ff",
     "Error: Number too large at line 3\nError: Tempo must be between 0 and 16777215 at line 3\n"},
    {"0 Foo 99999999999\n", "", "3: Unknown input\n*** Foo ***\nError: Number too large at line 3\n"},  // while dropped
    {"0 On ch=1 n=1 v=1\n0 Foo 99999999999\n", "00 90 01 01",
     "4: Unknown input\n*** Foo ***\nError: Number too large at line 4\n"},
    // The first data byte becomes the status: F0 or F7, nothing else.
    {"0 SysEx 41 42\n0 Arb \"A\"\n0 SysEx f7 01\n0 Arb f0 01 f7\n", "00 f7 01 01  00 f0 02 01 f7",
     "3: SysEx or Arb data must begin with F0 or F7\n4: SysEx or Arb data must begin with F0 or F7\n*** A\" ***\n"},
    // A missing last value leaves the line end: the next line compiles as usual.
    {"0 TimeSig 3/4\n96 On ch=1 n=1 v=1\n", "00 ff 58 04 03 02 00 00  60 90 01 01",
     "Error: Integer expected for clocks per click at line 3\n"
     "Error: Integer expected for 32nd notes per 24 clocks at line 3\n"},
    {"0 KeySig\n96 On ch=1 n=1 v=1\n", "60 90 01 01", "Error: Integer expected for Keysig at line 3\n3: Syntax error\n"},
    // The line end a comment gives names the comment's line, also for what follows it.
    {"0 TimeSig 3/4 # c\n96 On ch=1 n=1 v=1\n", "00 ff 58 04 03 02 00 00  60 90 01 01",
     "Error: Integer expected for clocks per click at line 3\n"
     "Error: Integer expected for 32nd notes per 24 clocks at line 3\n"},
    {"0 TimeSig 3/4 24 8 # c\n0 On ch=1 n=1 v=1 x # c\n", "00 ff 58 04 03 02 18 08  00 90 01 01",
     "4: Garbage deleted\n*** x ***\n"},
    // The line end a comment gives shows no token line.
    {"0 On ch=1 n=60 # c\n96 On ch=1 n=1 v=1\n", "60 90 01 01", "3: Syntax error\n"},
    // In event data a comment carries the data on to the next line.
    {"0 SysEx f0 41 f7 # reset\n0 On ch=1 n=1 v=1\n", "", "4: Unknown hex input\n*** On ***\n"},
};

TEST(Compiler, ReportedAndCompiledOn) {
  for (const auto& c : reported_cases) {
    SCOPED_TRACE(c.lines);
    const run_result r = run_program(MTXASM_PATH, {}, one_track_text(c.lines));
    EXPECT_EQ(to_hex(r.out), one_track_smf(c.events));
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, 1);
  }
}

// Every message class of the "Error: ..." form, one line each, on a real
// process: the exact standard error (each names its line) and the bytes
// written. A channel message's data bytes keep the value's low 7 bits, so no
// byte of 0x80 or more stands where a data byte is due.
const fault_case located_cases[] = {
    {"0 On ch=1 n=1 v=1\n0 On ch=1 n=60 v=300\n", "00 90 01 01  00 90 3c 2c",
     "Error: Value must be between 0 and 127 at line 4\n"},
    {"0 On ch=1 n=-1 v=1\n", "00 90 7f 01", "Error: Note must be between 0 and 127 at line 3\n"},
    {"0 PoPr ch=1 n=c11 v=1\n", "00 a0 04 01", "Error: Note must be between 0 and 127 at line 3\n"},
    {"0 Par ch=1 c=-5 v=1\n", "00 b0 7b 01", "Error: Controller must be between 0 and 127 at line 3\n"},
    {"0 PrCh ch=1 p=255\n", "00 c0 7f", "Error: Program number must be between 0 and 127 at line 3\n"},
    {"0 ChPr ch=1 v=128\n", "00 d0 00", "Error: Value must be between 0 and 127 at line 3\n"},
    // Pitch bend: the low 7 bits of the signed remainder and quotient by 128.
    {"0 Pb ch=1 v=20000\n0 Pb ch=1 v=-5\n0 Pb ch=1 v=-200\n", "00 e0 20 1c  00 e0 7b 00  00 e0 38 7f",
     "Error: Value must be between 0 and 16383 at line 3\nError: Value must be between 0 and 16383 at line 4\n"
     "Error: Value must be between 0 and 16383 at line 5\n"},
    {"0 On ch=17 n=1 v=1\n", "00 90 01 01", "Error: Chan must be between 1 and 16 at line 3\nerror: MIDI channel greater than 16\n"},
    {"0 SeqNr 65536\n", "00 ff 00 02 00 00", "Error: Value must be between 0 and 65535 at line 3\n"},
    {"0 Tempo 16777217\n", "00 ff 51 03 00 00 01", "Error: Tempo must be between 0 and 16777215 at line 3\n"},
    {"0 KeySig 9 minor\n", "00 ff 59 02 09 01", "Error: Key Sig must be between -7 and 7 at line 3\n"},
    {"0 TimeSig 3/6 24 8\n", "00 ff 58 04 03 03 18 08", "Error: Illegal TimeSig at line 3\n"},
    {"0 SMPTE 1 2 3 4 300\n", "00 ff 54 05 01 02 03 04 00", "Error: Wrong value (300) for SMPTE at line 3\n"},
    {"0 On ch=1 n=4294967496 v=1\n", "00 90 48 01",
     "Error: Number too large at line 3\nError: Note must be between 0 and 127 at line 3\n"},
    {"0 TimeSig 3/4 24\n", "00 ff 58 04 03 02 18 00", "Error: Integer expected for 32nd notes per 24 clocks at line 3\n"},
    {"9 On ch=1 n=1 v=1\n\n8 On ch=1 n=2 v=2\n", "09 90 01 01  00 90 02 02",
     "Error: Event time before the previous event, delta 0 used at line 5\n"},
};

TEST(Compiler, MessagesNameTheirLine) {
  for (const auto& c : located_cases) {
    SCOPED_TRACE(c.lines);
    const run_result r = run_program(MTXASM_PATH, {}, one_track_text(c.lines));
    EXPECT_EQ(to_hex(r.out), one_track_smf(c.events));
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, 1);
  }
}

// The diagnostic's line is the one its text names; a line error's too.
TEST(Compiler, DiagnosticLineField) {
  const std::string text = "MFile 0 1 96\nMTrk\n0 On ch=1 n=1 v=1\n0 On ch=1 n=200 v=1\n0 Foo\n0 TimeSig 3/4 # c\nTrkEnd\n";
  std::string file;
  const mtx::compile_result r = mtx::compile(mtx::input::memory(text), {}, mtx::output::to_memory(file));
  ASSERT_EQ(r.diagnostics.size(), 4u);
  EXPECT_EQ(r.diagnostics[0].text, "Error: Note must be between 0 and 127 at line 4");
  EXPECT_EQ(r.diagnostics[0].line, 4);
  EXPECT_EQ(r.diagnostics[1].line, 5);
  EXPECT_EQ(r.diagnostics[2].text, "Error: Integer expected for clocks per click at line 6");
  EXPECT_EQ(r.diagnostics[2].line, 6);
  EXPECT_EQ(r.diagnostics[3].line, 6);
}

// ---- Whole texts: header, track framing, the end of input.

struct text_case {
  const char* name;
  std::vector<std::string> args;
  std::string text;
  const char* smf;  // hexdump of the output
  const char* err;
  int status;
};
const text_case text_cases[] = {
    {"empty input", {}, "", "", "1: Missing MFile - can't continue\n", 1},
    {"blank line before the header", {}, "\nMFile 0 1 96\n", "", "1: Missing MFile - can't continue\n", 1},
    {"no header", {}, "MTrk\nTrkEnd\n", "", "1: Missing MFile - can't continue\n*** MTrk ***\n", 1},
    {"comments before the header", {}, "# one\n# two\nmfile 1 1 96\nMTrk\nTrkEnd\n",
     "4d546864 00000006 0001 0001 0060  4d54726b 00000004 00ff2f00", "", 0},
    {"no tracks", {}, "MFile 0 0 96\n\n\n", "4d546864 00000006 0000 0000 0060", "", 0},
    {"text after the last track", {}, "MFile 0 0 96\nMTrk\nTrkEnd\n",
     "4d546864 00000006 0000 0000 0060", "Error: Text after the last track ignored at line 2\n", 1},
    {"header with garbage", {}, "MFile 1 2 96 7\nMTrk\nTrkEnd\nMTrk\nTrkEnd\n",
     "4d546864 00000006 0001 0002 0060  4d54726b 00000004 00ff2f00  4d54726b 00000004 00ff2f00",
     "1: Garbage deleted\n*** 7 ***\n", 1},
    {"header without division", {}, "MFile 1 1\nMTrk\nTrkEnd\n",
     "4d546864 00000006 0001 0001 0000  4d54726b 00000004 00ff2f00",
     "Error: Integer expected for MFile Clicks at line 1\n", 1},
    {"header without track count and division", {}, "MFile 0 # c\nMTrk\nTrkEnd\n",
     "4d546864 00000006 0000 0000 0000",
     "Error: Integer expected for MFile #tracks at line 1\nError: Integer expected for MFile Clicks at line 1\n"
     "Error: Text after the last track ignored at line 2\n", 1},
    {"format and track count that no header holds", {}, "MFile 3 65536 96\nMTrk\nTrkEnd\n",
     "4d546864 00000006 0003 0000 0060",
     "Error: Format must be between 0 and 2 at line 1\nError: Track count must be between 0 and 65535 at line 1\n"
     "Error: Text after the last track ignored at line 2\n", 1},
    // 65535 tracks announced, none there: the first drop reaches the end of input.
    {"negative format and track count", {}, "MFile -1 -1 96\n", "",
     "Error: Format must be between 0 and 2 at line 1\nError: Track count must be between 0 and 65535 at line 1\n"
     "2: Missing MTrk\n", 1},
    {"number too large after the last track", {}, "MFile 0 0 96\n\n99999999999\n",
     "4d546864 00000006 0000 0000 0060",
     "Error: Number too large at line 3\nError: Text after the last track ignored at line 3\n", 1},
    // A UTF-8 byte order mark is skipped at the very start, and only there.
    {"byte order mark", {}, "\xEF\xBB\xBFMFile 0 1 96\r\nMTrk\r\nTrkEnd\r\n",
     "4d546864 00000006 0000 0001 0060  4d54726b 00000004 00ff2f00", "", 0},
    {"byte order mark after a comment", {}, "# c\n\xEF\xBB\xBFMFile 0 1 96\n", "",
     "2: Missing MFile - can't continue\n*** \xEF ***\n", 1},
    {"comments after the header, MTrk and TrkEnd", {}, "MFile 0 1 96 # h\nMTrk # t\n0 On ch=1 n=1 v=1\nTrkEnd # e\n",
     "4d546864 00000006 0000 0001 0060  4d54726b 00000008 00900101 00ff2f00", "", 0},
    {"SMPTE division", {}, "MFile 0 1 -25 40\nMTrk\nTrkEnd\n",
     "4d546864 00000006 0000 0001 e728  4d54726b 00000004 00ff2f00", "", 0},
    {"division word of 32768 and up is SMPTE too", {}, "MFile 0 1 59176 40\nMTrk\nTrkEnd\n",
     "4d546864 00000006 0000 0001 2828  4d54726b 00000004 00ff2f00", "", 0},
    {"missing MTrk", {}, "MFile 0 1 96\n0 On ch=1 n=1 v=1\n0 On ch=1 n=2 v=2\nTrkEnd\n",
     "4d546864 00000006 0000 0001 0060  4d54726b 00000008 00900202 00ff2f00",
     "2: Missing MTrk\n*** 0 ***\n", 1},
    {"garbage after MTrk and TrkEnd", {}, "MFile 0 1 96\nMTrk x\nTrkEnd y\n",
     "4d546864 00000006 0000 0001 0060  4d54726b 00000004 00ff2f00",
     "2: Garbage deleted\n*** x ***\n3: Garbage deleted\n*** y ***\n", 1},
    // Fatal ends: a pipe receives nothing at all.
    {"end of input inside a track", {}, "MFile 0 1 96\nMTrk\n0 On ch=1 n=1 v=1\n", "", "Error: Unexpected EOF at line 4\n", 1},
    {"end of input ends the last line", {}, "MFile 0 1 96\nMTrk\n0 SysEx f0 f7", "", "Error: Unexpected EOF at line 3\n", 1},
    {"end of input as the data of a SeqSpec", {}, "MFile 0 1 96\nMTrk\n0 SeqSpec", "", "Error: Unexpected EOF at line 3\n", 1},
    {"TrkEnd at the end of input", {}, "MFile 0 1 96\nMTrk\n0 On ch=1 n=1 v=1\nTrkEnd",
     "4d546864 00000006 0000 0001 0060  4d54726b 00000008 00900101 00ff2f00", "", 0},
    // "Unexpected EOF" ends the run at once: no "Missing MTrk" for the next track.
    {"end of input before an announced track", {}, "MFile 1 2 96\nMTrk\n", "", "Error: Unexpected EOF at line 3\n", 1},
    // The second track finds no MTrk, and the drop reaches the end of input.
    {"end of input where a track should begin", {}, "MFile 1 2 96\nMTrk\nTrkEnd\n", "", "4: Missing MTrk\n", 1},
    {"faulty last line without line end", {}, "MFile 0 1 96\nMTrk\n0 On ch=1 n=1", "", "3: Syntax error\n", 1},
    {"CR LF line ends", {}, "MFile 0 1 96\r\nMTrk\r\n0 On ch=1 n=1 v=1\r\nTrkEnd\r\n",
     "4d546864 00000006 0000 0001 0060  4d54726b 00000008 00900101 00ff2f00", "", 0},
    // Running status: a status repeats only after a meta event and in a new track.
    {"running status", {"-r"},
     "MFile 1 2 96\nMTrk\n0 On ch=1 n=1 v=1\n0 On ch=1 n=2 v=2\n0 Tempo 1\n0 On ch=1 n=3 v=3\n"
     "0 On ch=2 n=4 v=4\nTrkEnd\nMTrk\n0 On ch=2 n=5 v=5\nTrkEnd\n",
     "4d546864 00000006 0001 0002 0060  4d54726b 0000001a 00900101 000202 00ff510300 0001 00900303 "
     "00910404 00ff2f00  4d54726b 00000008 00910505 00ff2f00",
     "", 0},
    {"running status, -R", {"-R"}, "MFile 0 1 96\nMTrk\n0 On ch=1 n=1 v=1\n0 On ch=1 n=2 v=2\nTrkEnd\n",
     "4d546864 00000006 0000 0001 0060  4d54726b 0000000b 00900101 000202 00ff2f00", "", 0},
    // A data byte out of range keeps its low 7 bits: running status goes on.
    {"running status and a damaged data byte", {"-r"},
     "MFile 0 1 96\nMTrk\n0 On ch=1 n=1 v=1\n0 On ch=1 n=200 v=2\n0 On ch=1 n=3 v=3\nTrkEnd\n",
     "4d546864 00000006 0000 0001 0060  4d54726b 0000000e 00900101 004802 000303 00ff2f00",
     "Error: Note must be between 0 and 127 at line 4\n", 1},
    {"no running status", {}, "MFile 0 1 96\nMTrk\n0 On ch=1 n=1 v=1\n0 On ch=1 n=2 v=2\nTrkEnd\n",
     "4d546864 00000006 0000 0001 0060  4d54726b 0000000c 00900101 00900202 00ff2f00", "", 0},
    // The meter carries over from one track to the next.
    {"meter shared by the tracks", {},
     "MFile 1 2 96\nMTrk\n0 TimeSig 3/4 24 8\nTrkEnd\nMTrk\n1:0:0 On ch=1 n=1 v=1\nTrkEnd\n",
     "4d546864 00000006 0001 0002 0060  4d54726b 0000000c 00ff5804 03021808 00ff2f00  "
     "4d54726b 00000009 8220900101 00ff2f00",
     "", 0},
};

TEST(Compiler, WholeTexts) {
  for (const auto& c : text_cases) {
    SCOPED_TRACE(c.name);
    const run_result r = run_program(MTXASM_PATH, c.args, c.text);
    EXPECT_EQ(to_hex(r.out), squeeze(c.smf));
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
  }
}

// ---- Command line and streams.

const std::string small_text = "MFile 0 1 96\nMTrk\n0 On ch=1 n=60 v=64\nTrkEnd\n";
const std::string small_smf = "4d546864000000060000000100604d54726b0000000800903c4000ff2f00";

TEST(Compiler, CommandLine) {
  const std::string dir = temp_dir();
  const std::string in = dir + "/in.txt";
  const std::string out = dir + "/out.mid";
  write_file(in, small_text);
  struct cli_case {
    const char* name;
    std::vector<std::string> args;
    const char* out;   // standard output, as hex
    std::string file;  // out.mid afterwards, as hex
    std::string err;
    int status;
  };
  const std::string missing = dir + "/missing.txt";
  const std::string no_dir = dir + "/no/such.mid";
  const cli_case cases[] = {
      {"input named", {in}, small_smf.c_str(), "", "", 0},
      {"both named", {in, out}, "", small_smf, "", 0},
      {"more than two names", {"-r", in, out, "extra"}, "", "", "Error: Too many arguments\n", 1},
      {"unknown flag", {"-rx", in, out}, "", "",
       std::string(MTXASM_PATH) + ": no such flag: x\nTry '" + MTXASM_PATH + " --help' for more information.\n", 1},
      {"input cannot be opened", {missing, out}, "", "",
       "*** ERROR *** Cannot open '" + missing + "'!\n************* Reason: No such file or directory\n", 1},
      {"output cannot be opened", {in, no_dir}, "", "",
       "*** ERROR *** Cannot open '" + no_dir + "'!\n************* Reason: No such file or directory\n", 1},
      // A write that fails, even only at the final flush, is a failure.
      {"output cannot be written", {in, "/dev/full"}, "", "", "Error: Output file error\n", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(out.c_str());
    const run_result r = run_program(MTXASM_PATH, c.args);
    EXPECT_EQ(to_hex(r.out), c.out);
    EXPECT_EQ(to_hex(read_file(out)), c.file);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
  }
}

TEST(Compiler, OutputFileIsReplacedWhole) {
  const std::string dir = temp_dir();
  const std::string out = dir + "/out.mid";
  write_file(dir + "/in.txt", small_text);
  write_file(out, std::string(1000, 'x'));
  const run_result r = run_program(MTXASM_PATH, {dir + "/in.txt", out});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(to_hex(read_file(out)), small_smf);
}

// A long hex list and a long string: data of any length, the buffer reused.
TEST(Compiler, LongData) {
  std::string hex_line = "0 SysEx f0";
  std::string expected_hex = "00 f0 86 8d 20";  // 100000 bytes after F0
  for (int i = 0; i < 100000; ++i) hex_line += " 5a";
  hex_line += "\n";
  std::string string_line = "0 Meta Text \"" + std::string(70000, 'q') + "\"\n";
  const run_result r = run_program(MTXASM_PATH, {}, one_track_text(hex_line + string_line + "0 SysEx f0 f7\n"));
  std::string events = expected_hex;
  for (int i = 0; i < 100000; ++i) events += "5a";
  events += "00 ff 01 84 a2 70";
  for (int i = 0; i < 70000; ++i) events += "71";
  events += "00 f0 01 f7";
  EXPECT_TRUE(to_hex(r.out) == one_track_smf(events));  // no megabyte diff on failure
  EXPECT_EQ(r.out.size(), 14u + 8u + 100005u + 70006u + 4u + 4u);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

// ---- In-process: the library's call run repeatedly, as the fuzzers run it.

// Compiles text in this process, in memory; returns the status, the SMF in
// out as mtxasm leaves it.
int compile_in_process(const std::string& text, const std::vector<std::string>& args, std::string& out) {
  return compile_text(text, args, out);
}

TEST(Compiler, InProcessRunsMatchTheProgram) {
  // Runs that end early (status 1 mid-track, a statement abandoned) must
  // leave nothing behind that changes the next run.
  const std::string picks[] = {"running status", "end of input before an announced track",
                                "meter shared by the tracks", "empty input", "running status",
                                "missing MTrk", "faulty last line without line end", "header with garbage"};
  for (int round = 0; round < 2; ++round) {
    for (const std::string& name : picks) {
      const text_case* c = nullptr;
      for (const auto& t : text_cases)
        if (name == t.name) c = &t;
      ASSERT_NE(c, nullptr) << name;
      SCOPED_TRACE(c->name);
      std::string out;
      const int status = compile_in_process(c->text, c->args, out);
      EXPECT_EQ(to_hex(out), squeeze(c->smf));
      EXPECT_EQ(status, c->status);
    }
  }
}

// The names in a folder, sorted, each followed by a blank.
std::string entries_of(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (const dirent* e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  std::string all;
  for (const auto& n : names) all += n + " ";
  return all;
}

// A run that ends early leaves no partial output: a named output's temporary
// file is gone, the old file untouched. The library writes a caller's
// descriptor in place after what it holds, and says when the file is not
// complete, for the caller to drop it.
TEST(Compiler, EarlyEndsLeaveNoPartialOutput) {
  const std::string dir = temp_dir();
  const std::string out = dir + "/out.mid";
  struct end_case {
    std::string text;
    int status;
    bool written;
  };
  const end_case cases[] = {
      {small_text, 0, true},
      {"MFile 0 1 96\nMTrk\n0 On ch=1 n=60 v=64\n", 1, false},  // Unexpected EOF
      {small_text + "x\n", 1, true},                              // text after the last track
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    write_file(dir + "/in.txt", c.text);
    write_file(out, "keep");
    const run_result r = run_program(MTXASM_PATH, {dir + "/in.txt", out});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(to_hex(read_file(out)), c.written ? small_smf : to_hex("keep"));
    EXPECT_EQ(entries_of(dir), "in.txt out.mid ");  // no temporary file left

    // The same text into a caller's file that already holds 3 bytes.
    FILE* sink = std::tmpfile();
    std::fputs("abc", sink);
    std::fflush(sink);
    const mtx::compile_result result =
        mtx::compile(mtx::input::memory(c.text), {}, mtx::output::to_descriptor(fileno(sink)));
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.complete, c.written);
    const std::string got = read_stream(sink);
    EXPECT_EQ(to_hex(got.substr(0, 3)), to_hex("abc"));
    if (c.written) {
      EXPECT_EQ(to_hex(got), to_hex("abc") + small_smf);
    }
    std::fclose(sink);
  }
}

// An output callback that fails a block: the compile goes on, its other
// diagnostics said, and ends with the output failure and no complete file;
// one that stops ends the compile at once, with nothing more said.
TEST(Compiler, OutputCallbackFailures) {
  std::string text = "MFile 0 1 96\nMTrk\n";
  for (int i = 0; i < 50000; ++i) text += std::to_string(i) + " On ch=1 n=60 v=64\n";  // 200 kB: two blocks
  text += "TrkEnd\nx\n";
  struct callback_case {
    mtx::output::write_result answer;
    const char* said;
  };
  const callback_case cases[] = {
      {mtx::output::write_result::ok, "Error: Text after the last track ignored at line 50004\n"},
      {mtx::output::write_result::failed, "Error: Output file error\nError: Text after the last track ignored at line 50004\n"},
      {mtx::output::write_result::stop, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.answer));
    struct sink {
      mtx::output::write_result answer;
      int writes = 0;
    } state{c.answer};
    const auto write = [](void* context, const uint8_t*, size_t) {
      auto* s = static_cast<sink*>(context);
      ++s->writes;
      return s->answer;
    };
    const auto patch = [](void*, uint64_t, const uint8_t*, size_t) { return true; };
    const mtx::compile_result r = mtx::compile(mtx::input::memory(text), {}, mtx::output::to_callback(write, &state, patch));
    std::string said;
    for (const mtx::diagnostic& d : r.diagnostics) said += d.text + "\n";
    EXPECT_EQ(said, c.said);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.complete, c.answer == mtx::output::write_result::ok);
    // Nothing is handed over after the first block is refused.
    if (c.answer == mtx::output::write_result::ok) {
      EXPECT_GE(state.writes, 2);
    } else {
      EXPECT_EQ(state.writes, 1);
    }
  }
}

// A pipe gets the SMF through mtxasm's spool when the run reaches its end
// (also with status 1), and nothing at all after a fatal error.
TEST(Compiler, PipeGetsTheWholeFileOrNothing) {
  struct pipe_case {
    std::string text;
    const char* err;
    const char* smf;
  };
  const pipe_case cases[] = {
      {"MFile 1 1 96\nMTrk\n0 On ch=1 n=1 v=1\nTrkEnd\nx\n", "Error: Text after the last track ignored at line 5\n",
       "4d546864 00000006 0001 0001 0060  4d54726b 00000008 00900101 00ff2f00"},
      {"MFile 1 2 96\nMTrk\n0 On ch=1 n=1 v=1\n", "Error: Unexpected EOF at line 4\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const run_result r = run_program(MTXASM_PATH, {}, c.text);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(to_hex(r.out), squeeze(c.smf));
  }
}

// Comments and numerals far longer than the scanner holds: mtxasm reading a
// named file (read again where needed) and a pipe (a scratch file) gives
// exactly what a compile holding every token gives.
TEST(Compiler, LongCommentsAndNumeralsAsIfHeld) {
  const size_t n = 600000;
  const std::string numeral(n, '7');
  const std::string cases[] = {
      one_track_text("# " + std::string(n, 'c') + "\n0 On ch=1 n=60 v=64\n"),
      "\xEF\xBB\xBF# " + std::string(n, 'c') + "\r\nMFile 0 1 96\r\nMTrk\r\n# \r" + std::string(n, 'd') + "\r\nTrkEnd\r\n",
      // No line end after '#': what follows is tokens again, to the end.
      "MFile 0 1 96\nMTrk\n0 On ch=1 n=#" + std::string(n, ' ') + "60 v=64 " + numeral + " \"s",
      "MFile 0 1 96\nMTrk\n0 SysEx f0 #" + std::string(n, ' ') + "41 f7",
      // The whole numeral shown under its line error.
      "MFile 0 1 96 " + numeral + "\nMTrk\nTrkEnd\n",
      one_track_text(std::string(n, '0') + "5 On ch=1 n=60 v=64\n0x" + std::string(n, 'f') + " Off ch=1 n=60\n"),
      one_track_text(std::string("$").append(n, '2') + " On ch=1 n=-" + std::string(n, '0') + "1 v=64\n"),
  };
  const std::string dir = temp_dir();
  compile_hooks held;
  held.long_token_bytes = SIZE_MAX;
  for (const std::string& text : cases) {
    SCOPED_TRACE(text.substr(0, 40));
    std::string smf, err;
    const int status = compile_text(text, {}, smf, err, &held);
    write_file(dir + "/in.txt", text);
    const run_result from_file = run_program(MTXASM_PATH, {dir + "/in.txt"});
    const run_result from_pipe = run_program(MTXASM_PATH, {}, text);
    for (const run_result& r : {from_file, from_pipe}) {
      EXPECT_EQ(r.status, status);
      EXPECT_TRUE(r.err == err) << r.err.substr(0, 200) << "\nexpected\n" << err.substr(0, 200);
      EXPECT_TRUE(r.out == smf);
    }
  }
  std::string smf, err;
  compile_text(cases[4], {}, smf, err, &held);
  EXPECT_EQ(err, "Error: Number too large at line 1\n1: Garbage deleted\n*** " + numeral + " ***\n");
}

}  // namespace
