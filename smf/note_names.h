// Note numbers and note names ("c5" is 60): the one rule with which the
// lister prints a key and the compiler reads a NOTENAME back, so that a
// listing made with note names compiles to the same keys.
#pragma once
#include <array>
#include <cstdint>
#include <string_view>

// A name padded to 8 bytes, so a printer can copy it with one fixed-size move.
struct note_name_text {
  char text[8];
  uint8_t length;
};

namespace note_names_detail {
// Sharps only, lower case; octave k / 12 with no offset (key 0 is c0).
constexpr const char* semitone_names[12] = {"c", "c#", "d", "d#", "e", "f",
                                            "f#", "g", "g#", "a", "a#", "b"};
constexpr std::array<note_name_text, 256> make_table() {
  std::array<note_name_text, 256> t{};
  for (int k = 0; k < 256; ++k) {
    note_name_text& e = t[k];
    for (const char* s = semitone_names[k % 12]; *s; ++s) e.text[e.length++] = *s;
    const int octave = k / 12;
    if (octave >= 10) e.text[e.length++] = static_cast<char>('0' + octave / 10);
    e.text[e.length++] = static_cast<char>('0' + octave % 10);
  }
  return t;
}
}  // namespace note_names_detail

// Every key a data byte can hold: "c0" to "d#21".
inline constexpr std::array<note_name_text, 256> note_name_table = note_names_detail::make_table();

inline std::string_view note_name(uint8_t key) {
  return {note_name_table[key].text, note_name_table[key].length};
}

// The key a NOTENAME spells: letter a-g (either case), an optional accidental
// ('#' or '+' sharp; 'b', 'B' or '-' flat, never a negative octave), then the
// octave digits; 12 x octave + semitone in wrapping 32-bit arithmetic.
int32_t note_from_name(const char* name);
