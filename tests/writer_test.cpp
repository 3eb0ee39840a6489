// The SMF writer on its own: whole files written to every kind of output
// (memory, a descriptor that seeks, a pipe, a callback with and without its
// patch), varlens and words inside a track, the channel warning, and each
// failure's text and status. The compiler's use of the writer is tested in
// compiler_test.cpp.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "smf/writer.h"
#include "support.h"

namespace {

using bytes = std::vector<uint8_t>;
using track_fn = void (*)(smf_writer& w, uint16_t track);

// ---- Harness: one writer on one output, its diagnostics kept.

struct test_writer {
  mtx::output out;
  mtx::compile_result said;
  mf_diagnostics diagnostics{nullptr, &said};
  smf_writer w;
  track_fn track;

  test_writer(const mtx::output& o, track_fn t, bool running_status = false) : out(o), track(t) {
    w.out = &out;
    w.diagnostics = &diagnostics;
    w.running_status = running_status;
    w.context = this;
    w.write_track = [](void* context, uint16_t n) {
      auto* self = static_cast<test_writer*>(context);
      self->track(self->w, n);
    };
  }
  // -1 when the file was written to its end, else the status the run stopped with.
  int write(int16_t format, uint16_t ntracks, int16_t division) {
    try {
      mf_write_file(w, format, ntracks, division);
      return -1;
    } catch (const mf_stop& e) {
      return e.status;
    }
  }
  // The diagnostics as mtxasm prints them.
  std::string err() const {
    std::string all;
    for (const mtx::diagnostic& d : said.diagnostics) all += d.text + "\n";
    return all;
  }
};

void empty_track(smf_writer&, uint16_t) {}

// The file written to memory.
bytes file_of(track_fn track, uint16_t ntracks = 1, bool running_status = false, int16_t format = 1,
              int16_t division = 96) {
  std::string file;
  test_writer t(mtx::output::to_memory(file), track, running_status);
  EXPECT_EQ(t.write(format, ntracks, division), -1);
  EXPECT_EQ(t.err(), "");
  return bytes_of(file);
}

const bytes header_1_1_96 = bytes_of(mthd("0001 0001 0060"));

// "MTrk", the length, the events.
bytes track_chunk(const bytes& body) { return bytes_of(track_bytes(std::string(body.begin(), body.end()))); }

// A format-1 file of one track with these events (end of track included).
bytes one_track_file(const bytes& body) {
  bytes expected = header_1_1_96;
  const bytes chunk = track_chunk(body);
  expected.insert(expected.end(), chunk.begin(), chunk.end());
  return expected;
}

// ---- Encodings, inside a track.

struct varlen_case {
  uint32_t value;
  bytes encoded;
};
const varlen_case varlen_cases[] = {
    {0x00, {0x00}},
    {0x7F, {0x7F}},
    {0x80, {0x81, 0x00}},
    {0x2000, {0xC0, 0x00}},
    {0x3FFF, {0xFF, 0x7F}},
    {0x4000, {0x81, 0x80, 0x00}},
    {0x1FFFFF, {0xFF, 0xFF, 0x7F}},
    {0x200000, {0x81, 0x80, 0x80, 0x00}},
    {0x0FFFFFFF, {0xFF, 0xFF, 0xFF, 0x7F}},
};

uint32_t varlen_value = 0;

TEST(Writer, VarlenGroupsMostSignificantFirst) {
  for (const auto& c : varlen_cases) {
    SCOPED_TRACE(c.value);
    varlen_value = c.value;
    bytes body = c.encoded;
    body.insert(body.end(), {0x00, 0xFF, 0x2F, 0x00});
    EXPECT_EQ(file_of([](smf_writer& w, uint16_t) { mf_put_varlen(w, varlen_value); }), one_track_file(body));
  }
}

TEST(Writer, VarlenOfFiveGroupsIsRefused) {
  // 2^28 does not fit four bytes: the writer stops rather than corrupt the file.
  std::string file;
  test_writer t(mtx::output::to_memory(file), [](smf_writer& w, uint16_t) { mf_put_varlen(w, 0x10000000); });
  EXPECT_EQ(t.write(1, 1, 96), 1);
  EXPECT_EQ(t.err(), "Error: variable-length quantity too large\n");
  EXPECT_EQ(file, "");  // nothing handed over
  // So is a delta of 2^28.
  test_writer delta(mtx::output::to_memory(file), [](smf_writer& w, uint16_t) {
    mf_put_meta_event(w, 0x10000000, 0x01, nullptr, 0);
  });
  EXPECT_EQ(delta.write(1, 1, 96), 1);
  EXPECT_EQ(delta.err(), "Error: variable-length quantity too large\n");
}

TEST(Writer, BigEndianWords) {
  EXPECT_EQ(file_of([](smf_writer& w, uint16_t) {
              mf_put_be32(w, 0x01020304);
              mf_put_be16(w, 0xA0B0);
              mf_put_byte(w, 0x00);
              mf_put_meta_event(w, 0, 0x2F, nullptr, 0);
            }),
            one_track_file({0x01, 0x02, 0x03, 0x04, 0xA0, 0xB0, 0x00, 0x00, 0xFF, 0x2F, 0x00}));
}

// ---- Whole files: one track, its events written by the callback.

const uint8_t note_60_64[] = {60, 64};
const uint8_t sysex_data[] = {0xF0, 0x43, 0x12, 0x00, 0xF7};
const uint8_t only_f0[] = {0xF0};
const uint8_t ab[] = {0x41, 0x42};
const uint8_t note_200_64[] = {200, 64};

struct track_case {
  const char* name;
  bool running_status;
  track_fn track;
  bytes body;  // the chunk's events, closing end of track included
};

const track_case track_cases[] = {
    {"empty track gets an end of track", false, empty_track, {0x00, 0xFF, 0x2F, 0x00}},
    {"own end of track is not doubled", false,
     [](smf_writer& w, uint16_t) { mf_put_meta_event(w, 5, 0x2F, nullptr, 0); }, {0x05, 0xFF, 0x2F, 0x00}},
    {"tempo last still gets an end of track", false, [](smf_writer& w, uint16_t) { mf_put_tempo(w, 0, 500000); },
     {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, /**/ 0x00, 0xFF, 0x2F, 0x00}},
    {"meta event with a two-byte delta", false,
     [](smf_writer& w, uint16_t) { mf_put_meta_event(w, 0x80, 0x03, ab, 2); },
     {0x81, 0x00, 0xFF, 0x03, 0x02, 0x41, 0x42, /**/ 0x00, 0xFF, 0x2F, 0x00}},
    {"sysex length counts the bytes after F0", false,
     [](smf_writer& w, uint16_t) { mf_put_sysex_event(w, 0, sysex_data, 5); },
     {0x00, 0xF0, 0x04, 0x43, 0x12, 0x00, 0xF7, /**/ 0x00, 0xFF, 0x2F, 0x00}},
    {"sysex of F0 alone", false, [](smf_writer& w, uint16_t) { mf_put_sysex_event(w, 0, only_f0, 1); },
     {0x00, 0xF0, 0x00, /**/ 0x00, 0xFF, 0x2F, 0x00}},
    {"without running status every status is written", false,
     [](smf_writer& w, uint16_t) {
       mf_put_channel_event(w, 0, 0x90, 0, note_60_64, 2);
       mf_put_channel_event(w, 0, 0x90, 0, note_60_64, 2);
     },
     {0x00, 0x90, 60, 64, /**/ 0x00, 0x90, 60, 64, /**/ 0x00, 0xFF, 0x2F, 0x00}},
    {"running status leaves out a repeated status", true,
     [](smf_writer& w, uint16_t) {
       mf_put_channel_event(w, 0, 0x90, 0, note_60_64, 2);
       mf_put_channel_event(w, 0, 0x90, 0, note_60_64, 2);
       mf_put_channel_event(w, 0, 0x90, 1, note_60_64, 2);
     },
     {0x00, 0x90, 60, 64, /**/ 0x00, 60, 64, /**/ 0x00, 0x91, 60, 64, /**/ 0x00, 0xFF, 0x2F, 0x00}},
    // A reader would take a first data byte of 0x80 or more for a status byte.
    {"a first data byte above 127 keeps its status", true,
     [](smf_writer& w, uint16_t) {
       mf_put_channel_event(w, 0, 0x90, 0, note_60_64, 2);
       mf_put_channel_event(w, 0, 0x90, 0, note_200_64, 2);
       mf_put_channel_event(w, 0, 0x90, 0, note_60_64, 2);
     },
     {0x00, 0x90, 60, 64, /**/ 0x00, 0x90, 200, 64, /**/ 0x00, 60, 64, /**/ 0x00, 0xFF, 0x2F, 0x00}},
    {"a meta event between breaks running status", true,
     [](smf_writer& w, uint16_t) {
       mf_put_channel_event(w, 0, 0x90, 0, note_60_64, 2);
       mf_put_meta_event(w, 0, 0x01, ab, 1);
       mf_put_channel_event(w, 0, 0x90, 0, note_60_64, 2);
     },
     {0x00, 0x90, 60, 64, /**/ 0x00, 0xFF, 0x01, 0x01, 0x41, /**/ 0x00, 0x90, 60, 64, /**/ 0x00, 0xFF,
      0x2F, 0x00}},
    {"a sysex between breaks running status", true,
     [](smf_writer& w, uint16_t) {
       mf_put_channel_event(w, 0, 0xC0, 3, note_60_64, 1);
       mf_put_sysex_event(w, 0, only_f0, 1);
       mf_put_channel_event(w, 0, 0xC0, 3, note_60_64, 1);
     },
     {0x00, 0xC3, 60, /**/ 0x00, 0xF0, 0x00, /**/ 0x00, 0xC3, 60, /**/ 0x00, 0xFF, 0x2F, 0x00}},
};

TEST(Writer, TrackChunks) {
  for (const auto& c : track_cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(file_of(c.track, 1, c.running_status), one_track_file(c.body));
  }
}

TEST(Writer, HeaderWordsAndTrackCount) {
  // MThd, length 6, format 1, 2 tracks, division 96, then two empty tracks.
  const bytes two = file_of(empty_track, 2);
  const bytes empty = track_chunk({0x00, 0xFF, 0x2F, 0x00});
  bytes expected = {0x4D, 0x54, 0x68, 0x64, 0, 0, 0, 6, 0, 1, 0, 2, 0, 0x60};
  expected.insert(expected.end(), empty.begin(), empty.end());
  expected.insert(expected.end(), empty.begin(), empty.end());
  EXPECT_EQ(two, expected);
}

TEST(Writer, SmpteDivisionAndNoTracks) {
  EXPECT_EQ(file_of(empty_track, 0, false, 0, static_cast<int16_t>(0xE728)),
            (bytes{0x4D, 0x54, 0x68, 0x64, 0, 0, 0, 6, 0, 0, 0, 0, 0xE7, 0x28}));
}

TEST(Writer, TrackCountAbove32767) {
  static uint32_t calls;
  calls = 0;
  const bytes file = file_of([](smf_writer&, uint16_t) { ++calls; }, 32768);
  EXPECT_EQ(calls, 32768u);
  EXPECT_EQ(file.size(), 14u + 32768u * 12u);
  EXPECT_EQ(file[10], 0x80);
  EXPECT_EQ(file[11], 0x00);
}

TEST(Writer, ChannelAbove15WarnsAndKeepsTheLowNibble) {
  std::string file;
  test_writer t(mtx::output::to_memory(file),
                [](smf_writer& w, uint16_t) { mf_put_channel_event(w, 0, 0x90, 16, note_60_64, 2); });
  errno = ENOENT;  // an error number of no call of the writer's: not shown
  EXPECT_EQ(t.write(1, 1, 96), -1);
  EXPECT_EQ(t.err(), "error: MIDI channel greater than 16\n");
  ASSERT_EQ(t.said.diagnostics.size(), 1u);
  EXPECT_EQ(t.said.diagnostics[0].kind, mtx::diagnostic_kind::warning);
  EXPECT_EQ(bytes_of(file), one_track_file({0x00, 0x90, 60, 64, 0x00, 0xFF, 0x2F, 0x00}));
}

TEST(Writer, EmptySysexIsRefused) {
  std::string file;
  test_writer t(mtx::output::to_memory(file), [](smf_writer& w, uint16_t) { mf_put_sysex_event(w, 0, only_f0, 0); });
  EXPECT_EQ(t.write(1, 1, 96), 1);
  EXPECT_EQ(t.err(), "Error: empty system-exclusive event\n");
}

// ---- Outputs: every kind gets the same bytes, a track's length patched in
// the block, through the output, or held whole in the block.

// A track of n note-ons at delta 0: 4 bytes each, and the closing 4.
uint32_t notes_in_track = 0;
void write_notes(smf_writer& w, uint16_t) {
  for (uint32_t i = 0; i < notes_in_track; ++i) mf_put_channel_event(w, 0, 0x90, 0, note_60_64, 2);
}
bytes notes_file(uint32_t n, uint16_t ntracks) {
  bytes file = bytes_of(mthd("0001 0000 0060"));
  file[10] = static_cast<uint8_t>(ntracks >> 8);
  file[11] = static_cast<uint8_t>(ntracks);
  bytes body;
  for (uint32_t i = 0; i < n; ++i) body.insert(body.end(), {0x00, 0x90, 60, 64});
  body.insert(body.end(), {0x00, 0xFF, 0x2F, 0x00});
  const bytes chunk = track_chunk(body);
  for (uint16_t t = 0; t < ntracks; ++t) file.insert(file.end(), chunk.begin(), chunk.end());
  return file;
}

// A callback output: the blocks it was handed and the patches it made, the
// k-th write or patch answering otherwise.
struct sink_log {
  bytes file;
  std::vector<size_t> blocks;  // sizes
  int patches = 0;
  int failing_write = 0;  // 1-based; 0: none
  mtx::output::write_result failure = mtx::output::write_result::failed;
  int failing_patch = 0;
};
mtx::output::write_result log_write(void* context, const uint8_t* data, size_t size) {
  auto* log = static_cast<sink_log*>(context);
  log->blocks.push_back(size);
  if (static_cast<int>(log->blocks.size()) == log->failing_write) return log->failure;
  log->file.insert(log->file.end(), data, data + size);
  return mtx::output::write_result::ok;
}
bool log_patch(void* context, uint64_t offset, const uint8_t* data, size_t size) {
  auto* log = static_cast<sink_log*>(context);
  if (++log->patches == log->failing_patch) return false;
  if (offset + size > log->file.size()) return false;
  std::copy(data, data + size, log->file.begin() + static_cast<ptrdiff_t>(offset));
  return true;
}

enum class output_kind { memory, file, pipe, patching_callback, plain_callback };
const output_kind every_output[] = {output_kind::memory, output_kind::file, output_kind::pipe,
                                    output_kind::patching_callback, output_kind::plain_callback};
const char* name_of(output_kind k) {
  switch (k) {
    case output_kind::memory: return "memory";
    case output_kind::file: return "file";
    case output_kind::pipe: return "pipe";
    case output_kind::patching_callback: return "callback with patch";
    case output_kind::plain_callback: return "callback without patch";
  }
  return "";
}

// The file as the output got it, after `before` bytes already there (a
// pipe holds what it is written, up to 4 MiB: read by a thread as it comes).
struct written {
  bytes file;
  sink_log log;
  int status;
  std::string err;
};
written write_through(output_kind kind, track_fn track, uint16_t ntracks, bool running_status = false,
                      const std::string& before = "") {
  written r;
  std::string memory = before;
  FILE* f = nullptr;
  int fds[2] = {-1, -1};
  mtx::output out;
  switch (kind) {
    case output_kind::memory: out = mtx::output::to_memory(memory); break;
    case output_kind::file:
      f = std::tmpfile();
      std::fputs(before.c_str(), f);
      std::fflush(f);
      out = mtx::output::to_descriptor(fileno(f));
      break;
    case output_kind::pipe:
      if (pipe(fds) != 0) std::abort();
      out = mtx::output::to_descriptor(fds[1]);
      break;
    case output_kind::patching_callback: out = mtx::output::to_callback(log_write, &r.log, log_patch); break;
    case output_kind::plain_callback: out = mtx::output::to_callback(log_write, &r.log); break;
  }
  std::string piped;
  std::thread reader;
  if (kind == output_kind::pipe) {
    reader = std::thread([&] {
      char buf[65536];
      ssize_t n;
      while ((n = read(fds[0], buf, sizeof buf)) > 0) piped.append(buf, static_cast<size_t>(n));
    });
  }
  test_writer t(out, track, running_status);
  r.status = t.write(1, ntracks, 96);
  r.err = t.err();
  switch (kind) {
    case output_kind::memory: r.file = bytes_of(memory.substr(before.size())); break;
    case output_kind::file: {
      const std::string all = read_stream(f);
      EXPECT_EQ(all.substr(0, before.size()), before);
      r.file = bytes_of(all.substr(before.size()));
      std::fclose(f);
      break;
    }
    case output_kind::pipe:
      close(fds[1]);
      reader.join();
      close(fds[0]);
      r.file = bytes_of(piped);
      break;
    case output_kind::patching_callback:
    case output_kind::plain_callback: r.file = r.log.file; break;
  }
  return r;
}

TEST(Writer, EveryOutputGetsTheSameBytes) {
  // Tracks of every kind, under running status too; a small file is one block.
  for (const output_kind kind : every_output) {
    for (const auto& c : track_cases) {
      SCOPED_TRACE(std::string(name_of(kind)) + ": " + c.name);
      const written r = write_through(kind, c.track, 3, c.running_status, "abc");
      EXPECT_EQ(r.status, -1);
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.file, file_of(c.track, 3, c.running_status));
      if (kind == output_kind::patching_callback || kind == output_kind::plain_callback) {
        EXPECT_EQ(r.log.blocks.size(), 1u);
        EXPECT_EQ(r.log.patches, 0);
      }
    }
  }
}

TEST(Writer, SmallTracksArePatchedInTheBlock) {
  // 65,535 tracks: every length is patched in the block, also where a
  // chunk's header straddles two blocks; every block but the last is full
  // but for the track kept whole, and nothing is patched through the output.
  notes_in_track = 1;
  const bytes expected = notes_file(1, 65535);
  for (const output_kind kind : every_output) {
    SCOPED_TRACE(name_of(kind));
    const written r = write_through(kind, write_notes, 65535, false, "abc");
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.file == expected);
    EXPECT_EQ(r.file.size(), 14u + 65535u * 16u);
    if (kind == output_kind::patching_callback || kind == output_kind::plain_callback) {
      EXPECT_LE(r.log.blocks.size(), r.file.size() / (131072 - 16) + 1);
      EXPECT_EQ(r.log.patches, 0);
    }
  }
}

TEST(Writer, TracksAcrossBlockBoundaries) {
  // A small track that would straddle a block is kept whole and patched in
  // place; one larger than the block is patched through the output, or held
  // whole where the output cannot patch.
  struct size_case {
    const char* name;
    uint32_t notes;
    uint16_t ntracks;
    int patches;  // through a callback's patch
  };
  const size_case cases[] = {
      {"small tracks filling several blocks", 1000, 100, 0},
      {"a track exactly one block long", (131072 - 12) / 4, 2, 0},
      {"tracks larger than the block", 100000, 3, 3},
  };
  for (const output_kind kind : every_output) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(name_of(kind)) + ": " + c.name);
      notes_in_track = c.notes;
      const written r = write_through(kind, write_notes, c.ntracks, false, "abc");
      EXPECT_EQ(r.status, -1);
      EXPECT_EQ(r.err, "");
      EXPECT_TRUE(r.file == notes_file(c.notes, c.ntracks));  // no megabyte diff on failure
      if (kind == output_kind::patching_callback) {
        EXPECT_EQ(r.log.patches, c.patches);
      }
      if (kind == output_kind::plain_callback) {
        // Each large track went in one block of its own.
        size_t largest = 0;
        for (const size_t b : r.log.blocks) largest = std::max(largest, b);
        EXPECT_GE(largest, c.patches ? 8u + 4u * c.notes + 4u : 0u);
      }
    }
  }
}

// ---- Failures of the output.

TEST(Writer, DescriptorThatCannotBeWritten) {
  // The output failure ends the run at once, as mtxasm's full disk does.
  FILE* r = std::fopen("/dev/null", "r");
  ASSERT_NE(r, nullptr);
  for (const int fd : {fileno(r), -5}) {
    SCOPED_TRACE(fd);
    static int tracks_written;
    tracks_written = 0;
    notes_in_track = 40000;  // past the block: the first write is inside the first track
    test_writer t(mtx::output::to_descriptor(fd), [](smf_writer& w, uint16_t n) {
      write_notes(w, n);
      ++tracks_written;
    });
    EXPECT_EQ(t.write(1, 3, 96), 1);
    EXPECT_EQ(t.err(), "Error: Output file error\n");
    ASSERT_EQ(t.said.diagnostics.size(), 1u);
    EXPECT_EQ(t.said.diagnostics[0].kind, mtx::diagnostic_kind::output_failure);
    EXPECT_LE(tracks_written, 1);
  }
  std::fclose(r);
}

TEST(Writer, CallbackFailures) {
  // `failed` drops the rest and says the failure at the end, the run goes
  // on; `stop` ends it at once without a word; a failed patch is a failure.
  struct failure_case {
    const char* name;
    int failing_write;
    mtx::output::write_result answer;
    int failing_patch;
    int status;
    const char* err;
    size_t blocks;  // handed to the callback
  };
  const failure_case cases[] = {
      {"first block fails", 1, mtx::output::write_result::failed, 0, -1, "Error: Output file error\n", 1},
      {"third block fails", 3, mtx::output::write_result::failed, 0, -1, "Error: Output file error\n", 3},
      {"first block stops", 1, mtx::output::write_result::stop, 0, 1, "", 1},
      {"sixth block stops", 6, mtx::output::write_result::stop, 0, 1, "", 6},
      {"a patch fails", 0, mtx::output::write_result::ok, 2, -1, "Error: Output file error\n", 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sink_log log;
    log.failing_write = c.failing_write;
    log.failure = c.answer;
    log.failing_patch = c.failing_patch;
    static int tracks_written;
    tracks_written = 0;
    notes_in_track = 100000;  // 400 kB: three blocks, then a patch
    test_writer t(mtx::output::to_callback(log_write, &log, log_patch), [](smf_writer& w, uint16_t n) {
      write_notes(w, n);
      ++tracks_written;
    });
    EXPECT_EQ(t.write(1, 2, 96), c.status);
    EXPECT_EQ(t.err(), c.err);
    EXPECT_EQ(log.blocks.size(), c.blocks);
    if (c.status == -1) {
      EXPECT_EQ(tracks_written, 2);  // the run went on
    }
  }
}

}  // namespace
