// Every file of the shared corpus, listed, compiled and listed again, must
// give the same listing, with nothing on standard error; a file encoded the
// way mtxasm writes (with or without -r) must come back byte for byte.
// Skipped when the corpus folder is absent.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "support.h"

namespace {

struct variant {
  std::vector<std::string> lister_flags;
  std::vector<std::string> compiler_flags;
};
// Plain listing, running status, and the listing forms that change the text
// most (measure times, note names, long keywords, folded data, packets,
// times in seconds, raw UTF-8).
const variant variants[] = {
    {{}, {}},
    {{}, {"-r"}},
    {{"-b", "-n", "-v", "-f40"}, {}},
    {{"-m", "-f26"}, {"-r"}},
    {{"-s", "-u", "-f30"}, {}},
};

std::vector<std::string> with(std::vector<std::string> flags, const std::vector<std::string>& files) {
  flags.insert(flags.end(), files.begin(), files.end());
  return flags;
}

// ---- Would mtxasm write these very bytes from the file's listing?

struct encodings {
  bool plain = true;    // every channel message carries its status (mtxasm)
  bool running = true;  // every status that may be left out is (mtxasm -r)
};

// Walks a file and rules out an encoding wherever the writer would write
// other bytes: a header chunk longer than 6, chunks other than the
// announced tracks, padded or over-long varlens, a status left out or not
// as the writer does it, a sysex that needs its continuation, an end of
// track or fixed-layout meta longer than its layout, a KeySig mode other
// than 0 or 1, a TimeSig power of 0x80 or more, bend bytes above 127, and a
// track that does not end with an end of track. Everything else, data bytes
// above 127 in the other channel messages included, is written as read.
class writer_check {
 public:
  explicit writer_check(const std::string& bytes) : s_(bytes) {}

  encodings run() {
    if (!take_id("MThd") || be32() != 6) return none();
    pos_ += 2;
    const uint32_t ntracks = be16();
    pos_ += 2;
    for (uint32_t k = 0; k < ntracks && ok_; ++k) track();
    if (pos_ != s_.size()) ok_ = false;
    return ok_ ? e_ : none();
  }

 private:
  static encodings none() { return {false, false}; }

  bool have(size_t n) const { return ok_ && s_.size() - pos_ >= n; }
  uint8_t byte() {
    if (!have(1)) {
      ok_ = false;
      return 0;
    }
    return static_cast<uint8_t>(s_[pos_++]);
  }
  // Operands of | are unsequenced: one read per statement.
  uint32_t be16() {
    const uint32_t high = byte();
    return high << 8 | byte();
  }
  uint32_t be32() {
    const uint32_t high = be16();
    return high << 16 | be16();
  }
  bool take_id(const char* id) {
    if (!have(4) || s_.compare(pos_, 4, id) != 0) return false;
    pos_ += 4;
    return true;
  }
  // A varlen as the writer writes it: no leading 0x80 group, at most 4 bytes.
  uint32_t varlen() {
    uint32_t value = 0;
    for (int n = 0; n < 4; ++n) {
      const uint8_t b = byte();
      if (n == 0 && b == 0x80) ok_ = false;
      value = value << 7 | (b & 0x7F);
      if (!(b & 0x80)) return value;
    }
    ok_ = false;
    return value;
  }

  void track() {
    if (!take_id("MTrk")) {
      ok_ = false;
      return;
    }
    const uint32_t length = be32();
    const size_t end = pos_ + length;
    if (end > s_.size()) ok_ = false;
    uint8_t last_status = 0;  // the writer's: 0 after sysex, 0xFF after a meta
    bool ended = false;       // the last event was an end of track
    uint64_t time = 0;
    while (ok_ && pos_ < end) {
      time += varlen();
      if (time >= (1u << 31)) ok_ = false;  // listed times are 32-bit signed
      const uint8_t b = byte();
      ended = false;
      if (b < 0xF0) {  // a channel message, its status maybe left out
        const bool omitted = b < 0x80;
        const uint8_t status = omitted ? last_status : b;
        if (omitted && (status < 0x80 || status >= 0xF0)) ok_ = false;
        const uint8_t first = omitted ? b : byte();
        const bool two = (status & 0xF0) != 0xC0 && (status & 0xF0) != 0xD0;
        const uint8_t second = two ? byte() : 0;
        const bool repeat = status == last_status && first < 0x80;
        if (omitted) e_.plain = false;
        if (!omitted && repeat) e_.running = false;
        if ((status & 0xF0) == 0xE0 && (first > 0x7F || second > 0x7F)) ok_ = false;
        last_status = status;
      } else if (b == 0xF0 || b == 0xF7) {
        const uint32_t n = varlen();
        if (!have(n)) return void(ok_ = false);
        // Merging joins an F0 packet without its F7 to what follows.
        if (b == 0xF0 && (n == 0 || s_[pos_ + n - 1] != '\xF7')) ok_ = false;
        pos_ += n;
        last_status = 0;
      } else if (b == 0xFF) {
        const uint8_t type = byte();
        const uint32_t n = varlen();
        if (!have(n)) return void(ok_ = false);
        const uint8_t* d = reinterpret_cast<const uint8_t*>(s_.data() + pos_);
        for (const auto& [t, layout] : fixed_layouts)
          if (type == t && n > layout) ok_ = false;
        if (type == 0x59 && n == 2 && d[1] > 1) ok_ = false;
        if (type == 0x58 && n == 4 && d[1] >= 0x80) ok_ = false;
        ended = type == 0x2F;
        pos_ += n;
        last_status = 0xFF;
      } else {
        ok_ = false;
      }
    }
    if (pos_ != end || !ended) ok_ = false;
  }

  struct layout {
    uint8_t type, length;
  };
  static constexpr layout fixed_layouts[] = {{0x00, 2}, {0x2F, 0}, {0x51, 3}, {0x54, 5}, {0x58, 4}, {0x59, 2}};

  const std::string& s_;
  size_t pos_ = 0;
  bool ok_ = true;
  encodings e_;
};

TEST(RoundTrip, WriterCheckKnowsTheWritersBytes) {
  // MThd, one track: two notes on channel 1, end of track.
  const std::string head = hex("4d546864 00000006 0000 0001 0060  4d54726b");
  struct row {
    const char* events;
    bool plain, running;
  };
  const row rows[] = {
      {"0000000c 00903c40 00903c40 00ff2f00", true, false},
      {"0000000b 00903c40 003c40 00ff2f00", false, true},
      {"0000000c 00903c40 0090c840 00ff2f00", true, true},  // a data byte above 127 keeps its status
      {"0000000c 00903c40 00913c40 00ff2f00", true, true},
      {"00000009 8000903c40 00ff2f00", false, false},       // a padded delta
      {"00000008 00903c40 00ff2f01", false, false},         // end of track with data
      {"00000004 00903c40", false, false},                  // no end of track
      {"00000009 00f0024142 00ff2f00", false, false},       // sysex waiting for its continuation
      {"00000009 00f7024142 00ff2f00", true, true},         // an escape packet
      {"0000000a 00ff59020301 00ff2f00", true, true},
      {"0000000a 00ff59020302 00ff2f00", false, false},     // KeySig mode 2 lists as minor
      {"00000008 00e00080 00ff2f00", false, false},         // bend bytes above 127
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.events);
    const encodings e = writer_check(head + hex(r.events)).run();
    EXPECT_EQ(e.plain, r.plain);
    EXPECT_EQ(e.running, r.running);
  }
}

TEST(RoundTrip, CorpusListsBackTheSame) {
  const std::vector<std::string> files = corpus_files();
  if (files.empty()) GTEST_SKIP() << "no corpus at " << CORPUS_DIR;
  const std::string dir = temp_dir();
  const std::string text = dir + "/a.txt";
  const std::string compiled = dir + "/g.mid";
  int exact = 0;
  for (const std::string& file : files) {
    const std::string original = read_file(file);
    const encodings written = writer_check(original).run();
    bool back = false;
    for (const variant& v : variants) {
      SCOPED_TRACE(file + " " + testing::PrintToString(v.lister_flags) + " " +
                   testing::PrintToString(v.compiler_flags));
      const run_result first = run_program(MTXDIS_PATH, with(v.lister_flags, {file}));
      ASSERT_EQ(first.status, 0);
      ASSERT_EQ(first.err, "");
      write_file(text, first.out);
      const run_result compile = run_program(MTXASM_PATH, with(v.compiler_flags, {text, compiled}));
      EXPECT_EQ(compile.status, 0);
      EXPECT_EQ(compile.err, "");
      const run_result second = run_program(MTXDIS_PATH, with(v.lister_flags, {compiled}));
      EXPECT_EQ(second.status, 0);
      EXPECT_EQ(second.err, "");
      EXPECT_TRUE(second.out == first.out) << "listings differ";
      const bool running = !v.compiler_flags.empty();
      if (running ? written.running : written.plain) {
        EXPECT_TRUE(read_file(compiled) == original) << "written as mtxasm writes, but other bytes came back";
        back = true;
      }
    }
    exact += back;
  }
  std::printf("%d of %zu samples come back byte for byte\n", exact, files.size());
  RecordProperty("byte_for_byte", exact);
}

}  // namespace
