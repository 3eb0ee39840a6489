// The one way either program writes a diagnostic: each report goes to standard
// error in one write and is counted, so that mtxasm can end with status 1
// whenever a run said anything at all.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

// Writes text (its line end included) to standard error and counts it.
void mf_report(std::string_view text);
// Every error line of both programs (and of mtxbatch's own reports) is built
// here: "Error: <text>\n".
constexpr std::string_view mf_error_prefix = "Error: ";
std::string mf_error_line(std::string_view text);
// mf_error_line through mf_report.
void mf_report_error(std::string_view text);
// A fault that -k repaired: "Error: <text> at byte <offset>\n" through
// mf_report (mtxbatch tells these lines from other errors by their marker).
constexpr std::string_view mf_fault_marker = " at byte ";
void mf_report_fault(std::string_view text, uint32_t offset);
// Reports made since the last mf_reports_reset (or program start).
uint32_t mf_reports();
void mf_reports_reset();
