// The record of a run: one JSON line per input, written in walk order as the
// results come in (in any order), the counts per status, and the summary of
// the most frequent first messages.
#pragma once
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "batch/result.h"
#include "batch/sources.h"

// One report line, without its line end.
std::string report_line(const input_file& f, const file_result& r);

class run_record {
 public:
  run_record(const std::vector<input_file>& inputs, FILE* report);
  // A finished file; lines go out as soon as every earlier input is finished.
  void add(size_t index, file_result&& r);
  // After an interruption: the lines of every file finished, gaps left out.
  void flush_finished();
  void flush() { if (report_) std::fflush(report_); }

  size_t done() const { return done_; }
  size_t failures() const { return failures_; }
  int64_t bytes_in() const { return bytes_in_; }
  // Counts per status and the ten most frequent first lines of messages.
  void print_summary(FILE* out, int stopped_by) const;

 private:
  void write(size_t index, const file_result& r);

  const std::vector<input_file>& inputs_;
  FILE* report_;
  size_t next_ = 0;                        // first input whose line is not written
  std::map<size_t, file_result> waiting_;  // finished out of walk order
  size_t done_ = 0;
  size_t failures_ = 0;
  int64_t bytes_in_ = 0;
  size_t per_status_[status_count] = {};
  std::unordered_map<std::string, size_t> first_messages_;
};
