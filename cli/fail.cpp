// Fatal errors and process exit, shared by reader, writer and both drivers.
#include "cli/fail.h"

#include <cstdlib>

#include "cli/streams.h"

void (*Mf_on_error)(const char* text) = nullptr;
void (*Mf_on_exit)(int status) = nullptr;

void mf_exit(int status) {
  midi_output_discard();
  if (Mf_on_exit) Mf_on_exit(status);
  std::exit(status);
}

void mf_fail(const char* text) {
  if (Mf_on_error) Mf_on_error(text);
  mf_exit(1);
}
