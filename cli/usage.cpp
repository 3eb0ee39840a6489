// --help, --version and the limit of two file names, for both programs.
#include "cli/usage.h"

#include <cstdio>
#include <cstring>

#include "mtx/mtx.h"
#include "cli/exit.h"
#include "cli/report.h"
#include "cli/streams.h"

void answer_help_or_version(int argc, char** argv, const char* program, std::string (*help)(const char* program)) {
  if (argc < 2) return;
  const bool asked_help = std::strcmp(argv[1], "--help") == 0;
  if (!asked_help && std::strcmp(argv[1], "--version") != 0) return;
  if (asked_help) {
    std::fputs(help(program).c_str(), stdout);
  } else {
    std::printf("%s %s\n", program, mtx::version());
  }
  // Text sent into a closed descriptor 1 (now /dev/null) was not written either.
  if (std::fflush(stdout) != 0 || std::ferror(stdout) || standard_output_closed()) output_failed();
  mf_exit(0);
}

void refuse_extra_names(int names) {
  if (names <= 2) return;
  mf_report_error("Too many arguments");
  mf_exit(1);
}
