// next_flag: walks argv one letter at a time, keeping its place between calls.
#include "smf/flags.h"

#include <cstdio>
#include <cstring>

int16_t arg_index = 0;
const char* group_pos = nullptr;
const char* flag_value = nullptr;

void flags_reset() {
  arg_index = 0;
  group_pos = nullptr;
  flag_value = nullptr;
}

int16_t next_flag(int16_t argc, char* const* argv, const char* flags, int16_t ignore_unlisted) {
  while (arg_index < argc) {
    const char* p;
    if (group_pos) {
      p = group_pos;
    } else {
      ++arg_index;
      if (arg_index >= argc) return 0;
      p = argv[arg_index];
      if (p[0] != '-') return 0;  // left for the caller as a file name
    }
    ++p;  // past the minus sign or the letter returned last
    if (*p == '\0') {
      group_pos = nullptr;  // a lone '-' or the end of a group
      continue;
    }
    // The first occurrence in the whole string: "-|" finds the first value marker.
    const char* hit = std::strchr(flags, *p);
    if (hit) {
      group_pos = p;
      if (hit[1] == '|') {
        flag_value = p + 1;  // the value ends the argument
        group_pos = nullptr;
      }
      return static_cast<unsigned char>(*p);
    }
    group_pos = nullptr;
    if (!ignore_unlisted) {
      std::fprintf(stderr, "%s: no such flag: %s\n", argv[0], p);
      return -1;
    }
  }
  return 0;
}
