// The record of a run: one JSON line per input, written in walk order as the
// results come in (in any order), the counts per status, and the summary of
// the most frequent first messages. A resumed run keeps the earlier report's
// line of every file it skips, so that the report stays complete.
#pragma once
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "batch/options.h"
#include "batch/result.h"
#include "batch/sources.h"

// One report line, without its line end.
std::string report_line(const input_file& f, const file_result& r);

// The report a resumed run finds at its report's name.
struct earlier_report {
  bool found = false;               // a regular file with records
  std::vector<std::string> lines;   // per input: the line naming its path, or empty
};
// Lines that are no record, and a last line cut short by an interruption,
// are left out. Anything but a regular file has no records.
earlier_report read_earlier_report(const std::string& path, const std::vector<input_file>& inputs);

// A skipped file with no earlier record: its output's size, tracks and
// events, read from the output itself.
void describe_output(const config& c, const input_file& f, file_result& r);

class run_record {
 public:
  run_record(const std::vector<input_file>& inputs, std::vector<std::string> earlier, FILE* report);
  // A finished file; lines go out as soon as every earlier input is finished.
  void add(size_t index, file_result&& r);
  // After an interruption: the lines of every file finished, and the earlier
  // lines of files not reached; gaps left out.
  void flush_finished();
  void flush() { if (report_) std::fflush(report_); }

  size_t done() const { return done_; }
  size_t failures() const { return failures_; }
  // What the exit status counts: this run's failures and those of the
  // earlier records kept, as if all had been converted in one run.
  bool any_failed() const { return failures_ + kept_failures_ > 0; }
  int64_t bytes_in() const { return bytes_in_; }
  // Counts per status and the ten most frequent first lines of messages.
  void print_summary(FILE* out, int stopped_by) const;

 private:
  void write(const std::string& line);
  // The earlier line that stands for input index, skipped now; empty: none.
  const std::string& kept_line(size_t index) const;

  const std::vector<input_file>& inputs_;
  std::vector<std::string> earlier_;
  FILE* report_;
  size_t next_ = 0;                        // first input whose line is not written
  std::map<size_t, std::string> waiting_;  // lines of files finished out of walk order
  size_t done_ = 0;
  size_t failures_ = 0;
  size_t kept_ = 0;           // skipped files whose earlier line was kept
  size_t kept_failures_ = 0;  // ... and whose earlier status is a failure
  int64_t bytes_in_ = 0;
  size_t per_status_[status_count] = {};
  std::unordered_map<std::string, size_t> first_messages_;
};
