// The one way either program writes a diagnostic: each report goes to standard
// error in one write and is counted, so that mtxasm can end with status 1
// whenever a run said anything at all.
#pragma once
#include <cstdint>
#include <string_view>

// Writes text (its line end included) to standard error and counts it.
void mf_report(std::string_view text);
// "Error: <text>\n" through mf_report.
void mf_report_error(std::string_view text);
// Reports made since the last mf_reports_reset (or program start).
uint32_t mf_reports();
void mf_reports_reset();
