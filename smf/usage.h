// Command-line conventions both programs share, outside the flag scanner: the
// flag table (one row per setting) from which the flag string and the --help
// text are made, --help and --version as the first argument, and at most two
// file names.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "mtx/mtx.h"

// One row of a program's flag table: the letters that select one setting, the
// name of the value glued to the letter (null for a plain flag), what it does
// and one line of help. Completion (completion/mtx.bash) offers the first
// letter of each row: tests/flag_tables prints them for its test.
struct flag_row {
  const char* letters;  // "bBtT": the first is the one the synopsis shows
  const char* value;    // "width" for -f[width]; null: takes no value
  // Sets the row's field in the program's options; value: the text glued
  // to a value letter (null for a plain flag).
  void (*apply)(void* options, const char* value);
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

// The flag loop of both programs: the scanner with the flag string, each
// letter's row applied to options in the order given. Returns the index of
// the first argument that is no flag, or -1 after an unlisted letter, whose
// usage message and the line "Try '<argv[0]> --help' for more information."
// are then added to messages.
int apply_flags(int argc, const char* const* argv, const char* flags, std::span<const flag_row> rows,
                void* options, std::vector<mtx::diagnostic>& messages);

// The whole of parse_*_arguments for a program's table and options.
template <class Options>
mtx::parsed_arguments<Options> parse_arguments(int argc, const char* const* argv, const char* flags,
                                               std::span<const flag_row> rows) {
  mtx::parsed_arguments<Options> parsed;
  const int first = apply_flags(argc, argv, flags, rows, &parsed.options, parsed.messages);
  if (first < 0) {
    parsed.status = 1;
    return parsed;
  }
  for (int i = first; i < argc; ++i) parsed.names.emplace_back(argv[i]);
  return parsed;
}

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
std::string flag_synopsis(std::span<const flag_row> rows);

// The whole --help text: synopsis, purpose, one line per row (a value flag's
// other letters a line each, "the same as" its first), --help, --version, --
// and the closing lines; the help column two blanks after the longest name.
std::string usage_text(const program_usage& usage);
// The same under another program name (the argv[0] a front end was given).
std::string usage_text(program_usage usage, const char* program);
