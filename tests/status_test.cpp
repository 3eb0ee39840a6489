// The classification of a finished file, and the counts of the report:
// what keeps an output, what is a failure, where the exit status is shown.
#include <gtest/gtest.h>

#include <string>

#include "batch/count.h"
#include "batch/status.h"
#include "support.h"

namespace {

TEST(Status, Classify) {
  struct classify_case {
    run_end end;
    int exit;
    const char* messages;
    file_status status;
    int32_t faults = 0;  // what mtxdis -k repaired
  };
  const classify_case cases[] = {
      {run_end::exited, 0, "", file_status::ok},
      {run_end::exited, 0, "Error: Text after the last track ignored\n", file_status::error},
      {run_end::exited, 1, "Error: premature EOF\n", file_status::error},
      {run_end::exited, 1, "", file_status::error},
      // Out of memory is the kind of a diagnostic (the run's end), not its text.
      {run_end::alloc_failed, 1, "Error: malloc error!\n", file_status::memory},
      {run_end::alloc_failed, 1, "3: Syntax error\n*** x ***\nError: Out of memory\n", file_status::memory},
      {run_end::up_to_date, 0, "", file_status::skipped},
      {run_end::worker_died, 0, "", file_status::crashed},
      {run_end::time_limit, 0, "", file_status::timeout},
      {run_end::alloc_failed, 0, "", file_status::memory},
      // -k: a complete listing whose only messages are fault reports is kept.
      {run_end::exited, 1, "Error: premature EOF at byte 5120\n", file_status::repaired, 1},
      {run_end::exited, 1, "Error: unexpected byte: 0x3d at byte 40\nError: Garbage at end at byte 90\n",
       file_status::repaired, 2},
      {run_end::exited, 1, "Error: premature EOF at byte 12\nError: Output file error\n", file_status::error, 1},
      {run_end::exited, 1, "Error: expecting MThd\n", file_status::error, 0},
      {run_end::alloc_failed, 1, "Error: malloc error!\n", file_status::memory, 1},
  };
  for (const classify_case& c : cases) {
    SCOPED_TRACE(c.messages);
    EXPECT_EQ(classify(c.end, c.exit, c.messages, c.faults), c.status);
  }
}

TEST(Status, Table) {
  struct row {
    file_status status;
    const char* name;
    bool keeps_output, failure, reports_exit;
  };
  // Repaired is the one status that both keeps its output and counts as a failure; skipped does
  // neither. Memory reports no exit status although it can come from a run that exited, as the
  // rows of Classify show.
  const row rows[] = {
      {file_status::ok, "ok", true, false, true},
      {file_status::error, "error", false, true, true},
      {file_status::crashed, "crashed", false, true, false},
      {file_status::timeout, "timeout", false, true, false},
      {file_status::memory, "memory", false, true, false},
      {file_status::skipped, "skipped", false, false, false},
      {file_status::repaired, "repaired", true, true, true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(info(r.status).name, r.name);
    EXPECT_EQ(info(r.status).keeps_output, r.keeps_output);
    EXPECT_EQ(info(r.status).failure, r.failure);
    EXPECT_EQ(info(r.status).reports_exit, r.reports_exit);
  }
}

// The listing counter sees the same counts however the listing is cut.
TEST(Count, ListingInPieces) {
  // Six lines count as events: Tempo, two Meta TrkEnd, SysEx, On and Off, whether the time is
  // plain, negative or written 1:0:0. The line after the backslash continues the SysEx, and the
  // comment, MFile, MTrk and bare TrkEnd lines add no event.
  const std::string listing =
      "MFile 1 2 96\nMTrk\n0 Tempo 500000\n0 Meta TrkEnd\nTrkEnd\nMTrk\n"
      "0 SysEx f0 01 02\\\n\t03 f7\n-5 On ch=1 n=60 v=1\n1:0:0 Off ch=1 n=60 v=0\n"
      "# error at byte 9: a comment\n96 Meta TrkEnd\nTrkEnd\n";
  // Both ends are included, so one of the two pieces is empty at the first and last cut. Between
  // them the cut falls inside each keyword and between the backslash and its newline, so the
  // counter must carry its state from one feed to the next.
  for (size_t cut = 0; cut <= listing.size(); ++cut) {
    SCOPED_TRACE(cut);
    listing_counter c;
    c.feed(listing.data(), cut);
    c.feed(listing.data() + cut, listing.size() - cut);
    EXPECT_EQ(c.tracks, 2);
    EXPECT_EQ(c.events, 6);
  }
}

// Read back from the written file: lines that straddle its blocks count once.
TEST(Count, ListingFile) {
  const std::string dir = temp_dir();
  std::string listing = "MFile 1 2 96\nMTrk\n";
  const std::string event = "0 On ch=1 n=60 v=1\n";  // 19 bytes: lines cross every 64 KiB boundary
  for (int i = 0; i < 10000; ++i) listing += event;
  // The first track closes without an event of its own, so the total is 10000 plus the one Meta
  // TrkEnd here, 10001.
  listing += "TrkEnd\nMTrk\n1:0:0 Meta TrkEnd\nTrkEnd\n";
  write_file(dir + "/a.mtx", listing);
  FILE* f = std::fopen((dir + "/a.mtx").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  // Nothing has been read through the stream, so its descriptor still stands at the start of the
  // file. fclose also closes the descriptor and so must come after the count.
  const file_counts counts = count_listing(fileno(f));
  std::fclose(f);
  EXPECT_EQ(counts.tracks, 2);
  EXPECT_EQ(counts.events, 10001);
}

TEST(Count, SmfFile) {
  const std::string dir = temp_dir();
  write_file(dir + "/a.mid", hex(R"(
      4d 54 68 64 00 00 00 06 00 01 00 02 00 60   # MThd, format 1, 2 tracks
      4d 54 72 6b 00 00 00 04 00 ff 2f 00          # MTrk: end of track
      4d 54 72 6b 00 00 00 0b                      # MTrk
      00 90 3c 64 60 3c 00 00 ff 2f 00             # on, on (running status), end
  )"));
  // The input ends two bytes into the second chunk's length. Both counts must then be -1, although
  // the header is whole and announces two tracks.
  write_file(dir + "/cut.mid", hex("4d 54 68 64 00 00 00 06 00 01 00 02 00 60 4d 54 72 6b 00 00"));
  for (const auto& [name, tracks, events] :
       {std::tuple{"/a.mid", 2, 4}, std::tuple{"/cut.mid", -1, -1}}) {
    SCOPED_TRACE(name);
    FILE* f = std::fopen((dir + name).c_str(), "rb");
    ASSERT_NE(f, nullptr);
    const file_counts counts = count_smf(fileno(f));
    std::fclose(f);
    EXPECT_EQ(counts.tracks, tracks);
    EXPECT_EQ(counts.events, events);
  }
}

}  // namespace
