// What became of one input file: its status in the report, and the one rule
// that decides it from how the file's run ended.
#pragma once
#include <cstdint>
#include <string_view>

enum class file_status : uint8_t { ok, error, crashed, timeout, memory, skipped, repaired };
constexpr int status_count = 7;

struct status_info {
  std::string_view name;  // as the report and the summary write it
  bool keeps_output;      // the converted file is renamed into place
  bool failure;           // counts as failed: exit status 1
  bool reports_exit;      // the report gives the converter's exit status
};
const status_info& info(file_status s);

// How a file's run ended, as the worker or the pool saw it.
enum class run_end : uint8_t {
  exited,        // the converter returned or exited with a status
  up_to_date,    // not run: the output is newer than the input
  worker_died,   // the worker died by a signal while on the file
  time_limit,    // killed after --max-seconds
  alloc_failed,  // an allocation failed: the converter said so (out of memory), or the worker's own
};

// faults_repaired: what mtxdis -k repaired in the run (0 for mtxasm, or without -k).
file_status classify(run_end end, int exit_status, std::string_view messages,
                     int32_t faults_repaired = 0);
