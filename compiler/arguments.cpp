// mtxasm's flag table: one row per setting, from which the flag string, the
// argument parser and --help are made (smf/usage.h).
#include "compiler/arguments.h"

namespace {

// FLAG TABLE: completion/mtx.bash and docs/mtxasm.1 name them.
constexpr flag_row flag_rows[] = {
    {"rR", nullptr, [](void* o, const char*) { static_cast<mtx::compile_options*>(o)->running_status = true; },
     "use running status (leave out repeated status bytes)"},
};
constexpr flag_string compiler_flags = make_flag_string(flag_rows);

}  // namespace

const program_usage mtxasm_usage = {
    "mtxasm", flag_rows, "[input.mtx [output.mid]]", "Compiles MIDI text into a Standard MIDI File.\n",
    "Without names, the text comes from standard input and the file goes to\n"
    "standard output. See mtxasm(1) and mtxtext(5).\n"};

namespace mtx {

parsed_arguments<compile_options> parse_compile_arguments(int argc, const char* const* argv) {
  return parse_arguments<compile_options>(argc, argv, compiler_flags.text, flag_rows);
}

std::string compile_usage_text(const char* program) {
  return usage_text(mtxasm_usage, program);
}

}  // namespace mtx
