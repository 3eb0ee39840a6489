// Command-line flag scanner shared by both programs: single-letter flags,
// grouped (-rR) or with a value glued to the letter (-F60).
#pragma once
#include <cstdint>

// Index in argv of the argument being examined; after the last call (result 0)
// the first argument that is not a flag argument, or argc.
extern int16_t arg_index;
// Position in a grouped flag argument of the letter returned last; null when
// the next call starts on a new argument.
extern const char* group_pos;
// Rest of the argument after a value-taking letter (possibly empty).
extern const char* flag_value;

// flags: letters, each one followed by '|' takes a value. Returns the letter,
// 0 at the end of the flags, or -1 after reporting an unlisted letter (when
// ignore_unlisted is 0).
int16_t next_flag(int16_t argc, char* const* argv, const char* flags, int16_t ignore_unlisted);

// Back to the state at program start; for tests that scan several vectors.
void flags_reset();
