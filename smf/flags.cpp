// The flag scanner: walks argv one letter at a time, keeping its place between calls.
#include "smf/flags.h"

#include <cstring>

int16_t flag_scanner::next(int16_t argc, const char* const* argv, const char* flags, int16_t ignore_unlisted,
                           std::string& refused) {
  while (arg_index < argc) {
    const char* p;
    if (group_pos) {
      p = group_pos;
    } else {
      ++arg_index;
      if (arg_index >= argc) return 0;
      p = argv[arg_index];
      if (p[0] != '-') return 0;  // left for the caller as a file name
      // "--" ends the flags: what follows are file names, "-x" ones too.
      if (p[1] == '-' && p[2] == '\0') {
        ++arg_index;
        return 0;
      }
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
      refused = argv[0];
      refused += ": no such flag: ";
      refused += p;
      return -1;
    }
  }
  return 0;
}
