// The programs' diagnostics on standard error.
#include "cli/report.h"

#include <cstdio>
#include <string>

#include "smf/diagnostics.h"

void mf_report(std::string_view text) {
  // Standard error is unbuffered: one fwrite keeps the report in one write.
  std::fwrite(text.data(), 1, text.size(), stderr);
}

void mf_report_error(std::string_view text) { mf_report(mf_error_text(text) + "\n"); }
