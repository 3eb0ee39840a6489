// Report lines and the run's summary. Only the report's line order waits for
// walk order; counts are taken as results arrive.
#include "batch/report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <csignal>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "batch/count.h"
#include "batch/json.h"
#include "smf/diagnostics.h"

namespace {

// A message without where it happened: the same fault at another byte or
// line is counted with it.
std::string without_place(std::string_view line) {
  for (const std::string_view marker : {mf_fault_marker, mf_line_marker}) {
    const size_t at = line.rfind(marker);
    if (at == std::string_view::npos) continue;
    const std::string_view digits = line.substr(at + marker.size());
    if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos)
      return std::string(line.substr(0, at));
  }
  return std::string(line);
}

std::string json_string(std::string_view bytes) {
  std::string out;
  append_json_string(out, bytes);
  return out;
}

// The quoted path a record line begins with, or empty when the line is no
// record. A quote inside a JSON string always follows a backslash.
std::string_view record_path(std::string_view line) {
  constexpr std::string_view head = "{\"path\":\"";
  if (!line.starts_with(head)) return {};
  for (size_t i = head.size(); i < line.size(); ++i) {
    if (line[i] == '\\') {
      ++i;
    } else if (line[i] == '"') {
      return line.substr(head.size() - 1, i - head.size() + 2);
    }
  }
  return {};
}

// Whether the record of f's path gives f's output, as a skipped file has it.
bool names_output(std::string_view line, const input_file& f) {
  const std::string path = json_string(f.path);
  const std::string middle = "{\"path\":" + path + ",\"output\":" + json_string(f.output) + ",\"status\":\"";
  return !f.output.empty() && line.starts_with(middle);
}

// The status a record line gives. The first ',"status":"' is the field's:
// inside a string every quote is escaped.
const status_info* record_status(std::string_view line) {
  constexpr std::string_view key = ",\"status\":\"";
  const size_t at = line.find(key);
  if (at == std::string_view::npos) return nullptr;
  const std::string_view rest = line.substr(at + key.size());
  const std::string_view name = rest.substr(0, rest.find('"'));
  for (int s = 0; s < status_count; ++s)
    if (info(static_cast<file_status>(s)).name == name) return &info(static_cast<file_status>(s));
  return nullptr;
}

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
  // A skipped file's output was made by an earlier run, which it describes.
  const bool has_output = r.wrote_output || (r.status == file_status::skipped && r.bytes_out >= 0);
  if (has_output) {
    append_json_string(line, f.output);
  } else {
    line += "null";
  }
  line += ",\"status\":\"";
  line += s.name;
  line += "\",\"exit\":";
  append_number(line, s.reports_exit ? r.exit : -1);
  line += ",\"messages\":";
  append_json_string(line, r.messages);
  line += ",\"bytes_in\":";
  append_number(line, r.bytes_in);
  line += ",\"bytes_out\":";
  append_number(line, has_output ? r.bytes_out : -1);
  line += ",\"tracks\":";
  append_number(line, r.tracks);
  line += ",\"events\":";
  append_number(line, r.events);
  char ms[32];
  std::snprintf(ms, sizeof ms, ",\"ms\":%.3f}", r.ms);
  line += ms;
  return line;
}

earlier_report read_earlier_report(const std::string& path, const std::vector<input_file>& inputs) {
  earlier_report e;
  e.lines.resize(inputs.size());
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return e;
  e.found = true;
  std::string text;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[65536];
    size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, got);
    std::fclose(f);
  }
  std::unordered_map<std::string_view, std::string_view> by_path;
  // Only lines with their line end: the last one may have been cut.
  for (size_t start = 0, nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    const std::string_view line(text.data() + start, nl - start);
    const std::string_view key = record_path(line);
    if (!key.empty()) by_path[key] = line;
  }
  for (size_t i = 0; i < inputs.size(); ++i) {
    const auto it = by_path.find(json_string(inputs[i].path));
    if (it != by_path.end()) e.lines[i] = it->second;
  }
  return e;
}

void describe_output(const config& c, const input_file& f, file_result& r) {
  const int fd = open(f.output.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    const file_counts n = c.mode == batch_mode::dis ? count_listing(fd) : count_smf(fd);
    r.bytes_out = st.st_size;
    r.tracks = n.tracks;
    r.events = n.events;
  }
  close(fd);
}

run_record::run_record(const std::vector<input_file>& inputs, std::vector<std::string> earlier, FILE* report)
    : inputs_(inputs), earlier_(std::move(earlier)), report_(report) {}

const std::string& run_record::kept_line(size_t index) const {
  static const std::string none;
  if (index >= earlier_.size() || !names_output(earlier_[index], inputs_[index])) return none;
  return earlier_[index];
}

void run_record::add(size_t index, file_result&& r) {
  ++done_;
  ++per_status_[static_cast<int>(r.status)];
  if (info(r.status).failure) {
    ++failures_;
    const size_t nl = r.messages.find('\n');
    ++first_messages_[without_place(std::string_view(r.messages).substr(0, nl))];
  }
  if (r.bytes_in > 0) bytes_in_ += r.bytes_in;
  if (!report_) return;
  std::string line;
  if (r.status == file_status::skipped) {
    line = kept_line(index);
    if (!line.empty()) {
      ++kept_;
      const status_info* s = record_status(line);
      if (s && s->failure) ++kept_failures_;
    }
  }
  if (line.empty()) line = report_line(inputs_[index], r);
  if (index != next_) {
    waiting_.emplace(index, std::move(line));
    return;
  }
  write(line);
  ++next_;
  for (auto it = waiting_.begin(); it != waiting_.end() && it->first == next_; it = waiting_.erase(it)) {
    write(it->second);
    ++next_;
  }
}

void run_record::flush_finished() {
  for (size_t i = next_; i < inputs_.size(); ++i) {
    const auto it = waiting_.find(i);
    if (it != waiting_.end()) {
      write(it->second);
    } else if (i < earlier_.size() && !earlier_[i].empty()) {
      write(earlier_[i]);  // not reached this time: its earlier outcome stands
    }
  }
  waiting_.clear();
  next_ = inputs_.size();
  flush();
}

void run_record::write(const std::string& line) {
  if (!report_) return;
  std::fwrite(line.data(), 1, line.size(), report_);
  std::fputc('\n', report_);
}

void run_record::print_summary(FILE* out, int stopped_by) const {
  std::string text = "mtxbatch: " + std::to_string(done_) + " of " + std::to_string(inputs_.size()) + " files";
  for (int s = 0; s < status_count; ++s) {
    text += s == 0 ? ": " : ", ";
    text += std::to_string(per_status_[s]) + " ";
    text += info(static_cast<file_status>(s)).name;
  }
  text += '\n';
  if (kept_)
    text += "mtxbatch: " + std::to_string(kept_) + " skipped files keep their earlier record, " +
            std::to_string(kept_failures_) + " of them failed\n";
  if (stopped_by) text += std::string("mtxbatch: stopped by ") + (stopped_by == SIGINT ? "SIGINT" : "SIGTERM") + "\n";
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
