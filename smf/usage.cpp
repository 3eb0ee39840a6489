// The flag table's lookups and --help text; --help, --version and the limit of
// two file names, for both programs.
#include "smf/usage.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "smf/fail.h"
#include "smf/flags.h"
#include "smf/report.h"
#include "smf/streams.h"

const flag_row* find_flag(std::span<const flag_row> rows, int16_t letter) {
  if (letter <= 0) return nullptr;
  for (const flag_row& r : rows)
    if (std::strchr(r.letters, letter)) return &r;
  return nullptr;
}

void apply_flags(int16_t argc, char* const* argv, const char* flags, std::span<const flag_row> rows) {
  for (int16_t letter; (letter = next_flag(argc, argv, flags, 0)) != 0;) {
    if (letter < 0) mf_exit(1);
    if (const flag_row* row = find_flag(rows, letter)) row->apply();
  }
}

void print_flag_synopsis(FILE* out, std::span<const flag_row> rows) {
  bool plain = false;
  for (const flag_row& r : rows) {
    if (r.value) continue;
    if (!plain) std::fputs("[-", out);
    std::fputc(r.letters[0], out);
    plain = true;
  }
  if (plain) std::fputc(']', out);
  bool first = !plain;
  for (const flag_row& r : rows) {
    if (!r.value) continue;
    std::fprintf(out, "%s[-%c[%s]]", first ? "" : " ", r.letters[0], r.value);
    first = false;
  }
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

void print_option(FILE* out, int column, const char* name, const char* help) {
  std::fprintf(out, "  %-*s%s\n", column, name, help);
}

}  // namespace

void print_usage(FILE* out, const program_usage& usage) {
  char name[32];
  size_t width = std::strlen("--version");
  // A value row's letters all make names of one length.
  for (const flag_row& r : usage.flags) width = std::max(width, option_name(r, r.letters, name));
  const int column = static_cast<int>(width + 2);

  std::fprintf(out, "Usage: %s ", usage.program);
  print_flag_synopsis(out, usage.flags);
  std::fprintf(out, " %s\n%s", usage.names, usage.purpose);
  for (const flag_row& r : usage.flags) {
    if (r.value) {
      // -f[width] with its help, then -F[width], "the same as -f".
      char same[24];
      std::snprintf(same, sizeof same, "the same as -%c", r.letters[0]);
      for (const char* p = r.letters; *p; ++p) {
        option_name(r, p, name);
        print_option(out, column, name, p == r.letters ? r.help : same);
      }
    } else {
      option_name(r, r.letters, name);
      print_option(out, column, name, r.help);
    }
  }
  print_option(out, column, "--help", "show this text");
  print_option(out, column, "--version", "show the version");
  std::fputs(usage.closing, out);
}

void answer_help_or_version(int argc, char** argv, const program_usage& usage) {
  if (argc < 2) return;
  const bool help = std::strcmp(argv[1], "--help") == 0;
  if (!help && std::strcmp(argv[1], "--version") != 0) return;
  if (help) {
    print_usage(stdout, usage);
  } else {
    std::printf("%s %s\n", usage.program, MTX_VERSION);
  }
  // Text sent into a closed descriptor 1 (now /dev/null) was not written either.
  if (std::fflush(stdout) != 0 || std::ferror(stdout) || standard_output_closed()) output_failed();
  mf_exit(0);
}

void refuse_extra_names(int argc, int first_name) {
  if (argc - first_name <= 2) return;
  mf_report_error("Too many arguments");
  mf_exit(1);
}
