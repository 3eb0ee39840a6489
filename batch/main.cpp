// mtxbatch: converts a whole collection with mtxdis or mtxasm run in-process
// by a pool of workers, and records what became of every file.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "batch/convert.h"
#include "batch/options.h"
#include "batch/pool.h"
#include "batch/progress.h"
#include "batch/report.h"
#include "batch/sources.h"

namespace {

bool make_dest(const std::string& dest) {
  for (size_t i = 1; i <= dest.size(); ++i) {
    if (i < dest.size() && dest[i] != '/') continue;
    if (mkdir(dest.substr(0, i).c_str(), 0777) != 0 && errno != EEXIST) {
      std::fprintf(stderr, "mtxbatch: cannot create '%s': %s\n", dest.substr(0, i).c_str(), std::strerror(errno));
      return false;
    }
  }
  struct stat st;
  if (stat(dest.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    std::fprintf(stderr, "mtxbatch: '%s' is not a folder\n", dest.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const config c = parse_command_line(argc, argv);
  if (!converter_accepts_flags(c)) return 2;
  if (!make_dest(c.dest)) return 1;
  const std::vector<input_file> inputs = gather_inputs(c);

  FILE* report = nullptr;
  earlier_report earlier;
  // The new report replaces an earlier one only once it is complete, so that
  // a resumed run that is killed leaves the earlier records as they were.
  std::string report_temp;
  if (!c.report.empty()) {
    earlier = read_earlier_report(c.report, inputs);
    struct stat st;
    if (earlier.found && lstat(c.report.c_str(), &st) == 0 && S_ISREG(st.st_mode))
      report_temp = c.report + ".mtxbatch-" + std::to_string(getpid()) + ".tmp";
    if (!report_temp.empty()) {
      report = std::fopen(report_temp.c_str(), "w");
      if (report) {
        fchmod(fileno(report), st.st_mode & 07777);  // the report keeps its permissions
      } else {
        report_temp.clear();  // a folder we may not write in: the report is rewritten in place
      }
    }
    if (!report) report = std::fopen(c.report.c_str(), "w");
    if (!report) {
      std::fprintf(stderr, "mtxbatch: cannot create the report '%s': %s\n", c.report.c_str(), std::strerror(errno));
      return 1;
    }
    static char report_buffer[1 << 16];
    std::setvbuf(report, report_buffer, _IOFBF, sizeof report_buffer);
  }
  pool_hooks hooks;
  if (report) {
    hooks.describe_skipped.resize(inputs.size());
    for (size_t i = 0; i < inputs.size(); ++i) hooks.describe_skipped[i] = earlier.lines[i].empty();
  }
  run_record record(inputs, std::move(earlier.lines), report);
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

  auto last_flush = std::chrono::steady_clock::now();
  hooks.done = [&](size_t index, file_result&& r) { record.add(index, std::move(r)); };
  hooks.tick = [&] {
    progress.update(record.done(), record.bytes_in(), record.failures());
    const auto now = std::chrono::steady_clock::now();
    if (now - last_flush > std::chrono::seconds(1)) {
      record.flush();  // a killed run still leaves most of its report
      last_flush = now;
    }
  };
  if (report) hooks.parent_fds.push_back(fileno(report));
  const int stopped_by = todo.empty() ? 0 : run_pool(c, inputs, todo, hooks);

  progress.update(record.done(), record.bytes_in(), record.failures(), true);
  progress.clear();
  record.flush_finished();
  int status = stopped_by ? 128 + stopped_by : record.any_failed() ? 1 : 0;
  if (report) {
    const bool write_failed = std::ferror(report) != 0;
    const bool closed = std::fclose(report) == 0;
    if (write_failed || !closed || (!report_temp.empty() && std::rename(report_temp.c_str(), c.report.c_str()) != 0)) {
      std::fprintf(stderr, "mtxbatch: cannot write the report '%s'\n", c.report.c_str());
      if (!report_temp.empty()) unlink(report_temp.c_str());
      if (status == 0) status = 1;
    }
  }
  if (c.progress != config::progress_mode::off) record.print_summary(stderr, stopped_by);
  return status;
}
