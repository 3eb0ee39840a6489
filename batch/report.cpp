// Report lines and the run's summary. Only the report's line order waits for
// walk order; counts are taken as results arrive.
#include "batch/report.h"

#include <algorithm>
#include <cinttypes>
#include <csignal>
#include <cstring>

#include "batch/json.h"

namespace {

// The results mark an unknown or absent count with a negative value, which JSON shows as null.
void append_number(std::string& out, int64_t v) {
  if (v < 0) {
    out += "null";
  } else {
    out += std::to_string(v);
  }
}

}  // namespace

std::string report_line(const input_file& f, const file_result& r) {
  const status_info& s = info(r.status);
  std::string line = "{\"path\":";
  append_json_string(line, f.path);
  line += ",\"output\":";
  if (r.wrote_output) {
    append_json_string(line, f.output);
  } else {
    line += "null";
  }
  line += ",\"status\":\"";
  line += s.name;
  line += "\",\"exit\":";
  // Passing -1 turns the exit into null for a status that carries none, whatever r.exit holds.
  append_number(line, s.reports_exit ? r.exit : -1);
  line += ",\"messages\":";
  append_json_string(line, r.messages);
  line += ",\"bytes_in\":";
  append_number(line, r.bytes_in);
  line += ",\"bytes_out\":";
  append_number(line, r.wrote_output ? r.bytes_out : -1);
  line += ",\"tracks\":";
  append_number(line, r.tracks);
  line += ",\"events\":";
  append_number(line, r.events);
  char ms[32];
  std::snprintf(ms, sizeof ms, ",\"ms\":%.3f}", r.ms);
  line += ms;
  return line;
}

run_record::run_record(const std::vector<input_file>& inputs, FILE* report)
    : inputs_(inputs), report_(report) {}

// Counts are taken before the order is looked at, so done() and failures() include results whose
// lines still wait.
void run_record::add(size_t index, file_result&& r) {
  ++done_;
  ++per_status_[static_cast<int>(r.status)];
  if (info(r.status).failure) {
    ++failures_;
    const size_t nl = r.messages.find('\n');
    // Without a line end nl is npos and substr takes the whole text; an empty text is counted
    // under the empty key.
    ++first_messages_[r.messages.substr(0, nl)];
  }
  // An unknown size is -1 and must not lower the total.
  if (r.bytes_in > 0) bytes_in_ += r.bytes_in;
  // With next_ at 3 and results arriving as 5, 4, 3, the first two wait; 3 is written at once, the
  // loop below then writes 4 and 5, and next_ ends at 6.
  if (index != next_) {
    waiting_.emplace(index, std::move(r));
    return;
  }
  write(index, r);
  ++next_;
  // The map is sorted by index, so looking at its first entry is enough, and the loop stops at the
  // first gap.
  for (auto it = waiting_.begin(); it != waiting_.end() && it->first == next_; it = waiting_.erase(it)) {
    write(it->first, it->second);
    ++next_;
  }
}

// next_ stays at the first gap, so this belongs after the last add(): a later result beyond that
// gap would wait for another call.
void run_record::flush_finished() {
  for (const auto& [index, r] : waiting_) write(index, r);
  waiting_.clear();
  flush();
}

void run_record::write(size_t index, const file_result& r) {
  // Without a report the ordering still runs, but no line is built.
  if (!report_) return;
  std::string line = report_line(inputs_[index], r);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), report_);
}

void run_record::print_summary(FILE* out, int stopped_by) const {
  std::string text = "mtxbatch: " + std::to_string(done_) + " of " + std::to_string(inputs_.size()) + " files";
  for (int s = 0; s < status_count; ++s) {
    text += s == 0 ? ": " : ", ";
    text += std::to_string(per_status_[s]) + " ";
    text += info(static_cast<file_status>(s)).name;
  }
  text += '\n';
  if (stopped_by) text += std::string("mtxbatch: stopped by ") + (stopped_by == SIGINT ? "SIGINT" : "SIGTERM") + "\n";
  // Copied out because an unordered_map cannot be sorted.
  std::vector<std::pair<std::string, size_t>> top(first_messages_.begin(), first_messages_.end());
  // Most frequent first; equal counts in byte order, so the summary is stable.
  std::sort(top.begin(), top.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second > b.second : a.first < b.first;
  });
  if (top.size() > 10) top.resize(10);
  if (!top.empty()) text += "Most frequent first messages:\n";
  for (const auto& [message, count] : top) {
    char n[32];
    std::snprintf(n, sizeof n, "%8zu  ", count);
    text += n + (message.empty() ? std::string("(no message)") : message) + "\n";
  }
  std::fputs(text.c_str(), out);
}
