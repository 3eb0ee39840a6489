// The flag table's lookups, its flag loop and the --help text made from it,
// for both programs.
#include "smf/usage.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "smf/flags.h"
#include "smf/wrap.h"

const flag_row* find_flag(std::span<const flag_row> rows, int16_t letter) {
  if (letter <= 0) return nullptr;
  for (const flag_row& r : rows)
    if (std::strchr(r.letters, letter)) return &r;
  return nullptr;
}

int apply_flags(int argc, const char* const* argv, const char* flags, std::span<const flag_row> rows,
                void* options, std::vector<mtx::diagnostic>& messages) {
  // The scanner counts in 16 bits, as the programs always have.
  const int16_t count = static_cast<int16_t>(argc > INT16_MAX ? INT16_MAX : argc);
  flag_scanner scanner;
  std::string refused;
  for (int16_t letter; (letter = scanner.next(count, argv, flags, 0, refused)) != 0;) {
    if (letter < 0) {
      // Each message is a line of its own: every front end prints them so.
      messages.push_back({mtx::diagnostic_kind::error, refused});
      messages.push_back({mtx::diagnostic_kind::error, std::string("Try '") + argv[0] + " --help' for more information."});
      return -1;
    }
    if (const flag_row* row = find_flag(rows, letter)) row->apply(options, row->value ? scanner.flag_value : nullptr);
  }
  return scanner.arg_index;
}

std::string flag_synopsis(std::span<const flag_row> rows) {
  std::string out;
  bool plain = false;
  for (const flag_row& r : rows) {
    if (r.value) continue;
    if (!plain) out += "[-";
    out += r.letters[0];
    plain = true;
  }
  if (plain) out += ']';
  bool first = !plain;
  for (const flag_row& r : rows) {
    if (!r.value) continue;
    out += first ? "" : " ";
    out += "[-";
    out += r.letters[0];
    out += '[';
    out += r.value;
    out += "]]";
    first = false;
  }
  return out;
}

namespace {

// The name on a row's help line, its length returned: "-b, -B, -t, -T" for a
// plain row, "-f[width]" for the letter at `letter` of a value row. The help
// column is measured with it, so the two cannot disagree.
size_t option_name(const flag_row& r, const char* letter, char (&name)[32]) {
  name[0] = '\0';
  if (r.value) {
    std::snprintf(name, sizeof name, "-%c[%s]", *letter, r.value);
  } else {
    size_t n = 0;
    for (const char* p = r.letters; *p && n + 5 < sizeof name; ++p)
      n += static_cast<size_t>(std::snprintf(name + n, sizeof name - n, p == r.letters ? "-%c" : ", -%c", *p));
  }
  return std::strlen(name);
}

void add_option(std::string& out, size_t column, const char* name, const char* help) {
  out += "  ";
  out += name;
  const size_t n = std::strlen(name);
  if (n < column) out.append(column - n, ' ');
  out += help;
  out += '\n';
}

}  // namespace

std::string usage_text(const program_usage& usage) {
  char name[32];
  size_t width = std::strlen("--version");
  // A value row's letters all make names of one length.
  for (const flag_row& r : usage.flags) width = std::max(width, option_name(r, r.letters, name));
  const size_t column = width + 2;

  std::string out = "Usage: ";
  out += usage.program;
  out += ' ';
  out += flag_synopsis(usage.flags);
  out += " [--] ";
  out += usage.names;
  out += '\n';
  out += usage.purpose;
  for (const flag_row& r : usage.flags) {
    if (r.value) {
      // -f[width] with its help, then -F[width], "the same as -f".
      char same[24];
      std::snprintf(same, sizeof same, "the same as -%c", r.letters[0]);
      for (const char* p = r.letters; *p; ++p) {
        option_name(r, p, name);
        add_option(out, column, name, p == r.letters ? r.help : same);
      }
    } else {
      option_name(r, r.letters, name);
      add_option(out, column, name, r.help);
    }
  }
  add_option(out, column, "--help", "show this text");
  add_option(out, column, "--version", "show the version");
  add_option(out, column, "--", "end of the flags: names after it may begin with -");
  out += usage.closing;
  return out;
}

std::string usage_text(program_usage usage, const char* program) {
  usage.program = program;
  return usage_text(usage);
}
