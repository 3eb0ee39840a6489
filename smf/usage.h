// Command-line conventions both programs share, outside the flag scanner: the
// flag table (one row per setting) from which the flag string and the --help
// text are made, --help and --version as the first argument, and at most two
// file names.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>

// One row of a program's flag table: the letters that select one setting, the
// name of the value glued to the letter (null for a plain flag), what it does
// and one line of help. Completion (completion/mtx.bash) offers the first
// letter of each row: tests/flag_tables prints them for its test.
struct flag_row {
  const char* letters;  // "bBtT": the first is the one the synopsis shows
  const char* value;    // "width" for -f[width]; null: takes no value
  void (*apply)();      // a value flag reads flag_value (smf/flags.h)
  const char* help;
};

// The flag string next_flag scans with: every letter of every row, a value
// letter followed by '|'. Made at compile time from the table, where a letter
// in two rows (the second could never be reached) fails the build.
struct flag_string {
  char text[64] = {};
};
constexpr flag_string make_flag_string(std::span<const flag_row> rows) {
  flag_string s;
  size_t n = 0;
  for (const flag_row& r : rows) {
    for (const char* p = r.letters; *p; ++p) {
      for (size_t i = 0; i < n; ++i)
        if (s.text[i] == *p) throw "a flag letter in two rows";
      if (*p == '|' || n + 2 >= sizeof s.text) throw "no room or no such letter in the flag string";
      s.text[n++] = *p;
      if (r.value) s.text[n++] = '|';
    }
  }
  return s;
}

// The row that holds letter, or null (the '|' next_flag hands out for "-|").
const flag_row* find_flag(std::span<const flag_row> rows, int16_t letter);

// The flag loop of both programs: next_flag with the flag string, each
// letter's row applied in the order given; an unlisted letter (next_flag has
// said which) ends the run with status 1. Afterwards arg_index is the first
// argument that is no flag.
void apply_flags(int16_t argc, char* const* argv, const char* flags, std::span<const flag_row> rows);

// What --help prints, apart from the table's rows.
struct program_usage {
  const char* program;  // "mtxdis"
  std::span<const flag_row> flags;
  const char* names;    // after the flags on the synopsis line
  const char* purpose;  // the line after the synopsis
  const char* closing;  // the lines after the options
};

// The flags part of a synopsis: "[-bkmnsuv] [-f[width]]", the plain flags'
// first letters, then each value flag.
void print_flag_synopsis(FILE* out, std::span<const flag_row> rows);

// The whole --help text: synopsis, purpose, one line per row (a value flag's
// other letters a line each, "the same as" its first), --help, --version and
// the closing lines; the help column two blanks after the longest name.
void print_usage(FILE* out, const program_usage& usage);

// When argv[1] is exactly "--help" or "--version", prints print_usage's text
// (or "<program> <version>") on standard output and ends the run: status 0,
// or 1 after "Error: Output file error" when the text could not be written.
// Returns otherwise.
void answer_help_or_version(int argc, char** argv, const program_usage& usage);

// "Error: Too many arguments" and the end of the run with status 1 when more
// than two arguments follow the flags (first_name: the first of them).
void refuse_extra_names(int argc, int first_name);
