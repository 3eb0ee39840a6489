// The diagnostics sink, the error texts and the library's version.
#include "smf/diagnostics.h"

#include <charconv>

// Turns each report into a diagnostic for the caller's handler or, without one, for the run's
// result; the count and the out-of-memory mark go to the result either way. The text builders work
// apart from this: they put the error prefix before a message and, where a place is known, append
// a marker and its decimal number.
void mf_diagnostics::report(mtx::diagnostic_kind kind, std::string_view text, int32_t line, int64_t byte) {
  // One newline at most is dropped, and empty text is tested first because back() needs a
  // character.
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  if (result) {
    // Saturates: a count that wrapped to 0 would mean "all well".
    if (result->diagnostic_count < UINT32_MAX) ++result->diagnostic_count;
    if (kind == mtx::diagnostic_kind::out_of_memory) result->out_of_memory = true;
  }
  mtx::diagnostic d{kind, std::string(text), line, byte};
  if (handler && handler->report) {
    handler->report(handler->context, d);
  } else if (result) {
    // With neither handler nor result, the diagnostic is dropped.
    result->diagnostics.push_back(std::move(d));
  }
}

std::string mf_error_text(std::string_view text) {
  std::string line(mf_error_prefix);
  line += text;
  return line;
}

namespace {
// "Error: <text><marker><number>": the two forms that say where.
std::string error_at(std::string_view text, std::string_view marker, int64_t number) {
  std::string line = mf_error_text(text);
  line += marker;
  char digits[24];
  // A 64-bit number takes at most 20 characters with its sign, so the buffer always suffices;
  // to_chars writes no terminator, hence the append up to its end pointer.
  line.append(digits, std::to_chars(digits, digits + sizeof digits, number).ptr);
  return line;
}
}  // namespace

std::string mf_fault_text(std::string_view text, uint32_t offset) {
  return error_at(text, mf_fault_marker, offset);
}

std::string mf_line_text(std::string_view text, int32_t line) {
  return error_at(text, mf_line_marker, line);
}

namespace mtx {

const char* kind_name(diagnostic_kind kind) {
  switch (kind) {
    case diagnostic_kind::error: return "error";
    case diagnostic_kind::fault: return "fault";
    case diagnostic_kind::warning: return "warning";
    case diagnostic_kind::out_of_memory: return "out of memory";
    case diagnostic_kind::output_failure: return "output failure";
  }
  return "error";
}

const char* version() { return MTX_VERSION; }

}  // namespace mtx
