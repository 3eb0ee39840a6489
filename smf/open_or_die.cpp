// open_or_die, shared by both drivers.
#include "smf/open_or_die.h"

#include <cerrno>
#include <cstring>

#include "smf/fail.h"

FILE* open_or_die(const char* name, const char* mode) {
  FILE* f = std::fopen(name, mode);
  if (f) return f;
  const int err = errno;
  std::fprintf(stderr, "*** ERROR *** Cannot open '%s'!\n", name);
  // strerrorname_np knows exactly the numbers the message table holds.
  const char* reason = strerrorname_np(err) ? std::strerror(err) : "Unknown error!";
  std::fprintf(stderr, "************* Reason: %s\n", reason);
  mf_exit(1);
}
