// The one way the programs write a diagnostic: each goes to standard error
// in one write. The texts themselves are the library's (smf/diagnostics.h).
#pragma once
#include <string_view>

// Writes text (its line end included) to standard error.
void mf_report(std::string_view text);
// "Error: <text>" and its line end, through mf_report.
void mf_report_error(std::string_view text);
