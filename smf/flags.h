// Command-line flag scanner shared by both programs: single-letter flags,
// grouped (-rR) or with a value glued to the letter (-F60).
#pragma once
#include <cstdint>
#include <string>

// One walk over an argument vector; a fresh scanner starts at argv[1].
struct flag_scanner {
  // Index in argv of the argument being examined; after the last call (result
  // 0) the first argument that is not a flag argument (the one after a "--"
  // that ends the flags), or argc.
  int16_t arg_index = 0;
  // Position in a grouped flag argument of the letter returned last; null
  // when the next call starts on a new argument.
  const char* group_pos = nullptr;
  // Rest of the argument after a value-taking letter (possibly empty).
  const char* flag_value = nullptr;

  // flags: letters, each one followed by '|' takes a value. Returns the
  // letter, 0 at the end of the flags, or -1 for an unlisted letter (when
  // ignore_unlisted is 0), whose usage message ("<argv[0]>: no such flag:
  // <rest>") is then in refused.
  int16_t next(int16_t argc, const char* const* argv, const char* flags, int16_t ignore_unlisted,
               std::string& refused);
};
