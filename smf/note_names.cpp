// Reading a note name back into its key; the names themselves are the table
// in note_names.h.
#include "smf/note_names.h"

#include "smf/wrap.h"

namespace {
// Semitone of each note letter a-g.
constexpr int8_t letter_semitones[7] = {9, 11, 0, 2, 4, 5, 7};
}  // namespace

int32_t note_from_name(const char* name) {
  const int letter = (name[0] | 0x20) - 'a';
  if (letter < 0 || letter >= 7) return 0;  // the scanner only passes a-g
  int32_t note = letter_semitones[letter];
  const char* digits = name + 1;
  if (*digits == '#' || *digits == '+') {
    note += 1;
    ++digits;
  } else if (*digits == 'b' || *digits == 'B' || *digits == '-') {
    note -= 1;
    ++digits;
  }
  int32_t octave = 0;
  for (; *digits >= '0' && *digits <= '9'; ++digits) octave = wrap_add(wrap_mul(octave, 10), *digits - '0');
  return wrap_add(note, wrap_mul(octave, 12));
}
