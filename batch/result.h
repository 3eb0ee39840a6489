// What the report holds for one input, as a worker sends it to the parent.
#pragma once
#include <cstdint>
#include <string>

#include "batch/status.h"

struct file_result {
  file_status status = file_status::error;
  int16_t exit = -1;        // the converter's exit status; -1: none (null)
  bool wrote_output = false;
  int64_t bytes_in = -1;    // -1: unknown (null)
  int64_t bytes_out = -1;
  int64_t tracks = -1;
  int64_t events = -1;
  double ms = 0;
  std::string messages;     // the diagnostics, exact text
};
