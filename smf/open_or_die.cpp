// open_or_die, shared by both drivers.
#include "smf/open_or_die.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "smf/fail.h"
#include "smf/report.h"

FILE* open_or_die(const char* name, const char* mode) {
  FILE* f = std::fopen(name, mode);
  if (f) return f;
  open_failed(name, errno);
}

void open_failed(const char* name, int err) {
  std::string text = "*** ERROR *** Cannot open '";
  text += name;
  text += "'!\n************* Reason: ";
  // strerrorname_np knows exactly the numbers the message table holds.
  text += strerrorname_np(err) ? std::strerror(err) : "Unknown error!";
  text += '\n';
  mf_report(text);
  mf_exit(1);
}
