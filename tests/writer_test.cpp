// The SMF writer on its own: whole files written through a seekable stream,
// varlens through a capturing hook, and each fatal error's text and status.
// The compiler's use of the writer is tested in compiler_test.cpp.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/fail.h"
#include "smf/writer.h"
#include "support.h"

namespace {

using bytes = std::vector<uint8_t>;

// ---- Harness: Mf_putc into a temporary file, exits and errors caught.

FILE* sink = nullptr;
int put_to_sink(int byte) { return std::fputc(byte, sink) == EOF ? -1 : byte; }

bytes captured;
int capture(int byte) {
  captured.push_back(static_cast<uint8_t>(byte));
  return byte;
}

std::string error_text;
void keep_error(const char* text) { error_text = text; }

using track_fn = int (*)(uint16_t);

struct writer_fixture : ::testing::Test {
  void SetUp() override {
    sink = std::tmpfile();
    ASSERT_NE(sink, nullptr);
    Mf_putc = put_to_sink;
    Mf_mf_writetrack = nullptr;
    Mf_running_status = 0;
    Mf_on_exit = throw_run_exit;
    Mf_on_error = keep_error;
    error_text.clear();
    captured.clear();
  }
  void TearDown() override {
    std::fclose(sink);
    Mf_putc = nullptr;
    Mf_mf_writetrack = nullptr;
    Mf_running_status = 0;
    Mf_on_exit = nullptr;
    Mf_on_error = nullptr;
  }
  // The file as written, or the exit status in `status` when the writer ended the run.
  static bytes write_file(int16_t format, uint16_t ntracks, int16_t division, int* status = nullptr) {
    try {
      mfmf_write(format, ntracks, division, sink);
      if (status) *status = -1;
    } catch (const run_exit& e) {
      if (status) *status = e.status;
    }
    return bytes_of(read_stream(sink));
  }
};

const bytes header_1_1_96 = bytes_of(mthd("0001 0001 0060"));

// "MTrk", the length, the events.
bytes track_chunk(const bytes& body) { return bytes_of(track_bytes(std::string(body.begin(), body.end()))); }

// ---- Encodings.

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

TEST_F(writer_fixture, VarlenGroupsMostSignificantFirst) {
  Mf_putc = capture;
  for (const auto& c : varlen_cases) {
    SCOPED_TRACE(c.value);
    captured.clear();
    mf_put_varlen(c.value);
    EXPECT_EQ(captured, c.encoded);
  }
}

TEST_F(writer_fixture, VarlenOfFiveGroupsIsRefused) {
  // 2^28 does not fit four bytes: the writer stops rather than corrupt the file.
  Mf_putc = capture;
  int status = 0;
  try {
    mf_put_varlen(0x10000000);
  } catch (const run_exit& e) {
    status = e.status;
  }
  EXPECT_EQ(status, 1);
  EXPECT_TRUE(captured.empty());
}

TEST_F(writer_fixture, BigEndianWords) {
  Mf_putc = capture;
  mf_put_be32(0x01020304);
  mf_put_be16(0xA0B0);
  EXPECT_EQ(captured, (bytes{0x01, 0x02, 0x03, 0x04, 0xA0, 0xB0}));
}

// ---- Whole files: one track, its events written by the callback.

const uint8_t note_60_64[] = {60, 64};
const uint8_t sysex_data[] = {0xF0, 0x43, 0x12, 0x00, 0xF7};
const uint8_t only_f0[] = {0xF0};
const uint8_t ab[] = {0x41, 0x42};
const uint8_t note_200_64[] = {200, 64};

struct track_case {
  const char* name;
  int16_t running_status;
  track_fn track;
  bytes body;  // the chunk's events, closing end of track included
};

const track_case track_cases[] = {
    {"empty track gets an end of track", 0, [](uint16_t) { return 0; }, {0x00, 0xFF, 0x2F, 0x00}},
    {"own end of track is not doubled", 0,
     [](uint16_t) { return mf_put_meta_event(5, 0x2F, nullptr, 0); }, {0x05, 0xFF, 0x2F, 0x00}},
    {"tempo last still gets an end of track", 0,
     [](uint16_t) {
       mf_put_tempo(0, 500000);
       return 0;
     },
     {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, /**/ 0x00, 0xFF, 0x2F, 0x00}},
    {"meta event with a two-byte delta", 0,
     [](uint16_t) { return mf_put_meta_event(0x80, 0x03, ab, 2); },
     {0x81, 0x00, 0xFF, 0x03, 0x02, 0x41, 0x42, /**/ 0x00, 0xFF, 0x2F, 0x00}},
    {"sysex length counts the bytes after F0", 0,
     [](uint16_t) { return mf_put_sysex_event(0, sysex_data, 5); },
     {0x00, 0xF0, 0x04, 0x43, 0x12, 0x00, 0xF7, /**/ 0x00, 0xFF, 0x2F, 0x00}},
    {"sysex of F0 alone", 0, [](uint16_t) { return mf_put_sysex_event(0, only_f0, 1); },
     {0x00, 0xF0, 0x00, /**/ 0x00, 0xFF, 0x2F, 0x00}},
    {"without running status every status is written", 0,
     [](uint16_t) {
       mf_put_channel_event(0, 0x90, 0, note_60_64, 2);
       return mf_put_channel_event(0, 0x90, 0, note_60_64, 2);
     },
     {0x00, 0x90, 60, 64, /**/ 0x00, 0x90, 60, 64, /**/ 0x00, 0xFF, 0x2F, 0x00}},
    {"running status leaves out a repeated status", 1,
     [](uint16_t) {
       mf_put_channel_event(0, 0x90, 0, note_60_64, 2);
       mf_put_channel_event(0, 0x90, 0, note_60_64, 2);
       return mf_put_channel_event(0, 0x90, 1, note_60_64, 2);
     },
     {0x00, 0x90, 60, 64, /**/ 0x00, 60, 64, /**/ 0x00, 0x91, 60, 64, /**/ 0x00, 0xFF, 0x2F, 0x00}},
    // A reader would take a first data byte of 0x80 or more for a status byte.
    {"a first data byte above 127 keeps its status", 1,
     [](uint16_t) {
       mf_put_channel_event(0, 0x90, 0, note_60_64, 2);
       mf_put_channel_event(0, 0x90, 0, note_200_64, 2);
       return mf_put_channel_event(0, 0x90, 0, note_60_64, 2);
     },
     {0x00, 0x90, 60, 64, /**/ 0x00, 0x90, 200, 64, /**/ 0x00, 60, 64, /**/ 0x00, 0xFF, 0x2F, 0x00}},
    {"a meta event between breaks running status", 1,
     [](uint16_t) {
       mf_put_channel_event(0, 0x90, 0, note_60_64, 2);
       mf_put_meta_event(0, 0x01, ab, 1);
       return mf_put_channel_event(0, 0x90, 0, note_60_64, 2);
     },
     {0x00, 0x90, 60, 64, /**/ 0x00, 0xFF, 0x01, 0x01, 0x41, /**/ 0x00, 0x90, 60, 64, /**/ 0x00, 0xFF,
      0x2F, 0x00}},
    {"a sysex between breaks running status", 1,
     [](uint16_t) {
       mf_put_channel_event(0, 0xC0, 3, note_60_64, 1);
       mf_put_sysex_event(0, only_f0, 1);
       return mf_put_channel_event(0, 0xC0, 3, note_60_64, 1);
     },
     {0x00, 0xC3, 60, /**/ 0x00, 0xF0, 0x00, /**/ 0x00, 0xC3, 60, /**/ 0x00, 0xFF, 0x2F, 0x00}},
};

TEST_F(writer_fixture, TrackChunks) {
  for (const auto& c : track_cases) {
    SCOPED_TRACE(c.name);
    std::fclose(sink);
    sink = std::tmpfile();
    Mf_running_status = c.running_status;
    Mf_mf_writetrack = c.track;
    bytes expected = header_1_1_96;
    const bytes chunk = track_chunk(c.body);
    expected.insert(expected.end(), chunk.begin(), chunk.end());
    EXPECT_EQ(write_file(1, 1, 96), expected);
  }
}

TEST_F(writer_fixture, HeaderWordsAndTrackCount) {
  Mf_mf_writetrack = [](uint16_t) { return 0; };
  // MThd, length 6, format 1, 2 tracks, division 96, then two empty tracks.
  const bytes two = write_file(1, 2, 96);
  const bytes empty = track_chunk({0x00, 0xFF, 0x2F, 0x00});
  bytes expected = {0x4D, 0x54, 0x68, 0x64, 0, 0, 0, 6, 0, 1, 0, 2, 0, 0x60};
  expected.insert(expected.end(), empty.begin(), empty.end());
  expected.insert(expected.end(), empty.begin(), empty.end());
  EXPECT_EQ(two, expected);
}

TEST_F(writer_fixture, SmpteDivisionAndNoTracks) {
  Mf_mf_writetrack = [](uint16_t) { return 0; };
  EXPECT_EQ(write_file(0, 0, static_cast<int16_t>(0xE728)),
            (bytes{0x4D, 0x54, 0x68, 0x64, 0, 0, 0, 6, 0, 0, 0, 0, 0xE7, 0x28}));
}

TEST_F(writer_fixture, TrackCountAbove32767) {
  static uint32_t calls;
  calls = 0;
  Mf_mf_writetrack = [](uint16_t) { return static_cast<int>(++calls); };
  const bytes file = write_file(1, 32768, 96);
  EXPECT_EQ(calls, 32768u);
  EXPECT_EQ(file.size(), 14u + 32768u * 12u);
  EXPECT_EQ(file[10], 0x80);
  EXPECT_EQ(file[11], 0x00);
}

TEST_F(writer_fixture, ChannelAbove15WarnsAndKeepsTheLowNibble) {
  Mf_mf_writetrack = [](uint16_t) { return mf_put_channel_event(0, 0x90, 16, note_60_64, 2); };
  errno = 0;
  stderr_capture err;
  const bytes file = write_file(1, 1, 96);
  EXPECT_EQ(err.text(), "error: MIDI channel greater than 16\n: Success\n");
  bytes expected = header_1_1_96;
  const bytes chunk = track_chunk({0x00, 0x90, 60, 64, 0x00, 0xFF, 0x2F, 0x00});
  expected.insert(expected.end(), chunk.begin(), chunk.end());
  EXPECT_EQ(file, expected);
}

TEST_F(writer_fixture, DataWriteStopsAtTheFirstByteNotEchoed) {
  Mf_putc = [](int byte) { return byte == 0x42 ? 0 : capture(byte); };
  EXPECT_EQ(mf_put_meta_event(0, 0x01, ab, 2), -1);
  EXPECT_EQ(mf_put_sysex_event(0, sysex_data, 5), 5);  // no 0x42 in it
  captured.clear();
  const uint8_t sysex_42[] = {0xF0, 0x42, 0x43};
  EXPECT_EQ(mf_put_sysex_event(0, sysex_42, 3), -1);
  EXPECT_EQ(captured, (bytes{0x00, 0xF0, 0x02}));
}

// ---- Fatal errors: text to Mf_on_error, then status 1.

int fail_on_fifth(int byte) {
  static int count = 0;
  if (byte < 0) return count = 0;  // reset
  return ++count == 5 ? -1 : byte;
}

struct failure_case {
  const char* name;
  int (*putc)(int);
  track_fn track;
  bool pipe_stream;
  const char* text;
  size_t bytes_kept;  // of the file before the failure
};
const failure_case failure_cases[] = {
    {"no output hook", nullptr, [](uint16_t) { return 0; }, false,
     "mfmf_write() called without setting Mf_putc", 0},
    {"no track callback", put_to_sink, nullptr, false,
     "mfmf_write() called without setting Mf_mf_writetrack", 0},
    {"hook fails", fail_on_fifth, [](uint16_t) { return 0; }, false, "error writing", 0},
    {"output cannot seek", put_to_sink, [](uint16_t) { return 0; }, true,
     "error seeking during final stage of write", 14 + 12},
};

TEST_F(writer_fixture, FatalErrors) {
  for (const auto& c : failure_cases) {
    SCOPED_TRACE(c.name);
    error_text.clear();
    std::fclose(sink);
    int pipe_fds[2] = {-1, -1};
    if (c.pipe_stream) {
      ASSERT_EQ(pipe(pipe_fds), 0);
      sink = fdopen(pipe_fds[1], "wb");
    } else {
      sink = std::tmpfile();
    }
    fail_on_fifth(-1);
    Mf_putc = c.putc;
    Mf_mf_writetrack = c.track;
    int status = 0;
    try {
      mfmf_write(1, 1, 96, sink);
    } catch (const run_exit& e) {
      status = e.status;
    }
    EXPECT_EQ(status, 1);
    EXPECT_EQ(error_text, c.text);
    if (c.pipe_stream) {
      std::fflush(sink);
      std::string got(64, '\0');
      const ssize_t n = read(pipe_fds[0], got.data(), got.size());
      EXPECT_EQ(n, static_cast<ssize_t>(c.bytes_kept));
      close(pipe_fds[0]);
    }
  }
}

// A stream whose k-th position query or seek fails, or whose writes fail:
// the writer must stop at each, since an unchecked seek lets the next track
// overwrite this one. Only a stream of our own can fail one given call, and
// POSIX has no such stream: this takes fopencookie (glibc and musl; BSD's
// funopen would do the same) where CMake found it, and is skipped elsewhere.
#ifdef MTX_HAVE_FOPENCOOKIE
struct faulty_stream {
  int seeks = 0;
  int failing_seek = 0;  // 1-based; 0: none fails
  bool writes_fail = false;
};
ssize_t faulty_write(void* cookie, const char*, size_t size) {
  return static_cast<faulty_stream*>(cookie)->writes_fail ? -1 : static_cast<ssize_t>(size);
}
template <typename offset>  // off64_t in glibc, off_t in musl
int faulty_seek(void* cookie, offset* position, int) {
  auto* f = static_cast<faulty_stream*>(cookie);
  if (++f->seeks == f->failing_seek) return -1;
  *position = 0;  // where it lands does not matter here
  return 0;
}

TEST_F(writer_fixture, EveryTellSeekAndFlushIsChecked) {
  struct stream_case {
    const char* name;
    faulty_stream stream;
    uint16_t ntracks;
    const char* text;  // "" when the file is written
  };
  // Per track (byte by byte, no block): the position at its end, the seek
  // back, the seek forward; the start is known by counting.
  const stream_case cases[] = {
      {"no failure", {}, 2, ""},
      {"tell at the track end", {0, 1}, 1, "error seeking during final stage of write"},
      {"seek back", {0, 2}, 1, "error seeking during final stage of write"},
      {"seek forward", {0, 3}, 1, "error seeking during final stage of write"},
      {"seek forward after the second track", {0, 6}, 2, "error seeking during final stage of write"},
      {"flush at the end", {0, 0, true}, 0, "error writing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    faulty_stream state = c.stream;
    cookie_io_functions_t io{};
    io.write = faulty_write;
    io.seek = faulty_seek;
    FILE* f = fopencookie(&state, "w", io);
    ASSERT_NE(f, nullptr);
    FILE* saved = sink;
    sink = f;
    Mf_mf_writetrack = [](uint16_t) { return 0; };
    error_text.clear();
    int status = 0;
    try {
      mfmf_write(1, c.ntracks, 96, f);
    } catch (const run_exit& e) {
      status = e.status;
    }
    EXPECT_EQ(status, *c.text ? 1 : 0);
    EXPECT_EQ(error_text, c.text);
    sink = saved;
    state.writes_fail = false;
    std::fclose(f);
  }
}
#else
TEST_F(writer_fixture, EveryTellSeekAndFlushIsChecked) { GTEST_SKIP() << "needs fopencookie"; }
#endif

// ---- Block mode: Mf_write takes the file in blocks, and a track's length
// is patched in the block while the track is still there.

std::vector<bytes> blocks;  // as handed to Mf_write
int32_t keep_block(const uint8_t* data, uint32_t size) {
  blocks.emplace_back(data, data + size);
  std::fwrite(data, 1, size, sink);
  return static_cast<int32_t>(size);
}

struct block_fixture : writer_fixture {
  void SetUp() override {
    writer_fixture::SetUp();
    blocks.clear();
    Mf_write = keep_block;
  }
  void TearDown() override {
    Mf_write = nullptr;
    writer_fixture::TearDown();
  }
};

// A track of n note-ons at delta 0: 4 bytes each, and the closing 4.
uint32_t notes_in_track = 0;
int write_notes(uint16_t) {
  for (uint32_t i = 0; i < notes_in_track; ++i) mf_put_channel_event(0, 0x90, 0, note_60_64, 2);
  return 0;
}
bytes notes_chunk(uint32_t n) {
  bytes body;
  for (uint32_t i = 0; i < n; ++i) body.insert(body.end(), {0x00, 0x90, 60, 64});
  body.insert(body.end(), {0x00, 0xFF, 0x2F, 0x00});
  return track_chunk(body);
}

TEST_F(block_fixture, SameBytesAsByteByByte) {
  // Tracks of every kind, under running status too, come out as they do through Mf_putc.
  for (const auto& c : track_cases) {
    SCOPED_TRACE(c.name);
    Mf_running_status = c.running_status;
    Mf_mf_writetrack = c.track;
    std::fclose(sink);
    sink = std::tmpfile();
    Mf_write = nullptr;
    const bytes by_byte = write_file(1, 3, 96);
    std::fclose(sink);
    sink = std::tmpfile();
    Mf_write = keep_block;
    blocks.clear();
    EXPECT_EQ(write_file(1, 3, 96), by_byte);
    EXPECT_EQ(blocks.size(), 1u);  // a small file is one block
  }
}

TEST_F(block_fixture, SmallTracksNeedNoSeek) {
  // 65,535 tracks on a stream that cannot even tell its position: every
  // length is patched in the block.
  std::fclose(sink);
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  close(pipe_fds[0]);
  sink = fdopen(pipe_fds[1], "wb");
  Mf_write = [](const uint8_t*, uint32_t size) {
    blocks.emplace_back();
    blocks.back().resize(size);
    return static_cast<int32_t>(size);
  };
  notes_in_track = 1;
  Mf_mf_writetrack = write_notes;
  int status = 0;
  write_file(1, 65535, 96, &status);
  EXPECT_EQ(status, -1);
  EXPECT_EQ(error_text, "");
  size_t total = 0;
  for (const bytes& b : blocks) total += b.size();
  EXPECT_EQ(total, 14u + 65535u * 16u);
  EXPECT_LE(blocks.size(), total / (131072 - 16) + 1);  // full but for the track kept whole
}

TEST_F(block_fixture, TracksAcrossBlockBoundaries) {
  // A small track that would straddle a block is kept whole and patched in
  // place; one larger than the block is patched by seeking.
  struct size_case {
    const char* name;
    uint32_t notes;
    uint16_t ntracks;
  };
  const size_case cases[] = {
      {"small tracks filling several blocks", 1000, 100},
      {"a track exactly one block long", (131072 - 12) / 4, 2},
      {"tracks larger than the block", 100000, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::fclose(sink);
    sink = std::tmpfile();
    blocks.clear();
    notes_in_track = c.notes;
    Mf_mf_writetrack = write_notes;
    bytes expected = bytes_of(mthd("0001 0000 0060"));
    expected[11] = static_cast<uint8_t>(c.ntracks);
    const bytes chunk = notes_chunk(c.notes);
    for (uint16_t t = 0; t < c.ntracks; ++t) expected.insert(expected.end(), chunk.begin(), chunk.end());
    EXPECT_EQ(write_file(1, c.ntracks, 96), expected);
  }
}

TEST_F(block_fixture, EveryBlockWriteAndSeekIsChecked) {
  // A block the hook does not take in full fails the run; so does a seek
  // of the patch of a track larger than the block.
  static int calls;
  static int failing;
  static FILE* f;
  // Knows its position, so that only the failure injected fails.
  struct counting_stream {
    off64_t position = 0;
    int seeks = 0;
    int failing_seek = 0;
  };
  const cookie_io_functions_t counting = {
      nullptr,
      [](void* cookie, const char*, size_t size) {
        static_cast<counting_stream*>(cookie)->position += static_cast<off64_t>(size);
        return static_cast<ssize_t>(size);
      },
      [](void* cookie, off64_t* position, int whence) {
        auto* c = static_cast<counting_stream*>(cookie);
        if (++c->seeks == c->failing_seek) return -1;
        if (whence == SEEK_SET) c->position = *position;
        if (whence == SEEK_CUR) c->position += *position;
        *position = c->position;
        return whence == SEEK_END ? -1 : 0;
      },
      nullptr};
  struct block_case {
    const char* name;
    int failing_write;      // 1-based; 0: none
    int failing_seek;
    const char* text;
  };
  const block_case cases[] = {
      {"first block", 1, 0, "error writing"},
      {"block before a patch", 2, 0, "error writing"},
      {"the patch itself", 3, 0, "error writing"},
      {"last block", 6, 0, "error writing"},
      {"tell before the patch", 0, 1, "error seeking during final stage of write"},
      {"seek back", 0, 2, "error seeking during final stage of write"},
      {"seek forward", 0, 3, "error seeking during final stage of write"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    counting_stream state;
    state.failing_seek = c.failing_seek;
    f = fopencookie(&state, "w", counting);
    ASSERT_NE(f, nullptr);
    FILE* saved = sink;
    sink = f;
    calls = 0;
    failing = c.failing_write;
    Mf_write = [](const uint8_t* data, uint32_t size) {
      if (++calls == failing) return 5;
      std::fwrite(data, 1, size, f);
      return static_cast<int32_t>(size);
    };
    notes_in_track = 100000;  // 400 kB: three blocks, then a patch by seeking
    Mf_mf_writetrack = write_notes;
    error_text.clear();
    int status = 0;
    try {
      mfmf_write(1, 2, 96, f);
    } catch (const run_exit& e) {
      status = e.status;
    }
    EXPECT_EQ(status, 1);
    EXPECT_EQ(error_text, c.text);
    sink = saved;
    std::fclose(f);
  }
}

TEST_F(block_fixture, OutsideAFileBytesGoThroughPutc) {
  Mf_putc = capture;
  mf_put_varlen(0x80);
  EXPECT_EQ(captured, (bytes{0x81, 0x00}));
  EXPECT_TRUE(blocks.empty());
}

TEST_F(writer_fixture, ByteOutsideAFileNeedsTheHook) {
  Mf_putc = nullptr;
  int status = 0;
  try {
    mf_put_byte(0);
  } catch (const run_exit& e) {
    status = e.status;
  }
  EXPECT_EQ(status, 1);
  EXPECT_EQ(error_text, "Mf_putc undefined");
}

}  // namespace
