// Report lines and the run's summary. Only the report's line order waits for
// walk order; counts are taken as results arrive.
#include "batch/report.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <csignal>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "batch/count.h"
#include "batch/json.h"
#include "batch/pool.h"
#include "smf/descriptor.h"
#include "smf/diagnostics.h"

namespace {

// A message without where it happened: the same fault at another byte or
// line is counted with it.
std::string without_place(std::string_view line) {
  // Each marker is looked for from the right, and the first one followed by nothing but digits is
  // cut off together with its number. "Error: X at byte 12" and "Error: X at byte 90" are thus
  // both counted as "Error: X".
  for (const std::string_view marker : {mf_fault_marker, mf_line_marker}) {
    const size_t at = line.rfind(marker);
    if (at == std::string_view::npos) continue;
    const std::string_view digits = line.substr(at + marker.size());
    // Digits must fill the rest of the line; otherwise the marker's words belong to the message,
    // and the next marker is tried.
    if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos)
      return std::string(line.substr(0, at));
  }
  return std::string(line);
}

// The result includes the surrounding quotes, so it can be compared byte for byte with what
// record_path returns.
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
      // Steps over the escaped character too, so that \" does not end the path.
      ++i;
    } else if (line[i] == '"') {
      // Both quotes are kept and escapes stay as written. In {"path":"a.mid" the head is 9 bytes
      // and the closing quote is at 14, so 7 bytes are taken from position 8.
      return line.substr(head.size() - 1, i - head.size() + 2);
    }
  }
  return {};
}

// Whether the record of f's path gives f's output, as a skipped file has it.
bool names_output(std::string_view line, const input_file& f) {
  const std::string path = json_string(f.path);
  const std::string middle = "{\"path\":" + path + ",\"output\":" + json_string(f.output) + ",\"status\":\"";
  // Compares serialized text, so an earlier record with a null or different output does not match.
  // Running on into the status key also makes sure that the whole output string was compared.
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
  // A negative value means unknown throughout file_result; a real zero is still written as 0.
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
  // The same flag decides bytes_out below, so a null output never comes with a size.
  if (has_output) {
    append_json_string(line, f.output);
  } else {
    line += "null";
  }
  line += ",\"status\":\"";
  line += s.name;
  line += "\",\"exit\":";
  // For a status that reports no exit, -1 is passed and becomes null, whatever r.exit holds.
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

earlier_report& earlier_report::operator=(earlier_report&& o) noexcept {
  // Without this test, a self-assignment would close the descriptor it is about to keep.
  if (this != &o) {
    if (fd_ >= 0) close(fd_);
    found = o.found;
    fd_ = o.fd_;
    // Ownership moves with the number: the source's destructor must not close a descriptor that
    // now belongs to this object.
    o.fd_ = -1;
    spans_ = std::move(o.spans_);
    loaded_ = std::move(o.loaded_);
  }
  return *this;
}

earlier_report::~earlier_report() {
  if (fd_ >= 0) close(fd_);
}

std::string earlier_report::line(size_t i) const {
  if (!has(i)) return {};
  if (!loaded_.empty()) return loaded_[i];
  std::string text(spans_[i].size, '\0');
  size_t done = 0;
  while (done < text.size()) {
    // pread takes an explicit offset and leaves the file position alone, so lines can be read in
    // any order from a const method.
    const ssize_t got = pread(fd_, text.data() + done, text.size() - done, spans_[i].offset + static_cast<int64_t>(done));
    if (got < 0 && errno == EINTR) continue;
    // An error, or a file that ends before the recorded size, gives an empty line rather than part
    // of a record.
    if (got <= 0) return {};
    done += static_cast<size_t>(got);
  }
  return text;
}

void earlier_report::load() {
  if (fd_ < 0 || !loaded_.empty()) return;
  // Collected in a local vector first: line() reads from the file only while loaded_ is empty, so
  // filling loaded_ in place would return its own blank entries.
  std::vector<std::string> lines(spans_.size());
  for (size_t i = 0; i < spans_.size(); ++i) lines[i] = line(i);
  loaded_ = std::move(lines);
}

earlier_report read_earlier_report(const std::string& path, const std::vector<input_file>& inputs) {
  earlier_report e;
  // Sized before the early returns, so that has() is simply false for every input when there is no
  // usable report.
  e.spans_.resize(inputs.size());
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd < 0) return e;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) {
    close(fd);
    return e;
  }
  e.found = true;
  // From here on the returned object owns the descriptor; the exit above had to close it itself.
  e.fd_ = fd;
  std::unordered_map<std::string, size_t> index_of;
  // Keyed by the quoted JSON form, so record paths need no unescaping. If a path occurs twice
  // among the inputs, emplace keeps the first index.
  for (size_t i = 0; i < inputs.size(); ++i) index_of.emplace(json_string(inputs[i].path), i);
  // A line at a time: only lines with their line end (the last one may have
  // been cut); the last record of a path stands.
  std::string line;
  // Both are file offsets: at is the next byte to look at, line_start the first byte of the
  // current line. They count every byte, even those not stored in line.
  int64_t line_start = 0, at = 0;
  char buf[65536];
  for (;;) {
    const ssize_t got = read(fd, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    const char* p = buf;
    const char* end = buf + got;
    while (p < end) {
      const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
      if (!nl) {
        // Only the head of a line is needed to find its path.
        if (line.size() < 8192) line.append(p, std::min<size_t>(static_cast<size_t>(end - p), 8192));
        at += end - p;
        break;
      }
      if (line.size() < 8192) line.append(p, std::min<size_t>(static_cast<size_t>(nl - p), 8192));
      at += nl - p + 1;
      const std::string_view key = record_path(line);
      if (!key.empty()) {
        const auto it = index_of.find(std::string(key));
        // at is already past the line end, hence the -1. A line from offset 100 with its line end
        // at 150 leaves at = 151 and gets size 50. Assigning replaces the span of an earlier
        // record of the same path.
        if (it != index_of.end()) e.spans_[it->second] = {line_start, static_cast<size_t>(at - 1 - line_start)};
      }
      line.clear();
      line_start = at;
      p = nl + 1;
    }
  }
  return e;
}

void describe_output(const config& c, const input_file& f, file_result& r) {
  const int fd = open(f.output.c_str(), O_RDONLY | O_CLOEXEC);
  // On failure r keeps its values; sizes and counts still at -1 are reported as null.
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

int make_exclusive(const std::string& folder, const std::string& prefix, const std::string& suffix,
                   std::string& made) {
  int fd = -1;
  // Only a name that already exists is worth another try, with a new number; any other error ends
  // the loop with errno left for the caller.
  for (int attempt = 0; fd < 0 && attempt < 8; ++attempt) {
    uint64_t v = 0;
    if (getrandom(&v, sizeof v, 0) != static_cast<ssize_t>(sizeof v))
      v = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) + static_cast<uint64_t>(attempt);
    char middle[48];
    std::snprintf(middle, sizeof middle, "%ld-%016llx", static_cast<long>(getpid()), static_cast<unsigned long long>(v));
    made = folder.empty() ? std::string() : folder + (folder.back() == '/' ? "" : "/");
    made += prefix + middle + suffix;
    fd = open(made.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  return fd;
}

run_record::run_record(const std::vector<input_file>& inputs, earlier_report earlier, int report,
                       std::string spill_folder, size_t hold_bytes)
    : inputs_(inputs), earlier_(std::move(earlier)), report_(report), spill_folder_(std::move(spill_folder)),
      hold_bytes_(hold_bytes) {}

run_record::~run_record() {
  if (spill_ >= 0) close(spill_);
}

void run_record::hold(size_t index, std::string line) {
  waiting_line w;
  // Taken before the text is moved away; take() needs it to know how much to read back.
  w.size = line.size();
  // The spill file is made at most once, and only when a line would pass the cap. After a failed
  // attempt, lines simply stay in memory.
  if (held_ + line.size() > hold_bytes_ && spill_ < 0 && !spill_tried_ && report_ >= 0) {
    spill_tried_ = true;
    std::string name;
    spill_ = make_exclusive(spill_folder_, ".mtxbatch-", ".spill", name);
    if (spill_ >= 0) unlink(name.c_str());  // open, it needs no name: no death leaves it behind
  }
  if (held_ + line.size() > hold_bytes_ && spill_ >= 0) {
    // spill_end_ advances only after a complete write, so the next line overwrites whatever a
    // failed one left. The failed line falls through to memory.
    if (pwrite_all(spill_, line.data(), line.size(), static_cast<uint64_t>(spill_end_))) {
      w.offset = spill_end_;
      spill_end_ += static_cast<int64_t>(line.size());
      waiting_.emplace(index, std::move(w));
      return;
    }
  }
  // Held in memory: under the cap, or when nothing can be spilled.
  held_ += line.size();
  held_peak_ = std::max(held_peak_, held_);
  w.text = std::move(line);
  waiting_.emplace(index, std::move(w));
}

std::string run_record::take(waiting_line& w) {
  if (w.offset < 0) {
    // Must come before the move, which may leave the text empty.
    held_ -= w.text.size();
    return std::move(w.text);
  }
  std::string line(w.size, '\0');
  size_t done = 0;
  while (done < w.size) {
    const ssize_t got = pread(spill_, line.data() + done, w.size - done, w.offset + static_cast<int64_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      // A line that cannot be read back counts as a failed write, and write() then puts out
      // nothing more.
      write_failed_ = true;
      return {};
    }
    done += static_cast<size_t>(got);
  }
  return line;
}

std::string run_record::kept_line(size_t index) const {
  std::string line = earlier_.line(index);
  // An earlier line that gives another output says nothing about this one; the empty result makes
  // add() build a new line.
  if (!names_output(line, inputs_[index])) line.clear();
  return line;
}

void run_record::add(size_t index, file_result&& r) {
  // The counts are taken before the test for a report, so the summary is complete without one.
  ++done_;
  ++per_status_[static_cast<int>(r.status)];
  if (info(r.status).failure) {
    ++failures_;
    // With no line end nl is npos, and substr then takes the whole message.
    const size_t nl = r.messages.find('\n');
    ++first_messages_[without_place(std::string_view(r.messages).substr(0, nl))];
  }
  if (r.bytes_in > 0) bytes_in_ += r.bytes_in;
  if (report_ < 0) return;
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
  // Only the line of input next_ may go out. If results arrive as 2, 0, 1, then 2 is held, 0 is
  // written, and 1 is written and releases 2, leaving next_ at 3.
  if (index != next_) {
    hold(index, std::move(line));
    return;
  }
  write(std::move(line));
  ++next_;
  // The map is ordered by index, so its first entry is the only one that can be next; the loop
  // stops at the first gap.
  for (auto it = waiting_.begin(); it != waiting_.end() && it->first == next_; it = waiting_.erase(it)) {
    write(take(it->second));
    ++next_;
  }
}

void run_record::flush_finished() {
  // Everything before next_ is already written, so starting here repeats no line.
  for (size_t i = next_; i < inputs_.size(); ++i) {
    const auto it = waiting_.find(i);
    if (it != waiting_.end()) {
      write(take(it->second));
    } else if (earlier_.has(i)) {
      write(earlier_.line(i));  // not reached this time: its earlier outcome stands
    }
  }
  waiting_.clear();
  next_ = inputs_.size();
}

// One whole line per write: a run stopped at any point leaves whole lines
// (but for a full disc), and a cut last line only after a kill.
void run_record::write(std::string line) {
  // After a failed write the last line may be incomplete; adding more would join another record to
  // it.
  if (report_ < 0 || write_failed_) return;
  // Empty means that a line could not be read back; no blank line is written for it.
  if (line.empty()) return;
  line += '\n';
  if (!write_all(report_, line.data(), line.size())) write_failed_ = true;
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
  if (stopped_by) text += std::string("mtxbatch: stopped by ") + signal_name(stopped_by) + "\n";
  // Copied out because an unordered_map cannot be sorted.
  std::vector<std::pair<std::string, size_t>> top(first_messages_.begin(), first_messages_.end());
  // Most frequent first; equal counts in byte order, so the summary is stable.
  std::sort(top.begin(), top.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second > b.second : a.first < b.first;
  });
  // Cut only after sorting, so that the ten kept are the most frequent.
  if (top.size() > 10) top.resize(10);
  if (!top.empty()) text += "Most frequent first messages:\n";
  for (const auto& [message, count] : top) {
    char n[32];
    std::snprintf(n, sizeof n, "%8zu  ", count);
    text += n + (message.empty() ? std::string("(no message)") : message) + "\n";
  }
  std::fputs(text.c_str(), out);
}
