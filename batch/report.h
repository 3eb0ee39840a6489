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

// The report a resumed run finds at its report's name. Only where each
// input's line lies is held, not the lines: the earlier report may be as
// large as the messages of a whole collection.
class earlier_report {
 public:
  earlier_report() = default;
  earlier_report(const earlier_report&) = delete;
  earlier_report& operator=(const earlier_report&) = delete;
  earlier_report(earlier_report&& o) noexcept { *this = std::move(o); }
  earlier_report& operator=(earlier_report&& o) noexcept;
  ~earlier_report();

  bool found = false;  // a regular file with records
  // Whether input i has an earlier line, and that line (empty when it
  // cannot be read back).
  bool has(size_t i) const { return i < spans_.size() && spans_[i].size > 0; }
  std::string line(size_t i) const;
  // The lines read into memory, for a report about to be rewritten in place.
  void load();

 private:
  friend earlier_report read_earlier_report(const std::string& path, const std::vector<input_file>& inputs);
  struct span {
    int64_t offset = 0;
    size_t size = 0;
  };
  int fd_ = -1;
  std::vector<span> spans_;
  std::vector<std::string> loaded_;  // after load()
};
// Lines that are no record, and a last line cut short by an interruption,
// are left out. Anything but a regular file has no records.
earlier_report read_earlier_report(const std::string& path, const std::vector<input_file>& inputs);

// A skipped file with no earlier record: its output's size, tracks and
// events, read from the output itself.
void describe_output(const config& c, const input_file& f, file_result& r);

// A file made exclusively (O_EXCL, never through a link) in folder, named
// prefix + "<pid>-<random>" + suffix; its name in made. -1 on failure (errno).
int make_exclusive(const std::string& folder, const std::string& prefix, const std::string& suffix,
                   std::string& made);

class run_record {
 public:
  // report: a descriptor to write lines to, or -1. Lines of files finished
  // out of walk order wait in memory up to hold_bytes in all, the rest in a
  // spill file made in spill_folder (removed at once: nothing stays behind).
  run_record(const std::vector<input_file>& inputs, earlier_report earlier, int report,
             std::string spill_folder, size_t hold_bytes);
  ~run_record();
  // A finished file; lines go out as soon as every earlier input is finished.
  void add(size_t index, file_result&& r);
  // After an interruption: the lines of every file finished, and the earlier
  // lines of files not reached; gaps left out.
  void flush_finished();
  // Whether every line went out whole.
  bool write_failed() const { return write_failed_; }
  // Bytes of waiting lines held in memory now, and at most so far.
  size_t held_peak() const { return held_peak_; }

  size_t done() const { return done_; }
  size_t failures() const { return failures_; }
  // What the exit status counts: this run's failures and those of the
  // earlier records kept, as if all had been converted in one run.
  bool any_failed() const { return failures_ + kept_failures_ > 0; }
  int64_t bytes_in() const { return bytes_in_; }
  // Counts per status and the ten most frequent first lines of messages.
  void print_summary(FILE* out, int stopped_by) const;

 private:
  // A waiting line: in memory, or at offset in the spill file.
  struct waiting_line {
    std::string text;
    int64_t offset = -1;
    size_t size = 0;
  };
  void write(std::string line);
  void hold(size_t index, std::string line);
  std::string take(waiting_line& w);
  // The earlier line that stands for input index, skipped now; empty: none.
  std::string kept_line(size_t index) const;

  const std::vector<input_file>& inputs_;
  earlier_report earlier_;
  int report_;
  std::string spill_folder_;
  size_t hold_bytes_;
  size_t held_ = 0, held_peak_ = 0;
  int spill_ = -1;
  bool spill_tried_ = false;
  int64_t spill_end_ = 0;
  bool write_failed_ = false;
  size_t next_ = 0;                          // first input whose line is not written
  std::map<size_t, waiting_line> waiting_;   // lines of files finished out of walk order
  size_t done_ = 0;
  size_t failures_ = 0;
  size_t kept_ = 0;           // skipped files whose earlier line was kept
  size_t kept_failures_ = 0;  // ... and whose earlier status is a failure
  int64_t bytes_in_ = 0;
  size_t per_status_[status_count] = {};
  std::unordered_map<std::string, size_t> first_messages_;
};
