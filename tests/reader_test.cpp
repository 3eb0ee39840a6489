// The SMF reader on byte strings in memory: every hook call is logged as a
// line, fatal errors end the log with their text. Listing the events as MIDI
// text is left to lister_test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "smf/diagnostics.h"
#include "smf/reader.h"
#include "support.h"

namespace {

// Format 0, one track, 96 ticks per quarter.
const std::string header = mthd("0000 0001 0060");

// One reading: the reader, its input served a byte at a time through getc
// (no window), and the log of every hook call.
struct logged_read {
  mf_reader reader;
  std::string input;
  // Index of the next byte getc will serve. It stops at input.size(), so after a reading it equals
  // the number of bytes the reader took.
  size_t pos = 0;
  std::string log;
};
logged_read& of(void* context) { return *static_cast<logged_read*>(context); }

void line(void* context, const std::string& s) { of(context).log += s + "\n"; }
// Starts an event line with the reader's track time at the moment the hook runs. The time adds up
// within a track: deltas 60, 81 00 and ff 7f give 96, 96 + 128 = 224 and 224 + 16383 = 16607. A
// merged sysex shows the time of its last packet.
std::string at(void* context, const char* what) {
  std::string s = "@";
  s += std::to_string(of(context).reader.track_time);
  s += ' ';
  return s += what;
}
// Puts a space before each number, so the result can follow an event name directly. Values print
// as signed decimals: a 16-bit 0xffff appears as -1, and the meta type 0x51 as 81.
std::string nums(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) {
    s += ' ';
    s += std::to_string(v);
  }
  return s;
}
// Keeps three empty-looking payloads apart: a null pointer with length 0 gives " null", a null
// pointer with a length gives " BAD", and a valid pointer with length 0 adds nothing, as in the
// line "meta 89".
std::string bytes(uint32_t n, const uint8_t* d) {
  if (!d) return n ? " BAD" : " null";
  std::string s;
  char b[4];
  for (uint32_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, " %02x", d[i]);
    s += b;
  }
  return s;
}

// Stores the address of r in both contexts, so r must stay alive and in place until the reading is
// over; a copy would still log into the first object. A test that wants another hook replaces it
// after this call.
void install_logging_hooks(logged_read& r) {
  r.reader.context = &r;
  r.reader.source.context = &r;
  r.reader.source.getc = [](mf_source& in) {
    logged_read& l = of(in.context);
    // The cast to uint8_t keeps a byte such as 0xff at 255. Where char is signed it would
    // otherwise come out as -1, the value that means end of input.
    return l.pos < l.input.size() ? int{static_cast<uint8_t>(l.input[l.pos++])} : -1;
  };
  mf_reader_hooks& h = r.reader.hooks;
  // Offsets count from 0. Input that ends early is reported at its length, as with the three bytes
  // of MThd at @3, and a bad byte at its own position. The kind is not logged.
  h.on_error = [](void* c, mtx::diagnostic_kind, const char* text, int64_t offset) {
    line(c, std::string("error ") + text + " @" + std::to_string(offset));
  };
  h.on_header = [](void* c, int16_t f, int16_t n, int16_t d) { line(c, "header" + nums({f, n, d})); };
  h.on_track_start = [](void* c) { line(c, "track_start"); };
  // Marks the end of the chunk, not the end-of-track meta event. That one has its own hook and
  // line, and notes may still follow it before track_end.
  h.on_track_end = [](void* c) { line(c, "track_end"); };
  h.on_note_off = [](void* c, int16_t ch, int16_t k, int16_t v) { line(c, at(c, "note_off") + nums({ch, k, v})); };
  h.on_note_on = [](void* c, int16_t ch, int16_t k, int16_t v) { line(c, at(c, "note_on") + nums({ch, k, v})); };
  h.on_key_pressure = [](void* c, int16_t ch, int16_t k, int16_t v) {
    line(c, at(c, "key_pressure") + nums({ch, k, v}));
  };
  h.on_controller = [](void* c, int16_t ch, int16_t n, int16_t v) { line(c, at(c, "controller") + nums({ch, n, v})); };
  h.on_program = [](void* c, int16_t ch, int16_t p) { line(c, at(c, "program") + nums({ch, p})); };
  h.on_channel_pressure = [](void* c, int16_t ch, int16_t p) { line(c, at(c, "channel_pressure") + nums({ch, p})); };
  h.on_pitch_bend = [](void* c, int16_t ch, int16_t l, int16_t m) { line(c, at(c, "pitch_bend") + nums({ch, l, m})); };
  h.on_sysex = [](void* c, uint32_t n, const uint8_t* d) { line(c, at(c, "sysex") + bytes(n, d)); };
  h.on_escape = [](void* c, uint32_t n, const uint8_t* d) { line(c, at(c, "escape") + bytes(n, d)); };
  h.on_seq_number = [](void* c, int16_t n) { line(c, at(c, "seq_number") + nums({n})); };
  h.on_text = [](void* c, int16_t t, uint32_t n, const uint8_t* d) { line(c, at(c, "text") + nums({t}) + bytes(n, d)); };
  h.on_end_of_track = [](void* c) { line(c, at(c, "end_of_track")); };
  h.on_tempo = [](void* c, int32_t t) { line(c, at(c, "tempo") + nums({t})); };
  h.on_smpte_offset = [](void* c, int16_t hr, int16_t m, int16_t s, int16_t f, int16_t ff) {
    line(c, at(c, "smpte") + nums({hr, m, s, f, ff}));
  };
  h.on_time_sig = [](void* c, int16_t n, int16_t d, int16_t cl, int16_t b) {
    line(c, at(c, "time_sig") + nums({n, d, cl, b}));
  };
  h.on_key_sig = [](void* c, int16_t s, int16_t m) { line(c, at(c, "key_sig") + nums({s, m})); };
  h.on_seq_specific = [](void* c, uint32_t n, const uint8_t* d) { line(c, at(c, "seq_specific") + bytes(n, d)); };
  // Also receives the fixed-layout types when their data is too short to decode: a tempo event
  // with two bytes logs as "meta 81 07 a1", with no tempo line.
  h.on_meta_other = [](void* c, int16_t t, uint32_t n, const uint8_t* d) {
    line(c, at(c, "meta") + nums({t}) + bytes(n, d));
  };
}

// Reads the bytes with a fresh reader; the log of every hook call, which a
// fatal error ends with "exit <status>". consumed, when given, receives the
// bytes the reader took.
std::string read_log(const std::string& bytes_in, bool merge = true, size_t* consumed = nullptr) {
  logged_read r;
  install_logging_hooks(r);
  r.reader.merge_sysex = merge;
  r.input = bytes_in;
  try {
    // A fatal error runs on_error and then throws mf_stop, so the error line is in the log before
    // the exit line is added. What was logged earlier stays and shows how far the reading got.
    r.reader.read();
  } catch (const mf_stop& stop) {
    line(&r, "exit " + std::to_string(stop.status));
  }
  if (consumed) *consumed = r.pos;
  return r.log;
}

// The two tables use this differently: chunk_cases gives a whole file and its whole log, while
// event_cases gives the bytes after the header and leaves out the log lines that the Events test
// adds.
struct reader_case {
  const char* name;
  std::string bytes;
  bool merge;
  const char* log;
};

// Files that end or fail at the chunk level.
const reader_case chunk_cases[] = {
    // Cut short before the header or an announced track; a clean end after them.
    {"empty input", {}, true, "error premature EOF @0\nexit 1\n"},
    {"input ends inside MThd", hex("4d 54 68"), true, "error premature EOF @3\nexit 1\n"},
    {"first byte not M", hex("4e 54 68 64"), true, "error expecting MThd @0\nexit 1\n"},
    {"header only", header, true, "header 0 1 96\nerror premature EOF @14\nexit 1\n"},
    {"header announcing no tracks", hex("4d546864 00000006 0001 0000 0060"), true, "header 1 0 96\n"},
    {"input ends inside an announced track's id", header + hex("4d 54 72"), true,
     "header 0 1 96\nerror premature EOF @17\nexit 1\n"},
    {"header fields as raw 16-bit words", hex("4d546864 00000006 ffff 8000 e728"), true,
     "header -1 -32768 -6360\nerror premature EOF @14\nexit 1\n"},
    {"header of length 8 skips two bytes",
     hex("4d546864 00000008 0001 0001 0060 aaaa") + track(""), true,
     "header 1 1 96\ntrack_start\ntrack_end\n"},
    {"header of length 0 still reads six bytes", hex("4d546864 00000000 0001 0001 0060") + track(""),
     true, "header 1 1 96\ntrack_start\ntrack_end\n"},
    {"input ends in header fields", hex("4d546864 00000006 0001"), true, "error premature EOF @10\nexit 1\n"},
    {"input ends in chunk length", header + hex("4d54726b 0000"), true,
     "header 0 1 96\nerror premature EOF @20\nexit 1\n"},
    {"trailing bytes not MTrk", header + track("") + hex("4d 54 78"), true,
     "header 0 1 96\ntrack_start\ntrack_end\nerror expecting MTrk @24\nexit 1\n"},
    {"trailing prefix of MTrk", header + track("") + hex("4d 54"), true,
     "header 0 1 96\ntrack_start\ntrack_end\n"},
    {"tracks past the announced count are read", header + track("") + track(""), true,
     "header 0 1 96\ntrack_start\ntrack_end\ntrack_start\ntrack_end\n"},
    // A negative length reads no event; the event bytes then stand where a
    // chunk id should be.
    {"chunk length with the top bit set", header + hex("4d54726b 80000000 00 90 3c 40"), true,
     "header 0 1 96\ntrack_start\ntrack_end\nerror expecting MTrk @22\nexit 1\n"},
    {"event runs past the chunk end", header + hex("4d54726b 00000002 00 ff 01 03 61 62 63") + track(""), true,
     "header 0 1 96\ntrack_start\n@0 text 1 61 62 63\ntrack_end\ntrack_start\ntrack_end\n"},
    {"input ends inside an event", header + hex("4d54726b 00000004 00 90 3c"), true,
     "header 0 1 96\ntrack_start\nerror premature EOF @25\nexit 1\n"},
};

// Events inside one track (the header and the track lines are implied).
const reader_case event_cases[] = {
    {"every channel message", track(R"(
        00 80 3c 40     # note off
        00 91 3c 64     # note on
        00 a2 3c 10     # key pressure
        00 b3 07 64     # controller
        00 c4 05        # program
        00 d5 30        # channel pressure
        00 e6 00 40     # pitch bend, bytes not combined
        )"), true,
     "@0 note_off 0 60 64\n@0 note_on 1 60 100\n@0 key_pressure 2 60 16\n@0 controller 3 7 100\n"
     "@0 program 4 5\n@0 channel_pressure 5 48\n@0 pitch_bend 6 0 64\n"},
    {"running status, velocity 0 stays a note on", track("00 90 3c 40  00 3c 00"), true,
     "@0 note_on 0 60 64\n@0 note_on 0 60 0\n"},
    // A byte of 0x80 or more where a data byte is due ends the reading; the
    // first one is shown and nothing after it is read.
    {"status byte as the first data byte", track("00 9f ff 80  05 c0 05"), true,
     "error unexpected byte: 0xff @24\nexit 1\n"},
    {"status byte as the second data byte", track("00 90 3c 40  00 b0 07 80"), true,
     "@0 note_on 0 60 64\nerror unexpected byte: 0x80 @29\nexit 1\n"},
    {"status byte as the only data byte", track("05 c0 90 40"), true, "error unexpected byte: 0x90 @24\nexit 1\n"},
    {"status byte under running status", track("00 90 3c 40  00 3c f0"), true,
     "@0 note_on 0 60 64\nerror unexpected byte: 0xf0 @28\nexit 1\n"},
    {"deltas accumulate, varlen of several bytes", track("60 90 3c 40  81 00 3c 00  ff 7f 3c 00"), true,
     "@96 note_on 0 60 64\n@224 note_on 0 60 0\n@16607 note_on 0 60 0\n"},
    // 0x0F then four 7-bit groups: 32 bits all set, and bits past 32 are lost.
    {"varlen bits past 32 are lost", track("8f ff ff ff 7f 90 3c 40  ff ff ff ff ff 01 3c 00"), true,
     "@-1 note_on 0 60 64\n@-128 note_on 0 60 0\n"},
    {"data byte first in a track", track("00 3c 40"), true, "error unexpected running status @23\nexit 1\n"},
    {"running status resets at each track", track("00 90 3c 40") + track("00 3c 40"), true,
     "@0 note_on 0 60 64\ntrack_end\ntrack_start\nerror unexpected running status @35\nexit 1\n"},
    {"data byte after a meta event", track("00 ff 2f 00  00 3c"), true,
     "@0 end_of_track\nerror unexpected byte: 0x3c @27\nexit 1\n"},
    {"data byte after a sysex", track("00 f0 01 f7  00 12"), true,
     "@0 sysex f0 f7\nerror unexpected byte: 0x12 @27\nexit 1\n"},
    {"data byte after an escape", track("00 f7 01 43  00 12"), true,
     "@0 escape 43\nerror unexpected byte: 0x12 @27\nexit 1\n"},
    {"system status byte", track("00 f8"), true, "error unexpected byte: 0xf8 @23\nexit 1\n"},
    {"end of track does not end the chunk", track("00 ff 2f 00  05 90 3c 40"), true,
     "@0 end_of_track\n@5 note_on 0 60 64\n"},
    {"fixed-layout metas", track(R"(
        00 ff 00 02 00 05           # sequence number
        00 ff 00 02 ff ff           # sequence number 0xffff arrives negative
        00 ff 51 03 07 a1 20        # tempo
        00 ff 54 05 e1 00 80 7f 01  # SMPTE offset, signed bytes
        00 ff 58 04 06 83 18 08     # time signature, signed bytes
        00 ff 59 02 fd 01           # key signature: 3 flats, minor
        00 ff 59 03 02 00 99        # a longer event keeps its decoding
        )"), true,
     "@0 seq_number 5\n@0 seq_number -1\n@0 tempo 500000\n@0 smpte -31 0 -128 127 1\n"
     "@0 time_sig 6 -125 24 8\n@0 key_sig -3 1\n@0 key_sig 2 0\n"},
    {"fixed-layout metas shorter than their layout list raw", track(R"(
        00 ff 00 01 07
        00 ff 51 02 07 a1
        00 ff 54 04 01 02 03 04
        00 ff 58 03 04 02 18
        00 ff 59 00
        )"), true,
     "@0 meta 0 07\n@0 meta 81 07 a1\n@0 meta 84 01 02 03 04\n@0 meta 88 04 02 18\n@0 meta 89\n"},
    {"text, sequencer-specific and other metas", track(R"(
        00 ff 01 02 68 69     # text
        00 ff 0f 01 21        # highest text type
        00 ff 7f 03 00 00 41  # sequencer specific
        00 ff 21 01 00        # other: MIDI port
        00 ff 10 00           # other, empty
        )"), true,
     "@0 text 1 68 69\n@0 text 15 21\n@0 seq_specific 00 00 41\n@0 meta 33 00\n@0 meta 16\n"},
    {"empty text before the buffer held a byte", track("00 ff 01 00"), true, "@0 text 1 null\n"},
    {"sysex with merging on joins its continuation", track("00 f0 03 43 12 00  0a f7 02 07 f7"), true,
     "@10 sysex f0 43 12 00 07 f7\n"},
    {"sysex with merging off", track("00 f0 03 43 12 00  0a f7 02 07 f7"), false,
     "@0 sysex f0 43 12 00\n@10 escape 07 f7\n"},
    {"empty F0 packet waits, empty F7 packet completes", track("00 f0 00  01 f7 00"), true,
     "@1 sysex f0\n"},
    {"continuation expected but a meta follows", track("00 f0 01 43  00 ff 2f 00"), true,
     "error didn't find expected continuation of a sysex @27\nexit 1\n"},
    {"continuation pending at the chunk end is reported", track("00 f0 01 43  07 f7 01 44"), true,
     "@7 sysex f0 43 44\ntrack_end\n"},
    {"escape packet without a pending sysex", track("00 f7 03 f3 01 02"), true, "@0 escape f3 01 02\n"},
    {"empty chunk", track(""), true, ""},
};

// Compares whole logs, so an extra hook call fails a case too. The header takes 14 bytes and an
// empty track 8, so the next chunk id begins at 22, and a wrong third letter in it is reported at
// 24.
TEST(Reader, ChunkLevel) {
  for (const reader_case& c : chunk_cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_log(c.bytes, c.merge), c.log);
  }
}

// Offsets count from the start of the file: the 14-byte header and the 8-byte chunk head put the
// first delta at 22 and the first status at 23, where "00 3c 40" fails. Times wrap in 32 bits:
// after -1, the delta ff ff ff ff ff 01 adds -127 and gives -128.
TEST(Reader, Events) {
  for (const reader_case& c : event_cases) {
    SCOPED_TRACE(c.name);
    const std::string log_text = c.log;
    // A failing case stops before the track's end.
    const bool failed = log_text.find("exit 1") != std::string::npos;
    // A log that already spells out track_end must not get a second one. This matters for the row
    // whose sysex is still pending at the chunk end, which lists track_end itself without failing.
    const bool ends_early = failed || log_text.find("track_end") != std::string::npos;
    const std::string expected =
        "header 0 1 96\ntrack_start\n" + log_text + (ends_early ? "" : "track_end\n");
    EXPECT_EQ(read_log(header + c.bytes, c.merge), expected);
  }
}

// The id is compared byte by byte, so the reader stops at 4e without taking the 54 behind it. The
// log is dropped here; the count of bytes served is what matters.
TEST(Reader, MismatchedIdStopsAtTheFirstWrongByte) {
  size_t consumed = 0;
  read_log(hex("4e 54 68 64"), true, &consumed);
  EXPECT_EQ(consumed, 1u);
}

// Without getc the window is the whole input: bytes in memory need no source.
TEST(Reader, WindowWithoutGetc) {
  const std::string bytes = header + track("00 90 3c 40");
  mf_reader r;
  std::string seen;
  r.context = &seen;
  r.source.pos = reinterpret_cast<const uint8_t*>(bytes.data());
  // One past the last byte, so pos to end is a half-open range into the string above, which has to
  // outlive the reading.
  r.source.end = r.source.pos + bytes.size();
  r.hooks.on_note_on = [](void* c, int16_t, int16_t k, int16_t) { *static_cast<std::string*>(c) += std::to_string(k); };
  r.read();
  EXPECT_EQ(seen, "60");
  // With neither window nor getc, the first byte asked for is already missing. The reader reports
  // that through on_error and then throws, and both are checked.
  mf_reader empty;
  bool failed = false;
  empty.context = &failed;
  empty.hooks.on_error = [](void* c, mtx::diagnostic_kind, const char*, int64_t) { *static_cast<bool*>(c) = true; };
  EXPECT_THROW(empty.read(), mf_stop);
  EXPECT_TRUE(failed);
}

// Filled by the on_sysex lambda below, which has no captures and ignores its context, so the
// result needs a place outside the test body.
std::vector<uint8_t> sysex_seen;

TEST(Reader, LongMessagesGrowTheBuffer) {
  // 100000 data bytes: far past any 16-bit length, and many growth steps.
  std::vector<uint8_t> data;
  // Values stay below 0x80, as sysex data must, and the repeating count makes a byte lost or moved
  // at a growth step show up in the comparison.
  for (int i = 0; i < 100000; ++i) data.push_back(static_cast<uint8_t>(i % 128));
  // The closing F7 completes the message in one packet, so merging has no continuation to wait
  // for.
  data.back() = 0xF7;
  logged_read r;
  install_logging_hooks(r);
  // Replaces the logging hook, so it must come after install_logging_hooks. The bytes are copied
  // while the hook runs, and d is not used later.
  r.reader.hooks.on_sysex = [](void*, uint32_t n, const uint8_t* d) { sysex_seen.assign(d, d + n); };
  // 86 8d 20 is 6 * 16384 + 13 * 128 + 32 = 100000, which counts the F7 but not the F0.
  r.input = header + track_bytes(hex("00 f0 86 8d 20") + std::string(data.begin(), data.end()));  // varlen 100000
  r.reader.read();
  // The F0 stands in front of the 100000 data bytes. ASSERT stops the test on a wrong size,
  // because the checks below read that many elements.
  ASSERT_EQ(sysex_seen.size(), 100001u);
  EXPECT_EQ(sysex_seen[0], 0xF0);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), sysex_seen.begin() + 1));
}

// The declared length is 268435455, but the text bytes fill only positions 29 to 31, so the
// reading ends at 32. No text line is logged: a payload cut short is not passed on in part.
TEST(Reader, HugeLengthInATinyFileEndsAtTheInput) {
  // Length 0x0fffffff with three bytes behind it: nothing is reserved ahead.
  EXPECT_EQ(read_log(header + track("00 ff 01 ff ff ff 7f 61 62 63")),
            "header 0 1 96\ntrack_start\nerror premature EOF @32\nexit 1\n");
}

}  // namespace
