// mtx::read: the tables of a file's events, their times in ticks and in
// seconds (the tempo map of -s), the notes' pairing and order, and the
// diagnostics of damaged files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "mtx/mtx.h"
#include "support.h"

namespace {

// Reads a file held in memory. Strict by default: damage ends the reading unless a test asks to
// keep going.
mtx::read_result read_bytes(const std::string& bytes, bool keep_going = false) {
  mtx::read_options o;
  o.keep_going = keep_going;
  return mtx::read(mtx::input::memory(bytes), o);
}

// Notes as "track/channel/pitch/velocity start-end".
std::vector<std::string> note_rows(const mtx::score& s) {
  std::vector<std::string> rows;
  // Rows keep the table's own order and give times in ticks, so comparing them checks the sorting
  // as well as the pairing.
  for (const mtx::note& n : s.notes)
    rows.push_back(std::to_string(n.track) + "/" + std::to_string(n.channel) + "/" + std::to_string(n.pitch) + "/" +
                   std::to_string(n.velocity) + " " + std::to_string(n.start) + "-" + std::to_string(n.end));
  return rows;
}

// One whole file in bytes, and the rows note_rows must give for it, in table order.
struct pairing_case {
  const char* name;
  std::string bytes;
  std::vector<std::string> notes;
};

// Delta times are hex and add up. In the first case the key starts at 0 and 16 and is released at
// 32 and 48. The earliest note takes the first off, giving 0-32 and 16-48; pairing with the latest
// note would give 16-32 and 0-48.
TEST(Score, NotesPairFirstInFirstOut) {
  // In the last case pitches 62 and 60 both start at tick 16 and stay in file order, not pitch
  // order. The second track's note comes after them although it starts at 0.
  const pairing_case cases[] = {
      {"an off ends the earliest open note of its key",
       song("00 90 3c 40  10 90 3c 50  10 80 3c 00  10 80 3c 00"), {"0/0/60/64 0-32", "0/0/60/80 16-48"}},
      {"a note-on of velocity 0 is an off", song("00 91 3c 40  60 91 3c 00"), {"0/1/60/64 0-96"}},
      {"channels and keys pair apart", song("00 90 3c 40  00 91 3c 41  00 90 3d 42  10 81 3c 00  10 80 3d 00  10 80 3c 00"),
       {"0/0/60/64 0-48", "0/1/60/65 0-16", "0/0/61/66 0-32"}},
      {"an open note ends at its track's last event", song("00 90 3c 40  20 90 40 40  20 80 40 00  30 ff 2f 00"),
       {"0/0/60/64 0-112", "0/0/64/64 32-64"}},
      {"an off without a note is ignored", song("00 80 3c 00  10 90 3c 40  10 80 3c 00"), {"0/0/60/64 16-32"}},
      {"tracks from 0, ordered by track then start then place",
       mthd("0001 0002 0060") + track("10 90 3e 40  00 90 3c 40  10 80 3e 00  00 80 3c 00") +
           track("00 90 30 40  10 80 30 00"),
       {"0/0/62/64 16-32", "0/0/60/64 16-32", "1/0/48/64 0-16"}},
  };
  for (const pairing_case& c : cases) {
    SCOPED_TRACE(c.name);
    const mtx::read_result r = read_bytes(c.bytes);
    // An unclosed note or a stray off is not damage: the status stays 0.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(note_rows(r.score), c.notes);
  }
}

TEST(Score, EveryTable) {
  // Every delta is 0, so the rows of a table differ only by their place in the track.
  const mtx::read_result r = read_bytes(mthd("0001 0001 0060") + track(R"(
      00 ff 03 04 53 6f 6e 67   # track name
      00 ff 51 03 07 a1 20      # tempo 500000
      00 ff 58 04 06 03 18 08   # 6/8
      00 ff 59 02 fd 01         # 3 flats, minor
      00 b2 07 64               # controller
      00 c3 05                  # program
      00 e4 00 40               # bend 0
      00 e4 7f 7f               # bend 8191
      00 e4 00 00               # bend -8192
      00 ff 51 03 00 00 00      # tempo 0
      00 ff 58 04 04 20 18 08   # a power past 31
      00 ff 2f 00)"));
  ASSERT_EQ(r.status, 0);
  const mtx::score& s = r.score;
  EXPECT_EQ(s.format, 1);
  EXPECT_EQ(s.division, 96);
  EXPECT_EQ(s.track_count, 1u);
  // One for each line of the dump, the end-of-track event included.
  EXPECT_EQ(s.events, 12);
  // Table sizes are asserted, not just expected, because the lines after them index into the
  // table.
  ASSERT_EQ(s.texts.size(), 1u);
  EXPECT_EQ(s.texts[0].type, 3);
  EXPECT_EQ(s.texts[0].raw, "Song");
  ASSERT_EQ(s.tempos.size(), 2u);
  EXPECT_EQ(s.tempos[0].mpq, 500000u);
  // 60,000,000 microseconds a minute over 500,000 is exactly 120, so the double can be compared
  // with ==. A tempo of 0 gives infinity.
  EXPECT_EQ(s.tempos[0].bpm, 120.0);
  EXPECT_TRUE(std::isinf(s.tempos[1].bpm));
  ASSERT_EQ(s.time_signatures.size(), 2u);
  EXPECT_EQ(s.time_signatures[0].numerator, 6);
  // The file stores the denominator as a power of two: 3 means 8. The second signature's power is
  // 0x20, or 32, and such a power reads as 0.
  EXPECT_EQ(s.time_signatures[0].denominator, 8u);
  EXPECT_EQ(s.time_signatures[0].clocks, 24);
  EXPECT_EQ(s.time_signatures[0].notated_32nds, 8);
  EXPECT_EQ(s.time_signatures[1].denominator, 0u);
  ASSERT_EQ(s.key_signatures.size(), 1u);
  // The byte fd is signed: 253 - 256 = -3, and negative values count flats.
  EXPECT_EQ(s.key_signatures[0].sharps, -3);
  EXPECT_EQ(s.key_signatures[0].minor, 1);
  ASSERT_EQ(s.controls.size(), 1u);
  EXPECT_EQ(s.controls[0].channel, 2);
  EXPECT_EQ(s.controls[0].number, 7);
  EXPECT_EQ(s.controls[0].value, 100);
  ASSERT_EQ(s.programs.size(), 1u);
  EXPECT_EQ(s.programs[0].program, 5);
  ASSERT_EQ(s.pitch_bends.size(), 3u);
  // A bend is two 7-bit halves, low first, less 8192: 00 40 is 64 * 128 - 8192 = 0, and 7f 7f is
  // 16383 - 8192 = 8191.
  EXPECT_EQ(s.pitch_bends[0].value, 0);
  EXPECT_EQ(s.pitch_bends[1].value, 8191);
  EXPECT_EQ(s.pitch_bends[2].value, -8192);
}

// The seconds of each note-on are those the listing's -s comment shows, on
// the format 0, 1 and 2 and SMPTE files of the case table.
TEST(Score, SecondsAreThoseOfTheListing) {
  // Notes start at ticks 0 and 192, and the other track sets 1,000,000 microseconds a quarter at
  // tick 96. From the default 500,000, format 1 puts the second note at 0.5 + 1 = 1.5 s; format 2
  // ignores the other track's tempo and gives 1 s.
  const std::string later_tempo = track("00 90 3c 40  60 80 3c 00  60 90 3e 40") + track("60 ff 51 03 0f 42 40");
  const std::string cases[] = {
      mthd("0001 0002 0060") + later_tempo,  // a tempo of the second track times the first
      mthd("0002 0002 0060") + later_tempo,  // format 2: each track its own
      mthd("0000 0001 e728") + track("00 90 3c 40  81 00 80 3c 00  83 00 90 3c 40"),  // SMPTE 25 x 40
      mthd("0000 0001 e300") + track("00 90 3c 40  60 90 3c 40"),  // 29.97 frames, 0 subframes: no length
  };
  for (const std::string& bytes : cases) {
    const mtx::read_result r = read_bytes(bytes);
    ASSERT_EQ(r.status, 0);
    std::string listing;
    mtx::list_options seconds;
    seconds.seconds = true;
    mtx::list(mtx::input::memory(bytes), seconds, mtx::output::to_memory(listing));
    std::vector<std::string> listed, read;
    // No note-on here has velocity 0, so each match is the start of one note in the table.
    for (size_t at = listing.find(" On "); at != std::string::npos; at = listing.find(" On ", at + 1)) {
      const size_t hash = listing.find("# ", at);
      const size_t end = listing.find(" s\n", hash);
      // A hash found beyond this line's end belongs to a later line, so this note has no seconds
      // of its own.
      listed.push_back(hash == std::string::npos || hash > listing.find('\n', at) ? "none"
                                                                                    : listing.substr(hash + 2, end - hash - 2));
    }
    for (const mtx::note& n : r.score.notes) {
      char text[32];
      std::snprintf(text, sizeof text, "%.6f", n.start_s);
      // Six decimals match the listing's text; NaN stands for a missing comment.
      read.push_back(std::isnan(n.start_s) ? "none" : text);
    }
    // The listing's notes come in file order; the table's by track and start: the same here.
    EXPECT_GE(read.size(), 2u);
    EXPECT_EQ(read, listed) << listing;
  }
}

// The note is still listed without a usable tick length. NaN never equals itself, hence isnan.
TEST(Score, DivisionZeroGivesNoSeconds) {
  const mtx::read_result r = read_bytes(mthd("0000 0001 0000") + track("00 90 3c 40  10 80 3c 00"));
  ASSERT_EQ(r.score.notes.size(), 1u);
  EXPECT_TRUE(std::isnan(r.score.notes[0].start_s));
  EXPECT_TRUE(std::isnan(r.score.notes[0].end_s));
}

TEST(Score, DamageEndsTheReadingOrIsRepaired) {
  // Header 14 bytes, chunk head 8, note-on 4: 26 in all, so the note-on is whole and the input
  // stops where the next delta would begin.
  const std::string cut = song("00 90 3c 40  10 80 3c 00").substr(0, 26);  // cut in the note-off
  const mtx::read_result strict = read_bytes(cut);
  EXPECT_EQ(strict.status, 1);
  ASSERT_EQ(strict.diagnostics.size(), 1u);
  EXPECT_EQ(strict.diagnostics[0].kind, mtx::diagnostic_kind::error);
  EXPECT_EQ(strict.diagnostics[0].text, "Error: premature EOF");
  // Keeping going turns the error into a fault that names its byte, but the status remains 1.
  const mtx::read_result repaired = read_bytes(cut, true);
  EXPECT_EQ(repaired.status, 1);
  ASSERT_EQ(repaired.diagnostics.size(), 1u);
  EXPECT_EQ(repaired.diagnostics[0].kind, mtx::diagnostic_kind::fault);
  EXPECT_EQ(repaired.diagnostics[0].text, "Error: premature EOF at byte 26");
  EXPECT_EQ(repaired.diagnostics[0].byte, 26);
  // The note-on read before the cut still gives a note, though its off never came.
  ASSERT_EQ(repaired.score.notes.size(), 1u);
  // Not the RIFF wrapper that the reader unwraps, so these four bytes fail as a header id.
  const mtx::read_result none = read_bytes("RIFX");
  EXPECT_EQ(none.status, 1);
  ASSERT_EQ(none.diagnostics.size(), 1u);
  EXPECT_EQ(none.diagnostics[0].text, "Error: expecting MThd");
}

TEST(Score, FromADescriptor) {
  const std::string bytes = song("00 90 3c 40  10 80 3c 00");
  const std::string path = temp_dir() + "/song.mid";
  write_file(path, bytes);
  const int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  const mtx::read_result r = mtx::read(mtx::input::descriptor(fd));
  // Closed before the checks, so the result must stand without the descriptor.
  close(fd);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(note_rows(r.score), std::vector<std::string>{"0/0/60/64 0-16"});
  EXPECT_EQ(r.score.events, read_bytes(bytes).score.events);
}

// score.events counts what the listing counts as event lines: the lines
// that start with a time.
TEST(Score, EventsAsTheListingCounts) {
  // With no corpus folder the list is empty and nothing is compared.
  for (const std::string& file : corpus_files()) {
    SCOPED_TRACE(file);
    const std::string bytes = read_file(file);
    std::string listing;
    const mtx::list_result l = mtx::list(mtx::input::memory(bytes), {}, mtx::output::to_memory(listing));
    int64_t lines = 0, tracks = 0;
    for (size_t at = 0; at < listing.size(); at = listing.find('\n', at) + 1) {
      // A minus sign counts as well, since a time may be printed negative. The comparison adds 0
      // or 1.
      lines += (listing[at] >= '0' && listing[at] <= '9') || listing[at] == '-';
      tracks += listing.compare(at, 5, "MTrk\n") == 0;
    }
    EXPECT_EQ(l.events, lines);
    EXPECT_EQ(l.tracks, tracks);
    // No status is asserted, so a damaged file must also give equal counts up to where both stop.
    const mtx::read_result r = read_bytes(bytes);
    EXPECT_EQ(r.score.events, l.events);
    EXPECT_EQ(r.score.track_count, static_cast<uint32_t>(l.tracks));
  }
}

}  // namespace
