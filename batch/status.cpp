// The statuses and the classification of a finished file. An allocation that
// fails under the worker's memory limit is the run's end (the converter's
// out-of-memory diagnostic, or a bad_alloc of the worker): such a file is
// `memory`, not `error`.
#include "batch/status.h"

#include "smf/diagnostics.h"

namespace {

constexpr status_info status_table[] = {
    // ORDER: file_status
    {"ok", true, false, true},       {"error", false, true, true},
    {"crashed", false, true, false}, {"timeout", false, true, false},
    {"memory", false, true, false},  {"skipped", false, false, false},
    // A repaired listing is kept, but the run still ends with status 1.
    {"repaired", true, true, true},
};
static_assert(std::size(status_table) == status_count);
static_assert(static_cast<int>(file_status::repaired) == status_count - 1);

// Every line is one of -k's fault reports ("Error: <text> at byte <N>"): a
// line of any other kind (an output error, say) makes the file an error.
bool only_fault_reports(std::string_view messages) {
  constexpr std::string_view prefix = mf_error_prefix, marker = mf_fault_marker;
  while (!messages.empty()) {
    const size_t end = messages.find('\n');
    if (end == std::string_view::npos) return false;
    const std::string_view line = messages.substr(0, end);
    messages.remove_prefix(end + 1);
    const size_t at = line.rfind(marker);
    if (line.substr(0, prefix.size()) != prefix || at == std::string_view::npos) return false;
    const std::string_view digits = line.substr(at + marker.size());
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return false;
  }
  return true;
}

}  // namespace

const status_info& info(file_status s) { return status_table[static_cast<int>(s)]; }

file_status classify(run_end end, int exit_status, std::string_view messages,
                     int32_t faults_repaired) {
  switch (end) {
    case run_end::up_to_date: return file_status::skipped;
    case run_end::worker_died: return file_status::crashed;
    case run_end::time_limit: return file_status::timeout;
    case run_end::alloc_failed: return file_status::memory;
    case run_end::exited: break;
  }
  if (exit_status == 0 && messages.empty()) return file_status::ok;
  if (exit_status == 1 && faults_repaired > 0 && only_fault_reports(messages)) return file_status::repaired;
  return file_status::error;
}
