// The first pass of -s frames events as the reader does: on every input both
// report the same header, track starts and tempo events, in the same order,
// and stop at the same place. Inputs: hand-made edge cases, every truncation
// of the bundled example, the lister fuzz corpus, and the sample corpus when
// present; each with sysex merging on and off, and read in blocks of 1 byte
// and of the whole input.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "lister/tempo_pass.h"
#include "smf/diagnostics.h"
#include "smf/reader.h"
#include "support.h"

namespace {

// What either side reported, one line per item.
using report = std::vector<std::string>;
report& of(void* context) { return *static_cast<report*>(context); }

void saw_header(void* c, uint16_t format, int16_t division) {
  of(c).push_back("header " + std::to_string(format) + " " + std::to_string(division));
}
void saw_track(void* c) { of(c).push_back("track"); }
void saw_change(void* c, uint32_t tick, uint32_t tempo) {
  of(c).push_back("tempo " + std::to_string(tick) + " " + std::to_string(tempo));
}

// The reader with every byte in its window.
report by_reader(const std::string& bytes, bool merge) {
  struct seen_by_reader {
    report seen;
    mf_reader reader;
  } r;
  r.reader.context = &r;
  r.reader.source.pos = reinterpret_cast<const uint8_t*>(bytes.data());
  r.reader.source.end = r.reader.source.pos + bytes.size();
  r.reader.merge_sysex = merge;
  r.reader.hooks.on_header = [](void* c, int16_t format, int16_t, int16_t division) {
    saw_header(&static_cast<seen_by_reader*>(c)->seen, static_cast<uint16_t>(format), division);
  };
  r.reader.hooks.on_track_start = [](void* c) { saw_track(&static_cast<seen_by_reader*>(c)->seen); };
  r.reader.hooks.on_tempo = [](void* c, int32_t tempo) {
    seen_by_reader& self = *static_cast<seen_by_reader*>(c);
    saw_change(&self.seen, static_cast<uint32_t>(self.reader.track_time), static_cast<uint32_t>(tempo));
  };
  try {
    r.reader.read();
  } catch (const mf_stop&) {
  }
  return r.seen;
}

// The skimmer's blocks: `block` bytes at a time.
report by_tempo_pass(const std::string& bytes, bool merge, size_t block) {
  struct blocks {
    const std::string& input;
    size_t pos, block;
  } b{bytes, 0, block};
  report seen;
  byte_source in{nullptr, nullptr,
                 [](byte_source& s) {
                   blocks& b = *static_cast<blocks*>(s.context);
                   if (b.pos >= b.input.size()) return false;
                   const size_t n = std::min(b.block, b.input.size() - b.pos);
                   s.pos = reinterpret_cast<const uint8_t*>(b.input.data()) + b.pos;
                   s.end = s.pos + n;
                   b.pos += n;
                   return true;
                 },
                 &b};
  tempo_pass(in, merge, {saw_header, saw_track, saw_change, &seen});
  return seen;
}

std::vector<std::string> inputs() {
  std::vector<std::string> all = {
      // Tempo events in several tracks, after running status, sysex, escapes and metas.
      mthd("0001 0003 0060") + track("00 ff 51 03 07 a1 20  60 90 3c 40  10 3c 00  00 ff 2f 00") +
          track("00 c0 05  81 00 ff 51 03 0f 42 40  00 f0 03 43 12 f7  00 f7 01 02  83 00 ff 51 04 01 02 03 04") +
          track("00 a0 3c 10 30 20 ff 51 02 01 02  00 e0 00 40 00 ff 01 03 61 62 63"),
      // A long header, a padded delta, a sysex continued (merging decides).
      "MThd" + be32(8) + hex("0000 0001 0060 aa bb") +
          track("80 80 00 ff 51 03 00 00 01  00 f0 02 43 12  05 f7 02 07 f7  00 ff 51 03 00 00 02"),
      // A sysex waiting for its continuation meets a tempo event.
      mthd("0000 0001 0060") + track("00 f0 02 43 12  00 ff 51 03 00 00 03"),
      // A tempo event whose data run past the end of the input.
      mthd("0000 0001 0060") + track("00 ff 51 05 01 02 03"),
      // An event that runs past its chunk; the next chunk starts where it stops.
      mthd("0001 0002 0060") + "MTrk" + be32(2) + hex("00 ff 51 03 01 02 03") + track("00 ff 51 03 04 05 06"),
      // Running status after a meta, a stray status byte, a bad chunk id.
      mthd("0000 0001 0060") + track("00 ff 51 03 01 02 03  00 40"),
      mthd("0000 0001 0060") + track("00 ff 51 03 01 02 03  00 f4"),
      mthd("0000 0002 0060") + track("00 ff 51 03 01 02 03") + "MTrx",
      mthd("0000 0001 0060") + "MTrk" + be32(0x80000000) + hex("00 ff 51 03 01 02 03"),
      "", "MTh", "RIFF",
  };
  const std::string example = read_file(SOURCE_DIR "/examples/song.mid");
  for (size_t n = 0; n <= example.size(); ++n) all.push_back(example.substr(0, n));
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(SOURCE_DIR "/fuzz/corpus/lister_fuzz", ec)) {
    const std::string bytes = read_file(e.path().string());
    if (!bytes.empty()) all.push_back(bytes.substr(1));  // after the fuzzer's flag byte
  }
  for (const std::string& file : corpus_files()) all.push_back(read_file(file));
  return all;
}

TEST(TempoPass, MeetsWhatTheReaderMeets) {
  const std::vector<std::string> all = inputs();
  ASSERT_GT(all.size(), 500u);
  size_t tempos = 0;
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i].rfind("RIFF", 0) == 0) continue;  // unwrapped by the reader, which then walks the first pass
    for (const bool merge : {true, false}) {
      SCOPED_TRACE("input " + std::to_string(i) + (merge ? ", merging" : ", -m"));
      const std::vector<std::string> want = by_reader(all[i], merge);
      tempos += static_cast<size_t>(std::count_if(want.begin(), want.end(), [](const std::string& s) { return s[0] == 't' && s[1] == 'e'; }));
      EXPECT_EQ(by_tempo_pass(all[i], merge, 1), want);
      EXPECT_EQ(by_tempo_pass(all[i], merge, all[i].size() + 1), want);
    }
  }
  EXPECT_GT(tempos, 100u);  // the inputs do hold tempo events
}

}  // namespace
