// The library's one diagnostics sink: every diagnostic of a run is made here,
// counted, and handed to the caller's handler as it is made, or kept in the
// run's result. Nothing here prints: that is the programs' business.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "mtx/mtx.h"

struct mf_diagnostics {
  const mtx::diagnostic_handler* handler = nullptr;  // null: kept in result
  mtx::result* result = nullptr;

  // One diagnostic; a final line end of text is dropped (a diagnostic's text
  // has none).
  void report(mtx::diagnostic_kind kind, std::string_view text, int32_t line = 0, int64_t byte = -1);
  // Diagnostics made so far in the run.
  uint32_t count() const { return result ? result->diagnostic_count : 0; }
};

// Every error line of the programs (and of mtxbatch's own reports) is built
// here: "Error: <text>".
constexpr std::string_view mf_error_prefix = "Error: ";
std::string mf_error_text(std::string_view text);
// A fault that -k repaired reads "Error: <text> at byte <offset>".
constexpr std::string_view mf_fault_marker = " at byte ";
std::string mf_fault_text(std::string_view text, uint32_t offset);
// A compiler message that names its line reads "Error: <text> at line <N>".
constexpr std::string_view mf_line_marker = " at line ";
std::string mf_line_text(std::string_view text, int32_t line);

// Ends a run from deep inside a part: thrown, and caught only by the call
// that started the run, which returns `status`. The diagnostics that explain
// it have been reported before.
struct mf_stop {
  int status;
};
[[noreturn]] inline void mf_stop_run(int status = 1) { throw mf_stop{status}; }
