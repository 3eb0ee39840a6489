// mtxdis: lists a Standard MIDI File as MIDI text. The listing is
// mtx::list's; here are the command line, the files and standard streams,
// the diagnostics on standard error and the exit status.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "cli/open_or_die.h"
#include "cli/report.h"
#include "cli/streams.h"
#include "cli/usage.h"
#include "mtx/mtx.h"
#include "smf/descriptor.h"

namespace {

// mtxdis's own (the shared texts are cli/streams.h's).
constexpr char cannot_open_output_text[] = "Can't open output file";
constexpr char terminal_input_text[] = "MIDI input not read from a terminal";

// Every diagnostic as it comes: its text and a line end in one write. The
// context notes an output failure.
void print_diagnostic(void* context, const mtx::diagnostic& d) {
  if (d.kind == mtx::diagnostic_kind::output_failure) *static_cast<bool*>(context) = true;
  mf_report(d.text + "\n");
}

// Where the listing goes: the named output or standard output, opened when
// the first bytes arrive, so that an input that is no MIDI file leaves an
// existing output untouched and makes none.
struct listing_destination {
  const char* name = nullptr;
  int fd = -1;
  bool opened = false;
};

mtx::output::write_result write_listing(void* context, const uint8_t* bytes, size_t size) {
  listing_destination& d = *static_cast<listing_destination*>(context);
  if (!d.opened) {
    d.opened = true;
    if (d.name) {
      d.fd = open(d.name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
      // Nothing could be listed anywhere: stop at once.
      if (d.fd < 0) {
        mf_report_error(cannot_open_output_text);
        return mtx::output::write_result::stop;
      }
    } else if (standard_output_closed()) {
      mf_report_error(output_error_text);
      return mtx::output::write_result::stop;
    } else {
      d.fd = STDOUT_FILENO;
    }
  }
  return write_all(d.fd, bytes, size) ? mtx::output::write_result::ok : mtx::output::write_result::failed;
}

}  // namespace

int main(int argc, char** argv) {
  standard_descriptors_guard();
  answer_help_or_version(argc, argv, "mtxdis", mtx::list_usage_text);
  const mtx::parsed_arguments<mtx::list_options> parsed = mtx::parse_list_arguments(argc, argv);
  for (const mtx::diagnostic& d : parsed.messages) mf_report(d.text + "\n");
  if (parsed.status != 0) return parsed.status;
  refuse_extra_names(static_cast<int>(parsed.names.size()));

  int in_fd = STDIN_FILENO;
  if (!parsed.names.empty()) {
    in_fd = fileno(open_or_die(parsed.names[0].c_str(), "rb"));
  } else if (isatty(STDIN_FILENO)) {
    // Nobody types a MIDI file: say so rather than wait.
    mf_report_error(terminal_input_text);
    return 1;
  }
  listing_destination destination;
  if (parsed.names.size() > 1) {
    destination.name = parsed.names[1].c_str();
    refuse_same_file(in_fd, destination.name);
  }

  bool output_failed = false;
  const mtx::diagnostic_handler printer{print_diagnostic, &output_failed};
  const mtx::list_result r = mtx::list(mtx::input::descriptor(in_fd), parsed.options,
                                       mtx::output::to_callback(write_listing, &destination), &printer);
  int status = r.status;
  // A named file's last bytes may fail only as it is closed.
  if (destination.name && destination.fd >= 0 && close(destination.fd) != 0 && !output_failed) {
    mf_report_error(output_error_text);
    status = 1;
  }
  return status;
}
