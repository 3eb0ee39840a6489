// mtxdis -k on damaged files: one fixture per fault class with its whole
// listing, standard error and status; every repaired listing compiles with
// mtxasm without a word; undamaged files list as without -k; RIFF unwrapping.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lister/lister.h"
#include "support.h"

using namespace std::string_literals;

namespace {

// song() is format 0, one track, 96 ticks per quarter: its events begin at byte 22.
std::string two_tracks(const std::string& a, const std::string& b) {
  return mthd("0001 0002 0060") + track(a) + track(b);
}

std::string repeat(const std::string& s, size_t n) {
  std::string r;
  for (size_t i = 0; i < n; ++i) r += s;
  return r;
}

// Nine notes 2^28 - 1 ticks apart: the ninth would pass 2^31 - 1.
std::string far_notes() {
  // Eight steps are as far as a 32-bit int goes: 268435455 * 8 is 2147483640, and a ninth would
  // overflow the multiplication here as well as the track time.
  std::string listing;
  for (int i = 1; i <= 8; ++i) listing += std::to_string(268435455 * i) + " On ch=1 n=60 v=64\n";
  // Byte 71 is where the ninth delta begins: the first note takes 4 + 3 bytes from 22, and the
  // next seven take 4 + 2 each under running status, so 29 + 42. The ninth note is kept, at the
  // largest time that fits.
  return listing + "# error at byte 71: Track time too large; time held at 2147483647\n"
                   "2147483647 On ch=1 n=60 v=64\n";
}

// One damaged file and what mtxdis -k makes of it. In out, a # line gives the fault and its byte
// and, in most rows, what was done about it after a semicolon; err has the fault and byte alone.
// The exit status is no field because it is 1 for the whole table.
struct repair_case {
  const char* name;
  std::string input;
  std::string out;  // the listing with -k
  std::string err;
};

// Positions count from byte 0 of the input. In the first row the cut leaves 36 bytes, so the end
// is reported at 36; the delta 0x20 before the lost event still counts and puts the added TrkEnd
// at 16 + 32 = 48. The track past the limit begins at 14 + 65535 * 8 = 524294. In the RIFF row, 20
// bytes of wrapper move byte 25 of the MIDI data to 45 and its end from 27 to 47.
const repair_case repair_cases[] = {
    {"track cut short inside an event", song("00 90 3c 40  10 80 3c 00  20 ff 01 05 61 62").substr(0, 36),
     "MFile 0 1 96\nMTrk\n0 On ch=1 n=60 v=64\n16 Off ch=1 n=60 v=0\n"
     "# error at byte 36: premature EOF; track ended here\n48 Meta TrkEnd\nTrkEnd\n",
     "Error: premature EOF at byte 36\n"},
    {"cut inside the chunk length", mthd("0000 0001 0060") + "MTrk\0\0"s,
     "MFile 0 1 96\nMTrk\n# error at byte 20: premature EOF; track ended here\n0 Meta TrkEnd\nTrkEnd\n",
     "Error: premature EOF at byte 20\n"},
    {"chunk length past the end, end of track kept",
     mthd("0000 0001 0060") + "MTrk" + be32(100) + hex("00 90 3c 40  00 ff 2f 00"),
     "MFile 0 1 96\nMTrk\n0 On ch=1 n=60 v=64\n0 Meta TrkEnd\n"
     "# error at byte 30: premature EOF; track ended here\nTrkEnd\n",
     "Error: premature EOF at byte 30\n"},
    {"fewer tracks than announced", mthd("0001 0003 0060") + track("00 ff 2f 00"),
     "MFile 1 1 96\nMTrk\n0 Meta TrkEnd\nTrkEnd\n"
     "# error at byte 26: premature EOF; 1 of 3 announced tracks found\n",
     "Error: premature EOF at byte 26\n"},
    {"more tracks than announced", mthd("0001 0001 0060") + track("00 ff 2f 00") + track("00 ff 2f 00"),
     "MFile 1 2 96\n# error at byte 10: wrong track count in header; MFile counts the tracks listed\n"
     "MTrk\n0 Meta TrkEnd\nTrkEnd\nMTrk\n0 Meta TrkEnd\nTrkEnd\n",
     "Error: wrong track count in header at byte 10\n"},
    {"junk between tracks", mthd("0001 0002 0060") + track("00 ff 2f 00") + "xyMTMTrk" + be32(4) + hex("00 ff 2f 00"),
     "MFile 1 2 96\nMTrk\n0 Meta TrkEnd\nTrkEnd\n"
     "# error at byte 26: expecting MTrk; 4 bytes skipped to the next MTrk\nMTrk\n0 Meta TrkEnd\nTrkEnd\n",
     "Error: expecting MTrk at byte 26\n"},
    {"garbage at end", song("00 ff 2f 00") + "\r\n\x1a",
     "MFile 0 1 96\nMTrk\n0 Meta TrkEnd\nTrkEnd\n# error at byte 26: Garbage at end; 3 bytes ignored\n",
     "Error: Garbage at end at byte 26\n"},
    {"running status across a text event", song("00 90 3c 40  00 ff 01 01 61  10 3c 00  00 3e 40"),
     "MFile 0 1 96\nMTrk\n0 On ch=1 n=60 v=64\n0 Meta Text \"a\"\n"
     "# error at byte 32: unexpected byte: 0x3c; read with running status 0x90\n"
     "16 On ch=1 n=60 v=0\n16 On ch=1 n=62 v=64\nTrkEnd\n",
     "Error: unexpected byte: 0x3c at byte 32\n"},
    {"data byte with no status before it", song("00 3c 40 00  00 c0 05"),
     "MFile 0 1 96\nMTrk\n# error at byte 23: unexpected running status; 4 bytes dropped\n"
     "0 PrCh ch=1 p=5\nTrkEnd\n",
     "Error: unexpected running status at byte 23\n"},
    {"status byte a file may not hold", song("00 c0 05  10 f8 01 02  c0 06"),
     "MFile 0 1 96\nMTrk\n0 PrCh ch=1 p=5\n# error at byte 26: unexpected byte: 0xf8; 3 bytes dropped\n"
     "16 PrCh ch=1 p=6\nTrkEnd\n",
     "Error: unexpected byte: 0xf8 at byte 26\n"},
    {"dropping reaches the end of the chunk", song("00 c0 05  00 f4 01"),
     "MFile 0 1 96\nMTrk\n0 PrCh ch=1 p=5\n# error at byte 26: unexpected byte: 0xf4; 2 bytes dropped\nTrkEnd\n",
     "Error: unexpected byte: 0xf4 at byte 26\n"},
    {"data bytes above 127 in channel messages", song("00 90 3c ff  00 e0 80 90  00 c0 c1"),
     "MFile 0 1 96\nMTrk\n# error at byte 25: unexpected byte: 0xff; data byte clamped to 127\n"
     "0 On ch=1 n=60 v=127\n# error at byte 28: unexpected byte: 0x80; data byte clamped to 127\n"
     "# error at byte 29: unexpected byte: 0x90; data byte clamped to 127\n0 Pb ch=1 v=16383\n"
     "# error at byte 32: unexpected byte: 0xc1; data byte clamped to 127\n0 PrCh ch=1 p=127\nTrkEnd\n",
     "Error: unexpected byte: 0xff at byte 25\nError: unexpected byte: 0x80 at byte 28\n"
     "Error: unexpected byte: 0x90 at byte 29\nError: unexpected byte: 0xc1 at byte 32\n"},
    {"sysex continuation missing", song("00 f0 02 43 12  10 90 3c 40"),
     "MFile 0 1 96\nMTrk\n"
     "# error at byte 28: didn't find expected continuation of a sysex; sysex closed with f7\n"
     "0 SysEx f0 43 12 f7\n16 On ch=1 n=60 v=64\nTrkEnd\n",
     "Error: didn't find expected continuation of a sysex at byte 28\n"},
    {"key signature beyond 7 sharps", song("00 ff 59 03 08 00 01  00 ff 2f 00"),
     "MFile 0 1 96\nMTrk\n# error at byte 26: Key Sig must be between -7 and 7; listed as raw bytes\n"
     "0 Meta 0x59 08 00 01\n0 Meta TrkEnd\nTrkEnd\n",
     "Error: Key Sig must be between -7 and 7 at byte 26\n"},
    {"delta of five varlen bytes", song("8f ff ff ff 7f 90 3c 40"),
     "MFile 0 1 96\nMTrk\n# error at byte 22: Delta time too large; delta 4294967295 read as 268435455\n"
     "268435455 On ch=1 n=60 v=64\nTrkEnd\n",
     "Error: Delta time too large at byte 22\n"},
    {"track time past 2^31 - 1", song("ff ff ff 7f 90 3c 40" + repeat("  ff ff ff 7f 3c 40", 8)),
     "MFile 0 1 96\nMTrk\n" + far_notes() + "TrkEnd\n", "Error: Track time too large at byte 71\n"},
    {"merged sysex whose packets span 2^28 ticks", song("00 c0 05  10 f0 01 43  ff ff ff 7f f7 01 f7"),
     "MFile 0 1 96\nMTrk\n0 PrCh ch=1 p=5\n"
     "# error at byte 29: Delta time too large; sysex listed at 268435455\n"
     "268435455 SysEx f0 43 f7\nTrkEnd\n",
     "Error: Delta time too large at byte 29\n"},
    {"sysex open at the end of its chunk", song("00 f0 02 43 12"),
     "MFile 0 1 96\nMTrk\n"
     "# error at byte 27: didn't find expected continuation of a sysex; sysex closed with f7\n"
     "0 SysEx f0 43 12 f7\nTrkEnd\n",
     "Error: didn't find expected continuation of a sysex at byte 27\n"},
    {"sysex open where the input ends", song("00 f0 02 43 12  10 f7 05 44 45 46 47 f7").substr(0, 31),
     "MFile 0 1 96\nMTrk\n# error at byte 31: premature EOF; track ended here\n"
     "# error at byte 31: didn't find expected continuation of a sysex; sysex closed with f7\n"
     "0 SysEx f0 43 12 f7\n16 Meta TrkEnd\nTrkEnd\n",
     "Error: premature EOF at byte 31\nError: didn't find expected continuation of a sysex at byte 31\n"},
    {"sysex ended by an empty packet", song("00 f0 02 43 12  10 f7 00  00 ff 2f 00"),
     "MFile 0 1 96\nMTrk\n# error at byte 28: sysex without its final f7; sysex closed with f7\n"
     "16 SysEx f0 43 12 f7\n16 Meta TrkEnd\nTrkEnd\n",
     "Error: sysex without its final f7 at byte 28\n"},
    {"escape packet with a status byte inside", song("00 f7 03 f0 f8 f7  00 ff 2f 00"),
     "MFile 0 1 96\nMTrk\n# error at byte 26: unexpected byte: 0xf8; data byte clamped to 127\n"
     "0 Arb f7 f0 7f f7\n0 Meta TrkEnd\nTrkEnd\n",
     "Error: unexpected byte: 0xf8 at byte 26\n"},
    {"more tracks than a header can count", mthd("0001 ffff 0060") + repeat(track(""), 65536),
     "MFile 1 65535 96\n" + repeat("MTrk\nTrkEnd\n", 65535) +
         "# error at byte 524294: Track count must be between 0 and 65535; 8 bytes ignored\n",
     "Error: Track count must be between 0 and 65535 at byte 524294\n"},
    {"header cut inside its extra bytes", "MThd" + be32(10) + hex("0000 0001 0060 00"),
     "MFile 0 0 96\n# error at byte 15: premature EOF; header ended here\n",
     "Error: premature EOF at byte 15\n"},
    {"faults in RIFF offsets",
     "RIFF" + le32(4 + 8 + 27) + "RMIDdata" + le32(27) + song("00 90 3c ff  00 ff 2f 00").substr(0, 27),
     "MFile 0 1 96\nMTrk\n# error at byte 45: unexpected byte: 0xff; data byte clamped to 127\n"
     "0 On ch=1 n=60 v=127\n# error at byte 47: premature EOF; track ended here\n0 Meta TrkEnd\nTrkEnd\n",
     "Error: unexpected byte: 0xff at byte 45\nError: premature EOF at byte 47\n"},
};

// Makes three runs per row: mtxdis -k, mtxasm on its listing, and mtxdis without -k on the result.
// A repair therefore has to leave values that mtxasm accepts. For example, the merged sysex is
// listed at 268435455, the longest delta four varlen bytes can hold, and not at 16 + 268435455.
TEST(Repair, EachFaultClassListsRepairedAndCompilesClean) {
  // One directory serves the whole loop. Both files are written again on each pass, so a.mid says
  // something about the current case only if mtxasm succeeded.
  const std::string dir = temp_dir();
  for (const auto& c : repair_cases) {
    SCOPED_TRACE(c.name);
    const run_result r = run_program(MTXDIS_PATH, {"-k"}, c.input);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, 1);
    write_file(dir + "/a.mtx", r.out);
    const run_result a = run_program(MTXASM_PATH, {dir + "/a.mtx", dir + "/a.mid"});
    // Nothing on standard error means that mtxasm takes the # error lines as comments and finds no
    // fault in the repaired events or the track count in MFile.
    EXPECT_EQ(a.err, "");
    EXPECT_EQ(a.status, 0);
    // The repaired file reads without a fault.
    const run_result again = run_program(MTXDIS_PATH, {dir + "/a.mid"});
    // Without -k a fault would end this run with an error, so silence and status 0 show that the
    // damage did not get into the new file.
    EXPECT_EQ(again.err, "");
    EXPECT_EQ(again.status, 0);
  }
}

// -K is -k; the same fault under the strict reader ends the listing there.
TEST(Repair, UpperCaseFlagAndStrictReading) {
  // The note fills bytes 22 to 25, the text event 26 to 30, and the delta 10 is byte 31. The text
  // event ends running status, so the 3c at 32 is a fault.
  const std::string bytes = song("00 90 3c 40  00 ff 01 01 61  10 3c 00");
  const run_result k = run_program(MTXDIS_PATH, {"-K"}, bytes);
  EXPECT_EQ(k.status, 1);
  EXPECT_EQ(k.err, "Error: unexpected byte: 0x3c at byte 32\n");
  const run_result strict = run_program(MTXDIS_PATH, {}, bytes);
  // The strict listing stops at the fault with no closing TrkEnd line, and its message carries no
  // byte position, unlike the one from -k.
  EXPECT_EQ(strict.out, "MFile 0 1 96\nMTrk\n0 On ch=1 n=60 v=64\n0 Meta Text \"a\"\n");
  EXPECT_EQ(strict.err, "Error: unexpected byte: 0x3c\n");
  EXPECT_EQ(strict.status, 1);
}

// What -k cannot repair fails exactly as without it.
TEST(Repair, UnrepairableInputsFailAsWithout) {
  // Most of these fail before a full MIDI header is read: no input, a bare RIFF tag, a form other
  // than RMID, no data chunk, plain text, and a header cut inside its six bytes. A header cut in
  // its extra bytes is repaired, as the table above shows. The last input has a whole header but
  // format 3.
  const std::vector<std::string> inputs = {
      "", "RIFF", "RIFF" + le32(4) + "WAVE", "RIFF" + le32(12) + "RMIDINFO" + le32(0),
      "MIDI file", "MThd" + be32(6) + hex("0001"), mthd("0003 0001 0060") + track("00 90 3c"),
  };
  for (const auto& in : inputs) {
    SCOPED_TRACE(in);
    const run_result strict = run_program(MTXDIS_PATH, {}, in);
    // The strict run is the yardstick, so no message is spelled out here; -k must match it in
    // output, errors and status.
    const run_result k = run_program(MTXDIS_PATH, {"-k"}, in);
    EXPECT_EQ(k.out, strict.out);
    EXPECT_EQ(k.err, strict.err);
    EXPECT_EQ(k.status, strict.status);
  }
}

TEST(Repair, UndamagedFilesListAsWithout) {
  // These show what counts as undamaged: a status byte repeated after a text event, a sysex
  // continued in a second packet, a track without an end-of-track event, and an empty track.
  const std::vector<std::string> inputs = {
      read_file(SOURCE_DIR "/examples/song.mid"),
      two_tracks("00 90 3c 40  00 ff 01 01 61  00 90 3c 00  00 ff 2f 00", "00 f0 02 43 12  10 f7 01 f7"),
      song("00 c0 05  00 ff 2f 00") + "MTr",  // a prefix of an id at the end is a normal end
      song(""),
  };
  for (const auto& in : inputs) {
    const run_result strict = run_program(MTXDIS_PATH, {"-nvf40"}, in);
    const run_result k = run_program(MTXDIS_PATH, {"-nvf40", "-k"}, in);
    // Guards the comparison: two runs that fail alike could also give equal listings, so the input
    // first has to read without error.
    EXPECT_EQ(strict.status, 0);
    EXPECT_EQ(k.out, strict.out);
    EXPECT_EQ(k.err, "");
    EXPECT_EQ(k.status, 0);
  }
}

// RIFF MIDI is unwrapped by default: chunks around "data" are skipped, and
// what follows the data chunk is no part of the MIDI file.
TEST(Repair, RiffMidiUnwrapped) {
  const std::string smf = song("00 90 3c 40  00 ff 2f 00");
  // INFO has the odd length 3, so RIFF puts a pad byte after it that the length does not count; a
  // reader that misses it looks for "data" one byte off. The pad is added as a one-character
  // string because a NUL in a plain literal would end it. The song is 22 + 8 = 30 bytes, an even
  // length, so LIST follows without a pad.
  const std::string body = "RMID" "INFO" + le32(3) + "abc" + std::string(1, '\0') + "data" +
                           le32(smf.size()) + smf + "LIST" + le32(2) + "zz";
  // The RIFF size covers what comes after it, the form type RMID included, but not the 8 bytes of
  // tag and size.
  const std::string riff = "RIFF" + le32(body.size()) + body;
  const run_result plain = run_program(MTXDIS_PATH, {}, smf);
  // An empty standard error under -k also shows that the LIST chunk is not taken for garbage after
  // the last track.
  for (const char* flag : {"-m", "-k"}) {
    const run_result r = run_program(MTXDIS_PATH, {flag}, riff);
    EXPECT_EQ(r.out, plain.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
}

// The count of faults repaired that mtx::list returns.
TEST(Repair, FaultsRepairedCount) {
  // Bytes 22 to 25 are a note with velocity ff, and the cut at 29 takes the velocity from the
  // second note. Its ff is gone before it could be clamped, which leaves two faults, at 25 and 29.
  const std::string bytes = song("00 90 3c ff  00 90 3c ff").substr(0, 29);
  // Starts at a value no count can have, so a call that left it unset would show.
  int32_t faults = -1;
  auto run = [&](const std::vector<std::string>& flags) {
    std::string listing, err;
    return list_bytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), flags, listing, err, 0, &faults);
  };
  EXPECT_EQ(run({"-k"}), 1);
  EXPECT_EQ(faults, 2);  // a clamp, then the cut
  EXPECT_EQ(run({}), 1);
  // Strict reading fails too but repairs nothing, so the count goes from 2 back to 0.
  EXPECT_EQ(faults, 0);
}

}  // namespace
