// The programs' exit.
#include "cli/exit.h"

#include <cstdlib>

#include "cli/streams.h"

void mf_exit(int status) {
  midi_output_discard();
  std::exit(status);
}
