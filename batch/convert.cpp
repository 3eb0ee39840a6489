// Converting one file in a worker: the library's call (mtx::list or
// mtx::compile) on the input's descriptor, its output into our temporary
// file, its diagnostics as values, kept as the program would have printed
// them.
#include "batch/convert.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "batch/count.h"
#include "cli/open_or_die.h"
#include "cli/streams.h"
#include "mtx/mtx.h"
#include "smf/diagnostics.h"

namespace {

// Test hook: a worker aborts on the input whose path this variable names, so
// that the tests can show a crash being survived.
const char* crash_path = nullptr;

// The temporary file being written, for the signal handler.
char temp_name[PATH_MAX + 64];
volatile sig_atomic_t temp_active = 0;

std::string made_folder;  // the last folder known to exist
std::vector<std::string> new_folders;  // made for the file at hand, outermost first

bool make_folders(const std::string& dir, std::string& error) {
  new_folders.clear();
  if (dir.empty() || dir == made_folder) return true;
  for (size_t i = 1; i <= dir.size(); ++i) {
    if (i < dir.size() && dir[i] != '/') continue;
    std::string part = dir.substr(0, i);
    if (mkdir(part.c_str(), 0777) == 0) {
      new_folders.push_back(std::move(part));
    } else if (errno != EEXIST) {
      error = "mtxbatch: cannot create the folder '" + part + "': " + std::strerror(errno) + "\n";
      return false;
    }
  }
  made_folder = dir;
  return true;
}

// A file that failed leaves no folder behind that was made for it alone
// (rmdir keeps a folder that another worker has filled meanwhile).
void remove_new_folders() {
  for (auto it = new_folders.rbegin(); it != new_folders.rend(); ++it) rmdir(it->c_str());
  if (!new_folders.empty()) made_folder.clear();
  new_folders.clear();
}

std::string folder_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool newer(const struct stat& a, const struct stat& b) {
  if (a.st_mtim.tv_sec != b.st_mtim.tv_sec) return a.st_mtim.tv_sec > b.st_mtim.tv_sec;
  return a.st_mtim.tv_nsec > b.st_mtim.tv_nsec;
}

struct run_outcome {
  run_end end = run_end::exited;
  int status = 0;
};

// The diagnostics of a call, as the program prints them (each with its line
// end), cut at max_message_bytes as they come: a file of a million bad
// lines costs the worker no more than that.
struct said_text {
  std::string text;
  uint64_t size = 0;  // bytes said, also those left out
  void add(std::string_view line) {
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    size += line.size() + 1;
    if (text.size() >= max_message_bytes) return;
    text += line;
    text += '\n';
    if (text.size() > max_message_bytes) text.resize(max_message_bytes);
  }
  std::string cut() const {
    std::string all = text;
    if (size > text.size())
      all += "\n[mtxbatch: " + std::to_string(size - text.size()) + " more bytes of diagnostics left out]\n";
    return all;
  }
};

void keep_diagnostic(void* context, const mtx::diagnostic& d) { static_cast<said_text*>(context)->add(d.text); }

// The converter's words as its program would get them: its name, the
// user's flags and, when given, the input's name.
std::vector<const char*> converter_argv(const char* program, const config& c, const std::string* input) {
  std::vector<const char*> argv{program};
  for (const std::string& flag : c.converter_flags) argv.push_back(flag.c_str());
  if (input) argv.push_back(input->c_str());
  return argv;
}

// What a program does with its arguments before it reads: the flags, the
// limit of two names. False (the status in o) when it stops there.
template <class Options>
bool take_arguments(const mtx::parsed_arguments<Options>& parsed, said_text& said, run_outcome& o) {
  for (const mtx::diagnostic& d : parsed.messages) said.add(d.text);
  if (parsed.status != 0) {
    o.status = parsed.status;
    return false;
  }
  if (parsed.names.size() > 2) {
    said.add(mf_error_text("Too many arguments"));
    o.status = 1;
    return false;
  }
  return true;
}

// The file converted into fd; r.messages gets what the program would have
// printed on standard error. The faults repaired (dis) come back in
// `repaired`; running out of memory, which the call tells by the kind of
// its diagnostic, is the run's end.
run_outcome convert_into(const config& c, const input_file& f, int fd, file_result& r, int32_t& repaired) {
  if (crash_path && f.path == crash_path) std::abort();
  const bool dis = c.mode == batch_mode::dis;
  // A name beginning with '-' would be read as flags.
  const std::string name = f.path[0] == '-' ? "./" + f.path : f.path;
  const std::vector<const char*> argv = converter_argv(dis ? "mtxdis" : "mtxasm", c, &name);
  const int argc = static_cast<int>(argv.size());
  said_text said;
  run_outcome o;
  repaired = 0;
  try {
    const auto listing = dis ? mtx::parse_list_arguments(argc, argv.data()) : mtx::parsed_arguments<mtx::list_options>{};
    const auto compiling = dis ? mtx::parsed_arguments<mtx::compile_options>{} : mtx::parse_compile_arguments(argc, argv.data());
    const bool go = dis ? take_arguments(listing, said, o) : take_arguments(compiling, said, o);
    const std::string& input = dis ? (go ? listing.names[0] : name) : (go ? compiling.names[0] : name);
    const int in = go ? open(input.c_str(), O_RDONLY | O_CLOEXEC) : -1;
    if (go && in < 0) {
      said.add(open_failure_text(input.c_str(), errno));
      o.status = 1;
    } else if (go) {
      const mtx::diagnostic_handler keep{keep_diagnostic, &said};
      const mtx::output out = mtx::output::to_descriptor(fd);
      if (dis) {
        const mtx::list_result listed = mtx::list(mtx::input::descriptor(in), listing.options, out, &keep);
        o.status = listed.status;
        repaired = listed.faults_repaired;
        if (listed.out_of_memory) o.end = run_end::alloc_failed;
      } else {
        const mtx::compile_result compiled = mtx::compile(mtx::input::descriptor(in), compiling.options, out, &keep);
        // A fatal end leaves no file, as mtxasm's discard did.
        if (!compiled.complete && ftruncate(fd, 0) != 0) {
        }
        o.status = compiled.status;
        if (compiled.out_of_memory) o.end = run_end::alloc_failed;
      }
      close(in);
    }
  } catch (const std::bad_alloc&) {
    o.end = run_end::alloc_failed;
  }
  r.messages += said.cut();
  const file_counts counts = dis ? count_listing(fd) : count_smf(fd);
  r.tracks = counts.tracks;
  r.events = counts.events;
  return o;
}

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

bool converter_accepts_flags(const config& c) {
  const bool dis = c.mode == batch_mode::dis;
  const std::vector<const char*> argv = converter_argv(dis ? "mtxdis" : "mtxasm", c, nullptr);
  const int argc = static_cast<int>(argv.size());
  said_text said;
  run_outcome o;
  const bool accepted = dis ? take_arguments(mtx::parse_list_arguments(argc, argv.data()), said, o)
                            : take_arguments(mtx::parse_compile_arguments(argc, argv.data()), said, o);
  std::fputs(said.text.c_str(), stderr);
  return accepted;
}

void worker_setup() { crash_path = std::getenv("MTXBATCH_TEST_CRASH"); }

std::string temp_path(const std::string& output, pid_t worker) {
  std::string dir = folder_of(output);
  if (!dir.empty()) dir += '/';
  return dir + ".mtxbatch-" + std::to_string(worker) + ".tmp";
}

void remove_temp_now() {
  if (temp_active) unlink(temp_name);
}

file_result convert_file(const config& c, const input_file& f) {
  const auto t0 = std::chrono::steady_clock::now();
  file_result r;
  struct stat in_st, out_st;
  const bool have_in = stat(f.path.c_str(), &in_st) == 0;
  if (have_in && S_ISREG(in_st.st_mode)) r.bytes_in = in_st.st_size;
  const bool have_out = stat(f.output.c_str(), &out_st) == 0;
  if (have_in && have_out && in_st.st_dev == out_st.st_dev && in_st.st_ino == out_st.st_ino) {
    r.messages = mf_error_text(same_file_text) + "\n";
    r.exit = 1;
    r.ms = ms_since(t0);
    return r;
  }
  if (!c.force && have_in && have_out && S_ISREG(out_st.st_mode) && newer(out_st, in_st)) {
    r.status = classify(run_end::up_to_date, 0, {});
    r.ms = ms_since(t0);
    return r;
  }
  const std::string temp = temp_path(f.output, getpid());
  temp_active = 0;
  if (temp.size() >= sizeof temp_name) {
    r.messages = "mtxbatch: the output path is too long\n";
    return r;
  }
  std::memcpy(temp_name, temp.c_str(), temp.size() + 1);
  temp_active = 1;
  int fd = -1;
  // Another worker may remove a folder it made for a failed file just as this
  // one finds it there: the folders are made again, until the temporary file
  // holds the folder.
  for (int attempt = 0; fd < 0 && attempt < 16; ++attempt) {
    if (attempt > 0) made_folder.clear();
    std::string trouble;
    if (!make_folders(folder_of(f.output), trouble)) {
      if (errno == ENOENT) continue;
      r.messages = trouble;
      break;
    }
    fd = open(temp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0 && errno != ENOENT) break;
  }
  if (fd < 0) {
    temp_active = 0;
    if (r.messages.empty()) r.messages = "mtxbatch: cannot create '" + temp + "': " + std::strerror(errno) + "\n";
    r.ms = ms_since(t0);
    return r;
  }
  int32_t repaired = 0;
  const run_outcome o = convert_into(c, f, fd, r, repaired);
  if (o.end == run_end::exited) r.exit = static_cast<int16_t>(o.status);
  r.status = classify(o.end, o.status, r.messages, repaired);
  struct stat written;
  if (fstat(fd, &written) == 0) r.bytes_out = written.st_size;
  close(fd);

  // From here to the report of the result, an interruption waits: an output
  // renamed into place is always reported.
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  sigprocmask(SIG_BLOCK, &term, nullptr);
  if (info(r.status).keeps_output) {
    if (rename(temp.c_str(), f.output.c_str()) == 0) {
      r.wrote_output = true;
    } else {
      r.messages += "mtxbatch: cannot rename the output into place: " + std::string(std::strerror(errno)) + "\n";
      r.status = file_status::error;
    }
  }
  if (!r.wrote_output) {
    unlink(temp.c_str());
    r.bytes_out = -1;
    if (c.delete_failed) unlink(f.output.c_str());
    remove_new_folders();
  }
  temp_active = 0;
  if (!info(r.status).keeps_output) r.tracks = r.events = -1;
  r.ms = ms_since(t0);
  return r;
}
