// mtxasm: compiles MIDI text into a Standard MIDI File. The compiling is
// mtx::compile's; this is the process around it: the standard descriptors,
// --help and --version, the flags, the two files, the output's commit or
// discard, and each diagnostic on standard error as it comes.
#include <cstdint>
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

// A text of bad lines says the same thing over and over: after this many
// diagnostics the rest are only counted, and one line at the very end says
// how many there were.
constexpr uint64_t shown_limit = 1000;

// What the printer has shown and held back. The last one held back is kept
// (one message, whatever the run's length): when the run then ends fatally,
// it is the message that ended it, which is always shown.
struct printed_diagnostics {
  uint64_t shown = 0;
  uint64_t held_back = 0;
  std::string last_held;
  bool held_last = false;  // the run's last diagnostic so far is last_held
};

// One write per diagnostic, its line end included, as the program always printed them.
void print_line(const std::string& text) {
  std::string line = text;
  line += '\n';
  mf_report(line);
}

void print_diagnostic(void* context, const mtx::diagnostic& d) {
  printed_diagnostics& p = *static_cast<printed_diagnostics*>(context);
  // Memory and the output end the run: never held back, never counted.
  if (d.kind == mtx::diagnostic_kind::out_of_memory || d.kind == mtx::diagnostic_kind::output_failure) {
    print_line(d.text);
    p.held_last = false;
  } else if (p.shown < shown_limit) {
    ++p.shown;
    print_line(d.text);
  } else {
    ++p.held_back;
    p.last_held = d.text;
    p.held_last = true;
  }
}

// The run's last lines: the fatal message if one was held back, then the
// count of the others. mtx::compile counted every one: the status stays 1.
void print_held_back(printed_diagnostics& p, bool fatal) {
  if (fatal && p.held_last) {
    print_line(p.last_held);
    --p.held_back;
  }
  if (p.held_back > 0) mf_report_error(std::to_string(p.held_back) + " more messages not shown");
}

}  // namespace

int main(int argc, char** argv) {
  standard_descriptors_guard();
  answer_help_or_version(argc, argv, "mtxasm", mtx::compile_usage_text);
  const mtx::parsed_arguments<mtx::compile_options> parsed = mtx::parse_compile_arguments(argc, argv);
  for (const mtx::diagnostic& d : parsed.messages) print_line(d.text);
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

  printed_diagnostics printed;
  const mtx::diagnostic_handler printer{print_diagnostic, &printed};
  const mtx::compile_result result = mtx::compile(mtx::input::descriptor(input_fd), parsed.options,
                                                  mtx::output::to_descriptor(fileno(stream)), &printer);
  // A fatal end leaves no output behind; the file holds what could be
  // compiled otherwise, and any diagnostic made the run a failure.
  if (!result.complete) {
    print_held_back(printed, true);
    mf_exit(result.status);
  }
  if (!midi_output_commit()) {
    mf_report_error(output_error_text);
    print_held_back(printed, false);
    mf_exit(1);
  }
  print_held_back(printed, false);
  mf_exit(result.status);
}
