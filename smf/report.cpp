// Diagnostics sink shared by the library and both programs.
#include "smf/report.h"

#include <cstdio>
#include <string>

namespace {
uint32_t reports = 0;
}

void mf_report(std::string_view text) {
  // Standard error is unbuffered: one fwrite keeps the report in one write.
  std::fwrite(text.data(), 1, text.size(), stderr);
  if (reports < UINT32_MAX) ++reports;  // saturates: a count that wrapped to 0 would mean "all well"
}

void mf_report_error(std::string_view text) {
  std::string line = "Error: ";
  line += text;
  line += '\n';
  mf_report(line);
}

uint32_t mf_reports() { return reports; }
void mf_reports_reset() { reports = 0; }
