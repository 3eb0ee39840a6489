// mtxasm: compiles MIDI text into a Standard MIDI File. The compiling is
// mtx::compile's; this is the process around it: the standard descriptors,
// --help and --version, the flags, the two files, the output's commit or
// discard, and each diagnostic on standard error as it comes.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/exit.h"
#include "cli/open_or_die.h"
#include "cli/report.h"
#include "cli/streams.h"
#include "cli/usage.h"
#include "mtx/mtx.h"

namespace {

// One write per diagnostic, its line end included, as the program always printed them.
void print_diagnostic(void*, const mtx::diagnostic& d) {
  std::string line = d.text;
  line += '\n';
  mf_report(line);
}

}  // namespace

int main(int argc, char** argv) {
  standard_descriptors_guard();
  answer_help_or_version(argc, argv, "mtxasm", mtx::compile_usage_text().c_str());
  const mtx::parsed_arguments<mtx::compile_options> parsed = mtx::parse_compile_arguments(argc, argv);
  for (const mtx::diagnostic& d : parsed.messages) std::fprintf(stderr, "%s\n", d.text.c_str());
  if (parsed.status != 0) mf_exit(parsed.status);

  const std::vector<std::string>& names = parsed.names;
  refuse_extra_names(static_cast<int>(names.size()));
  // Read through its descriptor: the stream only reports why it cannot be opened.
  const int input_fd = names.empty() ? fileno(stdin) : fileno(open_or_die(names[0].c_str(), "r"));
  const char* output_name = names.size() > 1 ? names[1].c_str() : nullptr;
  if (output_name && input_fd >= 0) refuse_same_file(input_fd, output_name);
  // Unbuffered and seekable: the library writes its blocks to the descriptor
  // and patches the track lengths with pwrite.
  FILE* const stream = midi_output_open(output_name, nullptr);

  const mtx::diagnostic_handler printer{print_diagnostic, nullptr};
  const mtx::compile_result result = mtx::compile(mtx::input::descriptor(input_fd), parsed.options,
                                                  mtx::output::to_descriptor(fileno(stream)), &printer);
  // A fatal end leaves no output behind; the file holds what could be
  // compiled otherwise, and any diagnostic made the run a failure.
  if (!result.complete) mf_exit(result.status);
  if (!midi_output_commit()) output_failed();
  mf_exit(result.status);
}
