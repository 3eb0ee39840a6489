// mtxdis's flag table: one row per setting, from which the flag string, the
// argument parser and --help are made (smf/usage.h).
#include "lister/arguments.h"

#include "smf/usage.h"

namespace {

// The value of -f: leading white space, a sign, digits (atoi's reading),
// kept modulo 2^16 as the 16-bit width it becomes. Empty means 80.
int16_t parse_fold_width(const char* s) {
  if (*s == '\0') return 80;
  while (*s == ' ' || (*s >= '\t' && *s <= '\r')) ++s;
  const bool negative = *s == '-';
  if (*s == '-' || *s == '+') ++s;
  uint16_t v = 0;
  for (; *s >= '0' && *s <= '9'; ++s) v = static_cast<uint16_t>(v * 10u + static_cast<unsigned>(*s - '0'));
  return static_cast<int16_t>(negative ? static_cast<uint16_t>(0u - v) : v);
}

mtx::list_options& options_of(void* o) { return *static_cast<mtx::list_options*>(o); }

// The vertical bar, which the flag string holds as a value marker, is in no
// row: it is accepted and does nothing.
// FLAG TABLE: completion/mtx.bash and docs/mtxdis.1 name them.
constexpr flag_row flag_rows[] = {
    {"bBtT", nullptr, [](void* o, const char*) { options_of(o).measures = true; }, "times as measure:beat:tick"},
    {"fF", "width", [](void* o, const char* v) { options_of(o).fold = parse_fold_width(v); },
     "fold long data lines at width (80 when left out)"},
    {"kK", nullptr, [](void* o, const char*) { options_of(o).keep_going = true; },
     "keep going past damage: list a repaired file"},
    {"mM", nullptr, [](void* o, const char*) { options_of(o).split_sysex = true; },
     "list sysex continuation packets apart"},
    {"nN", nullptr, [](void* o, const char*) { options_of(o).note_names = true; },
     "note names instead of note numbers"},
    {"sS", nullptr, [](void* o, const char*) { options_of(o).seconds = true; },
     "each event's time in seconds, as a comment"},
    {"uU", nullptr, [](void* o, const char*) { options_of(o).utf8 = true; }, "UTF-8 text in strings as it is"},
    {"vV", nullptr, [](void* o, const char*) { options_of(o).long_keywords = true; },
     "long keywords (note=, vol=, ...)"},
};
constexpr flag_string lister_flags = make_flag_string(flag_rows);

}  // namespace

const program_usage mtxdis_usage = {
    "mtxdis", flag_rows, "[input.mid [output.mtx]]", "Lists a Standard MIDI File as MIDI text.\n",
    "Without names, the file comes from standard input and the listing goes to\n"
    "standard output. See mtxdis(1) and mtxtext(5).\n"};

namespace mtx {

parsed_arguments<list_options> parse_list_arguments(int argc, const char* const* argv) {
  return parse_arguments<list_options>(argc, argv, lister_flags.text, flag_rows);
}

std::string list_usage_text(const char* program) {
  return usage_text(mtxdis_usage, program);
}

}  // namespace mtx
