// mtxdis as a command: flags, input bytes on standard input, and the whole of
// standard output, standard error and the exit status. The file arguments and
// the stream failures are checked at the end with real files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mtx/mtx.h"
#include "support.h"

namespace {

// A RIFF RMID file around a Standard MIDI File.
std::string riff(const std::string& smf) { return "RIFF" + le32(12 + smf.size()) + "RMIDdata" + le32(smf.size()) + smf; }

// The head that mtxdis prints for the input of song(): format 0, one track, 96 ticks a quarter
// note. It ends after the MTrk line and holds no TrkEnd, so a row whose run stops inside the track
// adds just the statements listed until then. It must stay defined above cli_cases, which copies
// it while being initialised: objects of one source are initialised in the order they stand in.
const std::string t96 = "MFile 0 1 96\nMTrk\n";

// Builds both the hex digits of a long input and the folded listing expected of it, so the counts
// must add up. In the 60-byte sysex, 58 bytes of 01 go in and 18 + (1 + 22) + (1 + 16) = 58 come
// out. The blank in " 01" belongs to the repeated piece, which is why the first byte after a fold
// is written apart. A count of 0 or less gives an empty string.
std::string repeat(const std::string& s, int n) {
  std::string r;
  while (n-- > 0) r += s;
  return r;
}

// One run of mtxdis with the input on its standard input and no file names. The three results are
// compared whole, so a change of one blank or line end in the program shows up here.
struct cli_case {
  const char* name;
  // The arguments after the program's path. A flag's value has to be in the same element as its
  // letter: "-f 20" with its blank is one argument and sets the width 20, while "-f" followed by
  // "72" makes 72 the input's name, as FileArguments checks.
  std::vector<std::string> args;
  // Raw bytes, which may include zeros, so rows are put together from std::string helpers and not
  // from plain literals that would end at the first zero.
  std::string input;
  // What was listed before a failure belongs here too: an error inside a track leaves the head and
  // the statements before it, while a refused flag leaves nothing, not even the MFile line.
  std::string out;
  // "$0" stands for the path the program was started by, which depends on the build; the test puts
  // it in before comparing.
  std::string err;
  // In this table 1 goes with a non-empty err and 0 with an empty one. That holds under -k as
  // well, where the damage is repaired and the listing still reaches its last TrkEnd.
  int status;
};

// To work out a row by hand: the header chunk takes 14 bytes and a track's id and length 8, so the
// first event of song() is at offset 22. In the -k clamping row the delta is at 22, the status at
// 23 and the bad bytes at 24 and 25, the offsets reported. Deltas carry 7 bits a byte: 83 60 is 3
// x 128 + 96 = 480 ticks, which at 96 ticks a beat and 4 beats a measure is 5 beats, or 1:1:0. A
// cut by substr counts from the start of the header: 28 leaves 6 bytes of events.
const cli_case cli_cases[] = {
    {"not a MIDI file", {}, "RIFF", "", "Error: expecting MThd\n", 1},
    {"header announcing no tracks", {}, mthd("0001 0000 01e0"), "MFile 1 0 480\n", "", 0},
    {"unsigned format and track count", {}, mthd("0002 ffff 7fff") + "MT", "MFile 2 65535 32767\n",
     "Error: premature EOF\n", 1},
    // Cut short between chunks: before a complete header, or before the
    // last announced track, the tracks read so far are listed.
    {"empty input", {}, "", "", "Error: premature EOF\n", 1},
    {"input ends inside MThd", {}, "MTh", "", "Error: premature EOF\n", 1},
    {"header only", {}, mthd("0001 0002 01e0"), "MFile 1 2 480\n", "Error: premature EOF\n", 1},
    {"one of four tracks", {}, mthd("0001 0004 0060") + track("00 90 3c 40"),
     "MFile 1 4 96\nMTrk\n0 On ch=1 n=60 v=64\nTrkEnd\n", "Error: premature EOF\n", 1},
    {"input ends inside an announced track's id", {}, mthd("0001 0002 0060") + track("") + "MTr",
     "MFile 1 2 96\nMTrk\nTrkEnd\n", "Error: premature EOF\n", 1},
    {"format above 2", {}, mthd("0003 0001 0060") + track("00 ff 2f 00"), "MFile 3 1 96\n",
     "Can't deal with format 3 files\n", 1},
    {"format 65535", {}, mthd("ffff 0001 0060"), "MFile 65535 1 96\n", "Can't deal with format 65535 files\n", 1},
    {"channel messages, short forms", {}, song(R"(
        00 90 3c 64   # note on
        10 80 3c 40   # note off
        00 a1 3d 22   # key pressure
        00 b2 07 64   # controller
        00 e3 00 40   # pitch bend 0 + 128 x 64
        00 c4 00      # program 0
        00 d5 7f      # channel pressure
        00 9f 3c 00   # velocity 0 stays On
        00 e0 7f 7f   # highest bend
        )"),
     t96 + "0 On ch=1 n=60 v=100\n16 Off ch=1 n=60 v=64\n16 PoPr ch=2 n=61 v=34\n16 Par ch=3 c=7 v=100\n"
           "16 Pb ch=4 v=8192\n16 PrCh ch=5 p=0\n16 ChPr ch=6 v=127\n16 On ch=16 n=60 v=0\n"
           "16 Pb ch=1 v=16383\nTrkEnd\n",
     "", 0},
    {"channel messages, long forms and note names", {"-v", "-n"}, song(R"(
        00 90 3c 64   00 80 46 40   00 a0 00 01   00 b0 07 64
        00 e0 00 40   00 c0 05      00 d0 30      00 90 7f 01
        )"),
     t96 + "0 On ch=1 note=c5 vol=100\n0 Off ch=1 note=a#5 vol=64\n0 PolyPr ch=1 note=c0 val=1\n"
           "0 Param ch=1 con=7 val=100\n0 Pb ch=1 val=8192\n0 ProgCh ch=1 prog=5\n0 ChanPr ch=1 val=48\n"
           "0 On ch=1 note=g10 vol=1\nTrkEnd\n",
     "", 0},
    {"meta events", {}, song(R"(
        00 ff 00 02 ff ff           # sequence number 65535
        00 ff 51 03 07 a1 20        # tempo
        00 ff 54 05 e1 02 03 04 05  # SMPTE offset, a byte above 127
        00 ff 58 04 06 03 24 08     # 6/8
        00 ff 58 04 fd 00 80 08     # power 0, negative bytes
        00 ff 58 04 04 ff 18 08     # negative power gives /1
        00 ff 58 04 04 0e 18 08     # power 14
        00 ff 59 02 fd 01           # 3 flats, minor
        00 ff 59 02 02 00           # 2 sharps, major
        00 ff 7f 03 00 00 41        # sequencer specific
        00 ff 21 01 00              # MIDI port: no keyword
        00 ff 2f 00
        )"),
     t96 + "0 SeqNr 65535\n0 Tempo 500000\n0 SMPTE -31 2 3 4 5\n0 TimeSig 6/8 36 8\n0 TimeSig -3/1 -128 8\n"
           "0 TimeSig 4/1 24 8\n0 TimeSig 4/16384 24 8\n0 KeySig -3 minor\n0 KeySig 2 major\n"
           "0 SeqSpec 00 00 41\n0 Meta 0x21 00\n0 Meta TrkEnd\nTrkEnd\n",
     "", 0},
    {"events with no data end after the keyword", {"-m"}, song(R"(
        00 ff 21 00   00 ff 7f 00   00 f7 00   00 f0 00
        )"),
     t96 + "0 Meta 0x21\n0 SeqSpec\n0 Arb f7\n0 SysEx f0\nTrkEnd\n", "", 0},
    {"short fixed-layout metas list their real bytes", {}, song(R"(
        00 ff 00 01 05   00 ff 51 02 07 a1   00 ff 54 00   00 ff 58 03 04 02 18   00 ff 59 01 fd
        )"),
     t96 + "0 Meta 0x00 05\n0 Meta 0x51 07 a1\n0 Meta 0x54\n0 Meta 0x58 04 02 18\n0 Meta 0x59 fd\nTrkEnd\n",
     "", 0},
    // No 16-bit denominator: the raw bytes, and the meter stays 4/4.
    {"time signature power 15 to 127", {"-b"}, song(R"(
        00 ff 58 04 03 0f 18 08   00 ff 58 04 03 7f 18 08   83 00 90 3c 40
        )"),
     t96 + "0:0:0 Meta 0x58 03 0f 18 08\n0:0:0 Meta 0x58 03 7f 18 08\n1:0:0 On ch=1 n=60 v=64\nTrkEnd\n", "",
     0},
    {"text types, SeqName only in the first track", {},
     mthd("0001 0002 0060") + track(R"(
        00 ff 03 01 41   00 ff 01 01 42   00 ff 02 00   00 ff 04 01 43   00 ff 05 01 44
        00 ff 06 01 45   00 ff 07 01 46   00 ff 08 01 47   00 ff 09 01 48   00 ff 0a 03 61 62 63
        00 ff 0f 00
        )") + track("00 ff 03 05 49 6e 74 72 6f"),
     "MFile 1 2 96\nMTrk\n0 Meta SeqName \"A\"\n0 Meta Text \"B\"\n0 Meta Copyright \"\"\n"
     "0 Meta InstrName \"C\"\n0 Meta Lyric \"D\"\n0 Meta Marker \"E\"\n0 Meta Cue \"F\"\n0 Meta Unrec \"G\"\n"
     "0 Meta 0x09 \"H\"\n0 Meta 0x0a \"abc\"\n0 Meta 0x0f \"\"\nTrkEnd\nMTrk\n0 Meta TrkName \"Intro\"\nTrkEnd\n",
     "", 0},
    {"string escapes", {}, song("00 ff 01 0b 22 5c 09 0d 00 e9 0a 7f 7e 20 01"),
     t96 + "0 Meta Text \"\\\"\\\\\\x09\\r\\0\\xe9\\n\\x7f~ \\x01\"\nTrkEnd\n", "", 0},
    {"sysex continuation joined by default", {}, song("00 f0 03 43 12 00  0a f7 02 07 f7  00 f7 02 01 02"),
     t96 + "10 SysEx f0 43 12 00 07 f7\n10 Arb f7 01 02\nTrkEnd\n", "", 0},
    {"-m lists every packet", {"-m"}, song("00 f0 03 43 12 00  0a f7 02 07 f7"),
     t96 + "0 SysEx f0 43 12 00\n10 Arb f7 07 f7\nTrkEnd\n", "", 0},
    {"a continuation pending at the chunk end", {}, song("00 f0 01 43  05 f7 01 44"),
     t96 + "5 SysEx f0 43 44\nTrkEnd\n", "", 0},
    // Times as measure:beat:tick under the initial meter (96 ticks, 4 beats).
    {"-b initial meter", {"-b"}, song("00 90 3c 40  64 90 3c 40  82 1c 90 3c 40  84 68 90 3c 40"),
     t96 + "0:0:0 On ch=1 n=60 v=64\n0:1:4 On ch=1 n=60 v=64\n1:0:0 On ch=1 n=60 v=64\n"
           "2:2:40 On ch=1 n=60 v=64\nTrkEnd\n",
     "", 0},
    {"-b ticks per beat stay 96 whatever the division", {"-t"},
     mthd("0000 0001 01e0") + track("83 60 90 3c 40"), "MFile 0 1 480\nMTrk\n1:1:0 On ch=1 n=60 v=64\nTrkEnd\n",
     "", 0},
    {"-b meter carried into the next track", {"-B"},
     mthd("0001 0002 0060") + track(R"(
        83 10 ff 58 04 03 02 18 08   # 3/4 at tick 400
        00 90 3c 40                  # 400
        64 90 3c 40                  # 500
        81 3c 90 3c 40               # 688
        )") + track("00 90 3c 40"),
     "MFile 1 2 96\nMTrk\n1:0:16 TimeSig 3/4 24 8\n1:0:0 On ch=1 n=60 v=64\n1:1:4 On ch=1 n=60 v=64\n"
     "2:0:0 On ch=1 n=60 v=64\nTrkEnd\nMTrk\n0:-1:-16 On ch=1 n=60 v=64\nTrkEnd\n",
     "", 0},
    {"the meter follows time signatures without -b", {},
     mthd("0001 0001 0060") + track("83 10 ff 58 04 03 02 18 08  00 90 3c 40"),
     "MFile 1 1 96\nMTrk\n400 TimeSig 3/4 24 8\n400 On ch=1 n=60 v=64\nTrkEnd\n", "", 0},
    {"SMPTE division turns -b off", {"-b"}, mthd("0001 0001 e728") + track("82 00 90 3c 40"),
     "MFile 1 1 -25 40\nMTrk\n256 On ch=1 n=60 v=64\nTrkEnd\n", "", 0},
    {"negative and wrapped times", {}, song("8f ff ff ff 7f 90 3c 40"), t96 + "-1 On ch=1 n=60 v=64\nTrkEnd\n", "",
     0},
    // Folding: 19 bytes on the first line of hex, 23 on each continuation.
    {"-f80 folds a 60-byte sysex", {"-f"}, song("00 f0 3b" + repeat(" 01", 58) + " f7"),
     t96 + "0 SysEx f0" + repeat(" 01", 18) + "\\\n\t01" + repeat(" 01", 22) + "\\\n\t01" + repeat(" 01", 16) +
         " f7\nTrkEnd\n",
     "", 0},
    // An escape packet lists with the F7 that opens it, which counts as its first byte.
    {"-f80 folds an escape packet after 18 of its bytes", {"-f"}, song("00 f7 1e" + repeat(" 03", 30)),
     t96 + "0 Arb f7" + repeat(" 03", 18) + "\\\n\t03" + repeat(" 03", 11) + "\nTrkEnd\n", "", 0},
    {"a later -f replaces the width; -f0 and -fx never fold", {"-f80", "-f0", "-fx"},
     song("00 f0 1e" + repeat(" 02", 30)), t96 + "0 SysEx f0" + repeat(" 02", 30) + "\nTrkEnd\n", "", 0},
    {"a width of 25 or less folds before the first byte", {"-f 20"}, song("00 ff 7f 02 0a 0b  00 ff 01 02 61 20"),
     t96 + "0 SeqSpec\\\n\t0a 0b\n0 Meta Text \"\\\n\ta \"\nTrkEnd\n", "", 0},
    // 55 characters on the first line of a string, 67 on each continuation;
    // a blank after the fold keeps a backslash before it.
    {"-f80 folds a string, a blank after the fold escaped", {"-f80"},
     song("00 ff 01 3a" + repeat(" 61", 55) + " 20 62 63"),
     t96 + "0 Meta Text \"" + std::string(55, 'a') + "\\\n\t\\ bc\"\nTrkEnd\n", "", 0},
    {"escapes count their width in the fold", {"-f33"}, song("00 ff 01 04 01 02 03 04"),
     t96 + "0 Meta Text \"\\x01\\x02\\\n\t\\x03\\x04\"\nTrkEnd\n", "", 0},
    {"-| is accepted and does nothing", {"-|"}, mthd("0000 0000 0060"), "MFile 0 0 96\n", "", 0},
    {"unlisted flag", {"-nx"}, mthd("0000 0001 0060"), "", "$0: no such flag: x\nTry '$0 --help' for more information.\n", 1},
    {"--x is an unlisted flag", {"--x"}, "", "", "$0: no such flag: -x\nTry '$0 --help' for more information.\n", 1},
    {"-- ends the flags", {"-n", "--"}, song("00 90 3c 40"), t96 + "0 On ch=1 n=c5 v=64\nTrkEnd\n", "", 0},
    // A data byte of 0x80 or more in a channel message is a status byte: the
    // listing stops before it. The first one is shown, nothing after it read.
    {"status byte as the first data byte", {}, song("00 90 3c 40  00 90 90 ff  00 90 3c 00"),
     t96 + "0 On ch=1 n=60 v=64\n", "Error: unexpected byte: 0x90\n", 1},
    {"status byte as the second data byte", {}, song("00 b0 07 64  00 90 3c c0  00 90 3c 00"),
     t96 + "0 Par ch=1 c=7 v=100\n", "Error: unexpected byte: 0xc0\n", 1},
    {"status byte as the only data byte", {}, song("00 c0 05  00 d0 80"),
     t96 + "0 PrCh ch=1 p=5\n", "Error: unexpected byte: 0x80\n", 1},
    {"status byte under running status", {}, song("00 e0 00 40  00 00 ff  00 00 40"),
     t96 + "0 Pb ch=1 v=8192\n", "Error: unexpected byte: 0xff\n", 1},
    {"status byte in the last bytes of the input", {}, song("00 90 3c 40  00 3c 81").substr(0, 30),
     t96 + "0 On ch=1 n=60 v=64\n", "Error: unexpected byte: 0x81\n", 1},
    {"status byte as data in a track past the announced ones", {}, song("") + track("00 90 3c 40  00 80 3c ff"),
     t96 + "TrkEnd\nMTrk\n0 On ch=1 n=60 v=64\n", "Error: Garbage at end\n", 1},
    {"-k clamps a status byte in data", {"-k"}, song("00 90 ff 80"),
     t96 + "# error at byte 24: unexpected byte: 0xff; data byte clamped to 127\n"
           "# error at byte 25: unexpected byte: 0x80; data byte clamped to 127\n0 On ch=1 n=127 v=127\nTrkEnd\n",
     "Error: unexpected byte: 0xff at byte 24\nError: unexpected byte: 0x80 at byte 25\n", 1},
    {"sysex data are not channel data", {}, song("00 f0 03 43 92 f7"), t96 + "0 SysEx f0 43 92 f7\nTrkEnd\n", "", 0},
    // Errors inside the announced tracks show their text; after them, or
    // inside a track past them, "Garbage at end".
    {"error inside an announced track", {}, song("00 3c 40"), t96, "Error: unexpected running status\n", 1},
    {"premature end inside a track", {}, song("00 90 3c 40  00 90 3c 40").substr(0, 28), t96 + "0 On ch=1 n=60 v=64\n",
     "Error: premature EOF\n", 1},
    {"garbage after the announced tracks", {}, song("00 ff 2f 00") + "junk",
     t96 + "0 Meta TrkEnd\nTrkEnd\n", "Error: Garbage at end\n", 1},
    {"extra tracks are listed; an error in one is garbage", {},
     song("") + track("00 90 3c 40") + track("00 f1"),
     t96 + "TrkEnd\nMTrk\n0 On ch=1 n=60 v=64\nTrkEnd\nMTrk\n", "Error: Garbage at end\n", 1},
    {"no tracks announced", {}, mthd("0001 0000 0060") + "MTx", "MFile 1 0 96\n", "Error: Garbage at end\n", 1},
    {"32768 tracks announced", {}, mthd("0001 8000 0060") + track("") + "MTx",
     "MFile 1 32768 96\nMTrk\nTrkEnd\n", "Error: expecting MTrk\n", 1},
    // -s: the time in seconds after each statement; before a line of hex data
    // (the comment would carry the data on), also when there are none.
    {"-s: tempo events of every track, merged by tick", {"-s"},
     mthd("0001 0002 0060") + track(R"(
        00 90 3c 40          # tick 0
        83 00 80 3c 40       # 384: 192 ticks at 500000, 192 at 1000000
        00 f0 02 01 f7  00 ff 7f 00  00 ff 0a 01 61  00 ff 2f 00
        )") + track("81 40 ff 51 03 0f 42 40  00 ff 2f 00"),
     "MFile 1 2 96\nMTrk\n0 On ch=1 n=60 v=64  # 0.000000 s\n384 Off ch=1 n=60 v=64  # 3.000000 s\n"
     "# 3.000000 s\n384 SysEx f0 01 f7\n# 3.000000 s\n384 SeqSpec\n# 3.000000 s\n384 Meta 0x0a \"a\"\n"
     "384 Meta TrkEnd  # 3.000000 s\nTrkEnd\nMTrk\n192 Tempo 1000000  # 1.000000 s\n"
     "192 Meta TrkEnd  # 1.000000 s\nTrkEnd\n",
     "", 0},
    {"-s: format 2 tracks keep their own tempo", {"-s"},
     mthd("0002 0002 0060") + track("83 00 90 3c 40") + track("81 40 ff 51 03 0f 42 40  81 40 90 3c 40"),
     "MFile 2 2 96\nMTrk\n384 On ch=1 n=60 v=64  # 2.000000 s\nTrkEnd\nMTrk\n"
     "192 Tempo 1000000  # 1.000000 s\n384 On ch=1 n=60 v=64  # 3.000000 s\nTrkEnd\n",
     "", 0},
    // A third of a second a tick: summed rounded steps would end at 0.999999.
    {"-s: exact times, rounded once", {"-s"},
     mthd("0000 0001 0003") + track("00 ff 51 03 0f 42 40  01 90 3c 40  01 90 3c 40  01 90 3c 40"),
     "MFile 0 1 3\nMTrk\n0 Tempo 1000000  # 0.000000 s\n1 On ch=1 n=60 v=64  # 0.333333 s\n"
     "2 On ch=1 n=60 v=64  # 0.666667 s\n3 On ch=1 n=60 v=64  # 1.000000 s\nTrkEnd\n",
     "", 0},
    {"-s: SMPTE frames and subframes, tempo ignored", {"-s"},
     mthd("0000 0001 e728") + track("00 ff 51 03 0f 42 40  87 68 90 3c 40"),
     "MFile 0 1 -25 40\nMTrk\n0 Tempo 1000000  # 0.000000 s\n1000 On ch=1 n=60 v=64  # 1.000000 s\nTrkEnd\n",
     "", 0},
    {"-s: SMPTE 29 is 29.97 frames a second", {"-s"}, mthd("0000 0001 e364") + track("01 90 3c 40  97 34 90 3c 40"),
     "MFile 0 1 -29 100\nMTrk\n1 On ch=1 n=60 v=64  # 0.000334 s\n2997 On ch=1 n=60 v=64  # 1.000000 s\nTrkEnd\n",
     "", 0},
    // The reader unwraps RIFF and, with -k, goes on past damage: the first
    // pass meets the tempo events the reader meets.
    {"-s on a RIFF file", {"-s"},
     riff(mthd("0001 0002 0060") + track("00 90 3c 40  83 00 80 3c 40") + track("81 40 ff 51 03 0f 42 40")),
     "MFile 1 2 96\nMTrk\n0 On ch=1 n=60 v=64  # 0.000000 s\n384 Off ch=1 n=60 v=64  # 3.000000 s\nTrkEnd\nMTrk\n"
     "192 Tempo 1000000  # 1.000000 s\nTrkEnd\n",
     "", 0},
    {"-s -k: the tempo of a track past damage", {"-sk"},
     mthd("0001 0002 0060") + track("00 90 3c 40  83 00 80 3c 40") + "junk" + track("81 40 ff 51 03 0f 42 40"),
     "MFile 1 2 96\nMTrk\n0 On ch=1 n=60 v=64  # 0.000000 s\n384 Off ch=1 n=60 v=64  # 3.000000 s\nTrkEnd\n"
     "# error at byte 31: expecting MTrk; 4 bytes skipped to the next MTrk\nMTrk\n"
     "192 Tempo 1000000  # 1.000000 s\nTrkEnd\n",
     "Error: expecting MTrk at byte 31\n", 1},
    {"-s: a division of 0 gives no times", {"-s"}, mthd("0000 0001 0000") + track("00 90 3c 40"),
     "MFile 0 1 0\nMTrk\n0 On ch=1 n=60 v=64\nTrkEnd\n", "", 0},
    {"-s: an error met by the first pass is reported by the listing", {"-s"},
     song("00 90 3c 40  00 90 3c 40").substr(0, 28), t96 + "0 On ch=1 n=60 v=64  # 0.000000 s\n",
     "Error: premature EOF\n", 1},
    {"-s with -b -v -n -m and folding", {"-sbvnm", "-f30"},
     song("00 90 3c 40  60 f0 03 43 12 00  00 ff 01 0a 61 62 63 64 65 66 67 68 69 6a"),
     t96 + "0:0:0 On ch=1 note=c5 vol=64  # 0.000000 s\n# 0.500000 s\n0:1:0 SysEx f0 43\\\n\t12 00\n"
           "0:1:0 Meta Text \"abcde\\\n\tfghij\"  # 0.500000 s\nTrkEnd\n",
     "", 0},
    // -u: valid UTF-8 as it is; controls, stray and broken sequences escaped.
    {"-u prints valid UTF-8 in strings", {"-u"}, song(R"(
        00 ff 03 23  47 72 c3 bc 6e         # Grün
                     e2 82 ac  f0 9f 8e b5  # euro sign, a note
                     c2 a0  c2 85           # no-break space; C1 control NEL
                     c3 78  80              # a lead without its byte; a stray one
                     e0 80 80  ed a0 80     # over-long; surrogate
                     f4 90 80 80  c0 af     # past U+10FFFF; over-long
                     7f 09  e2 82           # controls; cut off at the end
        )"),
     t96 + "0 Meta SeqName \"Gr\xc3\xbcn\xe2\x82\xac\xf0\x9f\x8e\xb5\xc2\xa0\\xc2\\x85\\xc3x\\x80"
           "\\xe0\\x80\\x80\\xed\\xa0\\x80\\xf4\\x90\\x80\\x80\\xc0\\xaf\\x7f\\x09\\xe2\\x82\"\nTrkEnd\n",
     "", 0},
    {"-u folds a column a byte and never inside a sequence", {"-u", "-f30"},
     song("00 ff 01 07 61 62 63 e2 82 ac 64"), t96 + "0 Meta Text \"abc\xe2\x82\xac\\\n\td\"\nTrkEnd\n", "", 0},
};

// Starts a new process for each row, so no row can depend on the flags or the meter of the one
// before. The checks are EXPECT and not ASSERT: a row that fails shows its listing, message and
// status together, and the rows after it still run.
TEST(Lister, CommandLine) {
  for (const cli_case& c : cli_cases) {
    // The rows share one loop and one set of checks, so without this a failure would not tell
    // which row it came from.
    SCOPED_TRACE(c.name);
    const run_result r = run_program(MTXDIS_PATH, c.args, c.input);
    // A copy, since the table is const and its text must keep the "$0".
    std::string err = c.err;
    // Replaces one "$0" a turn, two for a refused flag: the message and the line on --help. The
    // search starts again from the front each time, so the loop ends on the condition that the
    // path put in has no "$0" in it.
    for (size_t at; (at = err.find("$0")) != std::string::npos;) err.replace(at, 2, MTXDIS_PATH);
    EXPECT_EQ(r.out, c.out);
    // Compared with the local err, in which the path is filled in, and not with c.err.
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(r.status, c.status);
  }
}

// The rows share one input, and out.mtx is removed before each run, so that what the file holds
// afterwards comes from that row alone.
TEST(Lister, FileArguments) {
  const std::string dir = temp_dir();
  // No row names in.mid as its output, and none may: it is written once, before the loop, and
  // later rows read it again.
  const std::string in = dir + "/in.mid", out = dir + "/out.mtx";
  write_file(in, mthd("0000 0001 0060") + track("00 90 3c 40"));
  // Expected on standard output when one name is given and in out.mtx when two are; in the second
  // case standard output must stay empty.
  const std::string listing = "MFile 0 1 96\nMTrk\n0 On ch=1 n=60 v=64\nTrkEnd\n";

  // Local to the test because its rows contain paths that are known once the temporary directory
  // exists.
  struct file_case {
    const char* name;
    std::vector<std::string> args;
    // Inside the struct, out is the text expected on standard output; in the rows below, out is
    // the path of out.mtx.
    std::string out, err;
    int status;
    std::string file;  // expected contents of out.mtx afterwards
  };
  // The failures are made without relying on permissions, which would not stop a test run by root:
  // a parent directory that does not exist, and /dev/full, which opens but refuses the data
  // written. A directory as the input can be opened and fails at the first read, hence "Input file
  // error" and not "Cannot open". The "-f", "72" row looks for 72 in the working directory, so no
  // file of that name may be there.
  const file_case cases[] = {
      {"input file to standard output", {in}, listing, "", 0, ""},
      {"input and output files", {in, out}, "", "", 0, listing},
      {"more than two names", {in, out, "extra"}, "", "Error: Too many arguments\n", 1, ""},
      {"missing input file", {dir + "/none.mid", out}, "",
       "*** ERROR *** Cannot open '" + dir + "/none.mid'!\n************* Reason: No such file or directory\n", 1,
       ""},
      {"-f 72 names 72 as the input", {"-f", "72"}, "",
       "*** ERROR *** Cannot open '72'!\n************* Reason: No such file or directory\n", 1, ""},
      {"output that cannot be created", {in, dir + "/no/such/dir.mtx"}, "", "Error: Can't open output file\n", 1,
       ""},
      {"a directory as the input", {dir}, "", "Error: Input file error\n", 1, ""},
      {"output that cannot be written", {in, "/dev/full"}, "", "Error: Output file error\n", 1, ""},
  };
  for (const file_case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the listing left by the row with two names would still be there for the later
    // rows, which expect an empty file text. The result is not looked at, as there is often
    // nothing to remove.
    std::remove(out.c_str());
    // Standard input is empty, so a run that read it instead of the named file would end with
    // "premature EOF" and not go unnoticed.
    const run_result r = run_program(MTXDIS_PATH, c.args, "");
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
    // Read once the program has ended. A file that was not created has to compare as empty text
    // here, so an empty expectation covers both no file and a file without contents.
    EXPECT_EQ(read_file(out), c.file);
  }
  // The files go first, since rmdir removes a directory only when it is empty.
  std::remove(in.c_str());
  std::remove(out.c_str());
  rmdir(dir.c_str());
}

// -s reads a file twice (from where its standard input stood) and holds a
// pipe in memory: the same listing either way; a read error in either pass
// ends the run.
TEST(Lister, SecondsFromFilesAndPipes) {
  // The same MIDI bytes reach the program by name, through a pipe and from the middle of a file,
  // and have to give one listing; the runs with read errors have to give none.
  const std::string dir = temp_dir();
  const std::string in = dir + "/in.mid", offset = dir + "/offset.mid";
  // The tempo event is in the second track at tick 192 (81 40) but changes the time of the note in
  // the first, at tick 384 (83 00). The right time for that note can't be known until the second
  // track has been read, which is why the input has to be gone through before listing starts.
  const std::string bytes = mthd("0001 0002 0060") + track("83 00 90 3c 40") + track("81 40 ff 51 03 0f 42 40");
  write_file(in, bytes);
  // The three letters are what dd takes off in the third row, so their number and dd's bs=3 have
  // to change together.
  write_file(offset, "abc" + bytes);
  // 192 ticks are 2 quarter notes at 96 ticks each: 1 second at the initial 500000 microseconds a
  // quarter, then 2 seconds at 1000000. The note at tick 384 is thus at 3 seconds and the tempo
  // event itself at 1.
  const std::string listing = "MFile 1 2 96\nMTrk\n384 On ch=1 n=60 v=64  # 3.000000 s\nTrkEnd\nMTrk\n"
                              "192 Tempo 1000000  # 1.000000 s\nTrkEnd\n";
  // This path and the temporary ones go into the shell commands without quotes, so they have to be
  // free of blanks and of characters the shell treats specially.
  const std::string dis = MTXDIS_PATH;
  // The command is a whole shell line and not an argument list, since the rows need a pipe, a
  // redirection or variables set for one command.
  struct stream_case {
    const char* name;
    std::string command;
    std::string out, err;
    int status;
  };
  // A vector, because rows are added below where strace is there. In the third row dd and mtxdis
  // share one open file and so one position: mtxdis starts at byte 3 and has to come back to 3,
  // not 0, for its second pass. Going back to 0 would meet "abc" and end with "expecting MThd".
  std::vector<stream_case> cases = {
      {"a named file", dis + " -s " + in, listing, "", 0},
      {"a pipe", "cat " + in + " | " + dis + " -s", listing, "", 0},
      {"standard input a file, three bytes read before",
       "{ dd bs=3 count=1 status=none of=/dev/null; " + dis + " -s; } < " + offset, listing, "", 0},
  };
  // The shell's own lookup, whose status is 0 when the command is found; without strace the first
  // three rows are still run.
  const bool have_strace = run_program("/bin/sh", {"-c", "command -v strace"}).status == 0;
  // The -P filter counts reads of in.mid alone, so those the loader makes for libraries do not
  // shift the numbers. Output goes to /dev/null because standard error is compared whole, and
  // strace ends with the status of the program it ran. No listing is expected even when the second
  // pass fails, as its first read is the one that does.
  if (have_strace) {
    // The first read of the file is the first pass's, the third the listing's.
    for (const char* when : {"1", "3"})
      // LeakSanitizer cannot run under ptrace (sanitizer builds).
      cases.push_back({"a read error", "ASAN_OPTIONS=detect_leaks=0 strace -o /dev/null -qq -P " + in + " -e trace=read -e inject=read:error=EIO:when=" +
                                           when + " " + dis + " -s " + in,
                       "", "Error: Input file error\n", 1});
  }
  for (const stream_case& c : cases) {
    // The command is part of the trace because both read error rows have the same name and differ
    // in the number after "when=".
    SCOPED_TRACE(c.name + std::string(" ") + c.command);
    // The shell returns the status of the last command, which is mtxdis in the pipe and inside the
    // braces too, so the status checked is not that of cat or dd.
    const run_result r = run_program("/bin/sh", {"-c", c.command});
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
  }
  std::remove(in.c_str());
  std::remove(offset.c_str());
  rmdir(dir.c_str());
  // GTEST_SKIP leaves the test at once, so it comes after the checks and the removal of the files;
  // the rows that need no strace have been checked by then.
  if (!have_strace) GTEST_SKIP() << "strace not found: read errors not injected";
}

// Fixes no more than the head and the first statement, along with a clean run to the end, so the
// song's later events can change without touching this test. The title and the track count can't.
TEST(Lister, BundledExample) {
  const run_result r = run_program(MTXDIS_PATH, {"-b", SOURCE_DIR "/examples/song.mid"}, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  const std::string start = "MFile 1 2 96\nMTrk\n0:0:0 Meta SeqName \"Example song\"\n";
  // substr gives what there is when the output is shorter than the start expected, so a run that
  // printed little fails with its text shown instead of throwing.
  EXPECT_EQ(r.out.substr(0, start.size()), start);
}

// One in-process run on bytes, as the fuzzers do it: the exit status and the listing.
std::pair<int, std::string> list_in_process(const std::string& bytes, const std::vector<std::string>& args) {
  std::string out;
  // The length is passed along, as the bytes contain zeros. Diagnostics are not handed back, so
  // callers can tell a failed run by its status and by where the listing ends.
  const int status = list_bytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), args, out);
  // Returned as a pair so that one EXPECT_EQ compares the status and the listing together.
  return {status, out};
}

// These runs share one process, unlike those through run_program, so anything kept between calls
// would show. Their order matters: a run with flags and a changed meter, one that fails inside an
// event, one without flags, and one refused for its flag.
TEST(Lister, InProcessRunsStartAfresh) {
  // Each run starts from the program's initial state, whatever the last one
  // left: flags, meter, track counts, a failed run's half-read input.
  const std::string meter = mthd("0001 0001 0060") + track("83 10 ff 58 04 03 02 18 08  00 90 3c 40");
  // The time signature comes at tick 400 (83 10), which under the initial 4/4 is one measure of
  // 384 ticks and 16 more, 1:0:16. The note at the same tick is already counted in 3/4 and gives
  // 1:0:0. A run that began with the 3/4 of an earlier one would not list the signature at 1:0:16.
  const std::string meter_listing =
      "MFile 1 1 96\nMTrk\n1:0:16 TimeSig 3/4 24 8\n1:0:0 On ch=1 note=60 vol=64\nTrkEnd\n";
  // Chosen so that a flag left over from the other runs would alter its listing: -m would split
  // the sysex into two statements, -b would write the times as measures, -v would write note= and
  // vol=, and -n would write c5 for 60.
  const std::string plain = song("00 f0 01 43  05 f7 01 f7  00 90 3c 40");
  const std::string plain_listing = t96 + "5 SysEx f0 43 f7\n5 On ch=1 n=60 v=64\nTrkEnd\n";
  // The second round matters most: its first run follows a refused flag, and by then the process
  // has been through each of the four kinds of run.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(list_in_process(meter, {"-b", "-m", "-v"}), std::make_pair(0, meter_listing));
    // The note on lacks its velocity, so the run ends with an event half read; what it leaves must
    // not reach the run after it.
    EXPECT_EQ(list_in_process(song("00 90 3c"), {"-n"}), std::make_pair(1, t96));
    EXPECT_EQ(list_in_process(plain, {}), std::make_pair(0, plain_listing));
    // The flag is refused before the input is listed, so even the MFile line is missing.
    EXPECT_EQ(list_in_process(meter, {"-x"}), std::make_pair(1, std::string()));
  }
}

}  // namespace

// A diagnostic says where it is: a fatal reader error the offset where the
// reading stopped (the byte it could not take, or the input's length when
// the input ended too soon), a repaired fault the offset its text gives.
TEST(Lister, DiagnosticsGiveTheirByte) {
  // Goes through the library and not the command, since the offset is taken from the diagnostic's
  // own field, which the message of a fatal error does not show.
  struct where_case {
    const char* name;
    std::string bytes;
    // Chooses the kind expected as well as the option: a fatal error when false, a repaired fault
    // when true.
    bool keep_going;
    int64_t byte;
  };
  // The offsets count from 0. Three bytes of "MThd" give 3 and a lone header 14, both the input's
  // length. In song("00 f8") the events begin at 22, so f8 is at 23. A wrong id gives 0, where the
  // id starts, although four bytes were needed to judge it.
  const where_case cases[] = {
      {"empty input", "", false, 0},
      {"cut inside MThd", hex("4d 54 68"), false, 3},
      {"no MThd", hex("4e 54 68 64"), false, 0},
      {"cut after the header", mthd("0000 0001 0060"), false, 14},
      {"status byte a track may not hold", song("00 f8"), false, 23},
      {"repaired: cut after the header", mthd("0000 0001 0060"), true, 14},
  };
  for (const where_case& c : cases) {
    SCOPED_TRACE(c.name);
    mtx::list_options options;
    options.keep_going = c.keep_going;
    std::string text;
    const mtx::list_result r = mtx::list(mtx::input::memory(c.bytes), options, mtx::output::to_memory(text));
    // ASSERT, because back() on an empty vector is undefined; the test stops here if nothing was
    // reported.
    ASSERT_FALSE(r.diagnostics.empty());
    // The last diagnostic is the one that ended the run when it is not kept going.
    EXPECT_EQ(r.diagnostics.back().byte, c.byte);
    EXPECT_EQ(r.diagnostics.back().kind, c.keep_going ? mtx::diagnostic_kind::fault : mtx::diagnostic_kind::error);
  }
}

// A byte of 0x80 or more where a channel data byte is due, in each position,
// read whole (the block path takes every event it can) and in blocks of 1 to
// 9 bytes (events across block ends go by the byte path): the same listing
// before it, the same message, status 1; with -k the same repair.
TEST(Lister, StatusByteInChannelDataOnBothPaths) {
  // Holds the results of the run without -k. Those with -k are not written out: the test compares
  // two ways of reading with each other instead.
  struct position_case {
    const char* name;
    std::string events;
    std::string out;
    const char* err;
  };
  // In each row sound events come before the bad byte and one more after it. The first show that
  // the listing gets as far as it should; the last would add a statement if reading went on. In
  // the running status row, 3d is taken under the 90 of the first event, and ff is its missing
  // velocity.
  const position_case cases[] = {
      {"first data byte", "00 90 3c 40  00 90 90 ff  00 90 3c 00", t96 + "0 On ch=1 n=60 v=64\n",
       "Error: unexpected byte: 0x90\n"},
      {"second data byte", "00 90 3c 40  00 80 3c c0  00 90 3c 00", t96 + "0 On ch=1 n=60 v=64\n",
       "Error: unexpected byte: 0xc0\n"},
      {"running status", "00 90 3c 40  00 3c 40  00 3d ff  00 3c 00", t96 + "0 On ch=1 n=60 v=64\n0 On ch=1 n=60 v=64\n",
       "Error: unexpected byte: 0xff\n"},
      {"one data byte", "00 c0 05  00 c0 85  00 c0 05", t96 + "0 PrCh ch=1 p=5\n", "Error: unexpected byte: 0x85\n"},
  };
  for (const position_case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = song(c.events);
    const auto* bytes = reinterpret_cast<const uint8_t*>(file.data());
    // Block 0 reads the input whole. The other sizes move the block ends through the events: in
    // the first row the second event takes bytes 26 to 29, and with blocks of 7 one starts at 28,
    // so the status is the last byte of one block and the bad byte the first of the next.
    for (size_t block = 0; block <= 9; ++block) {
      SCOPED_TRACE("block " + std::to_string(block));
      std::string out, err;
      EXPECT_EQ(list_bytes(bytes, file.size(), {}, out, err, block), 1);
      EXPECT_EQ(out, c.out);
      EXPECT_EQ(err, c.err);
      std::string kept, kept_err, kept_whole, kept_whole_err;
      // The status stays 1 although the listing goes on past the repair: a fault that was mended
      // still counts.
      EXPECT_EQ(list_bytes(bytes, file.size(), {"-k"}, kept, kept_err, block), 1);
      // The reading in one block serves as the measure for the others; at block 0 both runs are
      // the same, and the comparison begins to tell something from block 1 on.
      EXPECT_EQ(list_bytes(bytes, file.size(), {"-k"}, kept_whole, kept_whole_err, 0), 1);
      EXPECT_EQ(kept, kept_whole);
      EXPECT_EQ(kept_err, kept_whole_err);
      // Two runs that both missed the bad byte would agree with each other, so the message is
      // looked for as well.
      EXPECT_NE(kept_err.find("unexpected byte"), std::string::npos);
    }
  }
}
