// --help, --version and the limit of two file names, for both programs.
#include "smf/usage.h"

#include <cstdio>
#include <cstring>

#include "smf/fail.h"
#include "smf/report.h"
#include "smf/streams.h"

void answer_help_or_version(int argc, char** argv, const char* program, const char* usage) {
  if (argc < 2) return;
  const bool help = std::strcmp(argv[1], "--help") == 0;
  if (!help && std::strcmp(argv[1], "--version") != 0) return;
  if (help) {
    std::fputs(usage, stdout);
  } else {
    std::printf("%s %s\n", program, MTX_VERSION);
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
