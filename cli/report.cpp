// Diagnostics sink shared by the library and both programs.
#include "cli/report.h"

#include <charconv>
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

std::string mf_error_line(std::string_view text) {
  std::string line(mf_error_prefix);
  line += text;
  line += '\n';
  return line;
}

void mf_report_error(std::string_view text) { mf_report(mf_error_line(text)); }

void mf_report_fault(std::string_view text, uint32_t offset) {
  std::string where(text);
  where += mf_fault_marker;
  char digits[10];
  where.append(digits, std::to_chars(digits, digits + sizeof digits, offset).ptr);
  mf_report_error(where);
}

uint32_t mf_reports() { return reports; }
void mf_reports_reset() { reports = 0; }
