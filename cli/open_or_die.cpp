// open_or_die, shared by both drivers.
#include "cli/open_or_die.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "cli/exit.h"
#include "cli/report.h"

FILE* open_or_die(const char* name, const char* mode) {
  FILE* f = std::fopen(name, mode);
  if (f) return f;
  open_failed(name, errno);
}

std::string open_failure_text(const char* name, int err) {
  std::string text = "*** ERROR *** Cannot open '";
  text += name;
  text += "'!\n************* Reason: ";
  text += has_system_message(err) ? std::strerror(err) : "Unknown error!";
  text += '\n';
  return text;
}

void open_failed(const char* name, int err) {
  mf_report(open_failure_text(name, err));
  mf_exit(1);
}

// A number outside the system's table gets a generic text, which either names
// the number ("Unknown error 4242") or is one text for all of them ("No error
// information"): the text of a number far outside any table, with that number
// put in err's place, tells the two apart on every C library.
bool has_system_message(int err) {
  constexpr int far_outside = 987654;
  const std::string probe_digits = std::to_string(far_outside);
  std::string generic = std::strerror(far_outside);
  const size_t at = generic.find(probe_digits);
  if (at != std::string::npos) generic.replace(at, probe_digits.size(), std::to_string(err));
  return generic != std::strerror(err);
}
