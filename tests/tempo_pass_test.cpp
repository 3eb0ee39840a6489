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
#include "cli/fail.h"
#include "smf/reader.h"
#include "support.h"

namespace {

// What either side reported, one line per item.
std::vector<std::string> seen;

void saw_header(uint16_t format, int16_t division) {
  seen.push_back("header " + std::to_string(format) + " " + std::to_string(division));
}
void saw_track() { seen.push_back("track"); }
void saw_change(uint32_t tick, uint32_t tempo) {
  seen.push_back("tempo " + std::to_string(tick) + " " + std::to_string(tempo));
}

const std::string* reader_input = nullptr;
size_t reader_pos = 0;

std::vector<std::string> by_reader(const std::string& bytes, bool merge) {
  seen.clear();
  mf_reader_reset();
  reader_input = &bytes;
  reader_pos = 0;
  Mf_getc = [] { return reader_pos < reader_input->size() ? static_cast<uint8_t>((*reader_input)[reader_pos++]) : -1; };
  Mf_merge_sysex = merge;
  Mf_on_header = [](int16_t format, int16_t, int16_t division) { saw_header(static_cast<uint16_t>(format), division); };
  Mf_on_track_start = saw_track;
  Mf_on_tempo = [](int32_t tempo) { saw_change(static_cast<uint32_t>(Mf_track_time), static_cast<uint32_t>(tempo)); };
  Mf_on_exit = throw_run_exit;
  try {
    mfread();
  } catch (const run_exit&) {
  }
  Mf_on_exit = nullptr;
  mf_reader_reset();
  return seen;
}

// The skimmer's blocks: `block` bytes at a time.
const std::string* skim_input = nullptr;
size_t skim_pos = 0, skim_block = 1;

std::vector<std::string> by_tempo_pass(const std::string& bytes, bool merge, size_t block) {
  seen.clear();
  skim_input = &bytes;
  skim_pos = 0;
  skim_block = block;
  byte_source in{nullptr, nullptr, [](byte_source& s) {
                   if (skim_pos >= skim_input->size()) return false;
                   const size_t n = std::min(skim_block, skim_input->size() - skim_pos);
                   s.pos = reinterpret_cast<const uint8_t*>(skim_input->data()) + skim_pos;
                   s.end = s.pos + n;
                   skim_pos += n;
                   return true;
                 }};
  tempo_pass(in, merge, {saw_header, saw_track, saw_change});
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
