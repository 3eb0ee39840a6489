// The note-name rule in both directions: printed names and read-back keys.
#include "smf/note_names.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct note_row {
  int key;
  const char* name;
};
// Written out by hand from the text format's definition (sharps, octave =
// key / 12 from 0), not computed by the table's own loop.
const note_row printed_names[] = {
    {0, "c0"},    {1, "c#0"},   {11, "b0"},   {12, "c1"},  {46, "a#3"},  {48, "c4"},
    {60, "c5"},   {61, "c#5"},  {70, "a#5"},  {119, "b9"}, {120, "c10"}, {127, "g10"},
    {128, "g#10"}, {240, "c20"}, {255, "d#21"},
};

TEST(NoteNames, PrintedNamesMatchTheFormat) {
  for (const note_row& r : printed_names) {
    SCOPED_TRACE(r.key);
    EXPECT_EQ(note_name(static_cast<uint8_t>(r.key)), r.name);
  }
}

TEST(NoteNames, EveryKeyReadsBackAsItself) {
  for (int key = 0; key < 256; ++key) {
    SCOPED_TRACE(key);
    const std::string name(note_name(static_cast<uint8_t>(key)));
    EXPECT_EQ(note_from_name(name.c_str()), key);
  }
}

TEST(NoteNames, ReadsEveryAccidentalSpelling) {
  const note_row spellings[] = {
      {48, "c4"}, {49, "C#4"}, {49, "c+4"}, {46, "Bb3"}, {46, "bB3"}, {22, "b-1"},
      {29, "e+2"}, {0, "c0"},  {127, "g10"}, {-1, "cb0"}, {12, "c01"},
  };
  for (const note_row& r : spellings) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(note_from_name(r.name), r.key);
  }
}

}  // namespace
