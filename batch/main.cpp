// mtxbatch: converts a whole collection with mtxdis or mtxasm run in-process
// by a pool of workers, and records what became of every file.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "batch/convert.h"
#include "batch/options.h"
#include "batch/pool.h"
#include "batch/progress.h"
#include "batch/report.h"
#include "batch/sources.h"

namespace {

// Creates the path one prefix at a time, cutting at each '/' and at the end: "a/b" makes "a", then
// "a/b". Starting at i = 1 keeps the empty prefix of an absolute path away from mkdir.
bool make_dest(const std::string& dest) {
  for (size_t i = 1; i <= dest.size(); ++i) {
    if (i < dest.size() && dest[i] != '/') continue;
    if (mkdir(dest.substr(0, i).c_str(), 0777) != 0 && errno != EEXIST) {
      std::fprintf(stderr, "mtxbatch: cannot create '%s': %s\n", dest.substr(0, i).c_str(), std::strerror(errno));
      return false;
    }
  }
  // mkdir also reports EEXIST when a plain file has the name, so stat decides. It follows links,
  // so a link to a folder passes.
  struct stat st;
  if (stat(dest.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    std::fprintf(stderr, "mtxbatch: '%s' is not a folder\n", dest.c_str());
    return false;
  }
  return true;
}

// The report must not overwrite an input, nor land where the walk takes
// its files: a file inside a SOURCE folder (but inside DEST, which the walk
// leaves out) is refused as an input would be.
bool report_is_input(const config& c, const std::vector<input_file>& inputs) {
  struct stat st;
  if (stat(c.report.c_str(), &st) == 0) {
    const size_t slash = c.report.rfind('/');
    const std::string_view base = std::string_view(c.report).substr(slash == std::string::npos ? 0 : slash + 1);
    for (const input_file& f : inputs) {
      struct stat in;
      if (std::string_view(f.path).ends_with(base) && stat(f.path.c_str(), &in) == 0 && in.st_dev == st.st_dev &&
          in.st_ino == st.st_ino)
        return true;
    }
  }
  if (c.from0) return false;
  const size_t slash = c.report.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : c.report.substr(0, slash);
  char* real = realpath(folder.c_str(), nullptr);
  if (!real) return false;
  std::string up = real;
  std::free(real);
  struct stat dest_st;
  const bool have_dest = stat(c.dest.c_str(), &dest_st) == 0;
  std::vector<std::pair<dev_t, ino_t>> source_folders;
  for (const std::string& s : c.sources) {
    struct stat ss;
    if (stat(s.c_str(), &ss) == 0 && S_ISDIR(ss.st_mode)) source_folders.emplace_back(ss.st_dev, ss.st_ino);
  }
  for (;;) {
    struct stat at;
    if (stat(up.c_str(), &at) != 0) return false;
    if (have_dest && at.st_dev == dest_st.st_dev && at.st_ino == dest_st.st_ino) return false;
    for (const auto& [dev, ino] : source_folders)
      if (at.st_dev == dev && at.st_ino == ino) return true;
    if (up == "/") return false;
    const size_t cut = up.rfind('/');
    up = cut == 0 ? "/" : up.substr(0, cut);
  }
}

// After the report and the summary: the status, or death by the signal that
// stopped the run (SIGINT and SIGTERM end with 130 and 143, as documented).
[[noreturn]] void end_run(int status, int stopped_by) {
  if (stopped_by && stopped_by != SIGINT && stopped_by != SIGTERM) {
    const rlimit no_core{0, 0};  // an orderly stop is no crash: no core file
    setrlimit(RLIMIT_CORE, &no_core);
    std::signal(stopped_by, SIG_DFL);
    block_stop_signals(false);
    raise(stopped_by);
  }
  std::exit(status);
}

}  // namespace

int main(int argc, char** argv) {
  const config c = parse_command_line(argc, argv);
  if (!converter_accepts_flags(c)) return 2;
  if (!catch_stop_signals()) {
    std::fprintf(stderr, "mtxbatch: cannot start: %s\n", std::strerror(errno));
    return 2;
  }
  const std::vector<input_file> inputs = gather_inputs(c);
  if (!c.report.empty() && report_is_input(c, inputs)) {
    std::fprintf(stderr, "mtxbatch: the output is also an input: %s\n", c.report.c_str());
    return 2;
  }
  if (!make_dest(c.dest)) return 1;

  int report = -1;
  earlier_report earlier;
  // The new report replaces an earlier one only once it is complete, so that
  // a resumed run that is killed leaves the earlier records as they were.
  std::string report_temp;
  if (!c.report.empty()) {
    earlier = read_earlier_report(c.report, inputs);
    struct stat st;
    if (earlier.found && lstat(c.report.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      const size_t slash = c.report.rfind('/');
      const std::string folder = slash == std::string::npos ? std::string() : c.report.substr(0, slash + 1);
      const std::string base = c.report.substr(slash == std::string::npos ? 0 : slash + 1);
      report = make_exclusive(folder, base + ".mtxbatch-", ".tmp", report_temp);
      if (report >= 0) {
        fchmod(report, st.st_mode & 07777);  // the report keeps its permissions
      } else {
        report_temp.clear();  // a folder we may not write in: the report is rewritten in place
      }
    }
    if (report < 0) {
      earlier.load();  // the earlier lines outlive the file's truncation
      report = open(c.report.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    }
    if (report < 0) {
      std::fprintf(stderr, "mtxbatch: cannot create the report '%s': %s\n", c.report.c_str(), std::strerror(errno));
      return 1;
    }
  }
  pool_hooks hooks;
  if (report >= 0) {
    hooks.describe_skipped.resize(inputs.size());
    for (size_t i = 0; i < inputs.size(); ++i) hooks.describe_skipped[i] = !earlier.has(i);
  }
  // Results finished out of walk order wait for the report up to this much;
  // the rest waits in a spill file in DEST.
  size_t hold_bytes = size_t{64} << 20;
  if (const char* test_hold = std::getenv("MTXBATCH_TEST_HOLD_BYTES")) hold_bytes = std::strtoull(test_hold, nullptr, 10);
  run_record record(inputs, std::move(earlier), report, c.dest, hold_bytes);
  const bool show_progress = c.progress == config::progress_mode::on ||
                             (c.progress == config::progress_mode::automatic && isatty(STDERR_FILENO));
  progress_line progress(show_progress, inputs.size());

  std::vector<size_t> todo;
  todo.reserve(inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i) {
    if (inputs[i].problem.empty()) {
      todo.push_back(i);
      continue;
    }
    file_result r;
    r.messages = inputs[i].problem;
    record.add(i, std::move(r));
  }

  hooks.done = [&](size_t index, file_result&& r) { record.add(index, std::move(r)); };
  hooks.tick = [&] { progress.update(record.done(), record.bytes_in(), record.failures()); };
  if (report >= 0) hooks.parent_fds.push_back(report);
  pool_end end;
  if (!todo.empty()) end = run_pool(c, inputs, todo, hooks);
  // The report and the summary are finished whatever comes now.
  block_stop_signals(true);
  const int stopped_by = end.signal ? end.signal : pending_stop_signal();

  progress.update(record.done(), record.bytes_in(), record.failures(), true);
  progress.clear();
  record.flush_finished();
  int status = !end.fatal.empty() ? 2 : stopped_by ? 128 + stopped_by : record.any_failed() ? 1 : 0;
  if (report >= 0) {
    const bool closed = close(report) == 0;
    if (record.write_failed() || !closed ||
        (!report_temp.empty() && std::rename(report_temp.c_str(), c.report.c_str()) != 0)) {
      std::fprintf(stderr, "mtxbatch: cannot write the report '%s'\n", c.report.c_str());
      if (!report_temp.empty()) unlink(report_temp.c_str());
      if (status == 0) status = 1;
    }
  }
  if (c.progress != config::progress_mode::off) record.print_summary(stderr, stopped_by);
  if (!end.fatal.empty()) std::fprintf(stderr, "mtxbatch: %s; the run stops\n", end.fatal.c_str());
  end_run(status, stopped_by);
}
