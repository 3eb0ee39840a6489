// Converting one file in a worker. The converters run as callable units: their
// exit is turned into an exception, their output stream is ours, and their
// diagnostics land in the worker's capture file, which is fd 2.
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
#include <vector>

#include "batch/count.h"
#include "lister/lister.h"
#include "cli/fail.h"
#include "cli/open_or_die.h"
#include "cli/report.h"
#include "cli/streams.h"
#include "mtx/mtx.h"

namespace {

struct converter_exit {
  int status;
};
[[noreturn]] void throw_exit(int status) { throw converter_exit{status}; }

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

// Runs a converter's main on its command line: its status, also when it
// ends through mf_exit.
int call_converter(int (*main_fn)(int, char**), std::vector<std::string>& words) {
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  Mf_on_exit = throw_exit;
  try {
    return main_fn(static_cast<int>(argv.size() - 1), argv.data());
  } catch (const converter_exit& e) {
    return e.status;
  }
}

std::vector<std::string> converter_words(const char* name, const config& c) {
  std::vector<std::string> words{name};
  words.insert(words.end(), c.converter_flags.begin(), c.converter_flags.end());
  return words;
}

run_outcome run_converter(int (*main_fn)(int, char**), const char* name, const config& c,
                          const std::string& input) {
  std::vector<std::string> words = converter_words(name, c);
  // A name beginning with '-' would be read as flags.
  words.push_back(input[0] == '-' ? "./" + input : input);
  run_outcome r;
  try {
    r.status = call_converter(main_fn, words);
  } catch (const std::bad_alloc&) {
    r.end = run_end::alloc_failed;
  }
  std::fflush(stderr);
  return r;
}

char stream_buffer[1 << 17];

// The converter's output stream: a duplicate of fd, so that fd stays open
// for the counting after the stream is closed.
FILE* open_output(int fd) {
  const int out_fd = dup(fd);
  FILE* out = out_fd >= 0 ? fdopen(out_fd, "w") : nullptr;
  if (!out) {
    if (out_fd >= 0) close(out_fd);
    throw std::bad_alloc();
  }
  std::setvbuf(out, stream_buffer, _IOFBF, sizeof stream_buffer);
  return out;
}

void close_output(FILE* out, file_result& r) {
  if (std::fclose(out) != 0) r.messages += "mtxbatch: cannot write the output: " + std::string(std::strerror(errno)) + "\n";
}

// The lister runs as its program's main, its output stream handed over.
run_outcome list_file(const config& c, const input_file& f, int fd, file_result& r) {
  FILE* out = open_output(fd);
  lister_reset();
  lister_set_output(out);
  if (crash_path && f.path == crash_path) std::abort();
  const run_outcome o = run_converter(mtxdis_main, "mtxdis", c, f.path);
  lister_reset();
  close_output(out, r);
  const file_counts counts = count_listing(fd);
  r.tracks = counts.tracks;
  r.events = counts.events;
  return o;
}

// The diagnostics of a compile, as mtxasm prints them (each with its line
// end), cut as read_capture cuts a capture.
struct said_text {
  std::string text;
  uint64_t size = 0;  // bytes said, also those left out
  void add(const std::string& line) {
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

// The compiler is the library's call: the text from its descriptor, the file
// into fd, which a fatal end leaves empty, as mtxasm's discard did.
run_outcome compile_file(const config& c, const input_file& f, int fd, file_result& r) {
  std::vector<std::string> words = converter_words("mtxasm", c);
  // A name beginning with '-' would be read as flags.
  words.push_back(f.path[0] == '-' ? "./" + f.path : f.path);
  std::vector<const char*> argv;
  for (const std::string& w : words) argv.push_back(w.c_str());
  said_text said;
  run_outcome o;
  if (crash_path && f.path == crash_path) std::abort();
  try {
    const mtx::parsed_arguments<mtx::compile_options> parsed =
        mtx::parse_compile_arguments(static_cast<int>(argv.size()), argv.data());
    for (const mtx::diagnostic& d : parsed.messages) said.add(d.text);
    if (parsed.status != 0) {
      o.status = parsed.status;
    } else if (parsed.names.size() > 2) {
      std::string line = mf_error_line("Too many arguments");
      line.pop_back();
      said.add(line);
      o.status = 1;
    } else {
      const char* name = parsed.names[0].c_str();
      const int in = open(name, O_RDONLY | O_CLOEXEC);
      if (in < 0) {
        std::string reason = open_failure_text(name, errno);
        reason.pop_back();
        said.add(reason);
        o.status = 1;
      } else {
        const mtx::diagnostic_handler keep{
            [](void* context, const mtx::diagnostic& d) { static_cast<said_text*>(context)->add(d.text); }, &said};
        const mtx::compile_result result =
            mtx::compile(mtx::input::descriptor(in), parsed.options, mtx::output::to_descriptor(fd), &keep);
        close(in);
        if (!result.complete && ftruncate(fd, 0) != 0) {
        }
        o.status = result.status;
      }
    }
  } catch (const std::bad_alloc&) {
    o.end = run_end::alloc_failed;
  }
  r.messages += said.cut();
  const file_counts counts = count_smf(fd);
  r.tracks = counts.tracks;
  r.events = counts.events;
  return o;
}

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

bool converter_accepts_flags(const config& c) {
  static const uint8_t empty_smf[] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 0, 0, 96};
  static const std::string empty_text = "MFile 0 0 96\n";
  FILE* sink = std::tmpfile();
  if (!sink) return true;  // the workers will show any fault per file
  const bool dis = c.mode == batch_mode::dis;
  std::vector<std::string> words = converter_words(dis ? "mtxdis" : "mtxasm", c);
  int status = 0;
  if (dis) {
    lister_reset();
    lister_set_input(empty_smf, sizeof empty_smf);
    lister_set_output(sink);
    status = call_converter(mtxdis_main, words);
    lister_reset();
  } else {
    std::vector<const char*> argv;
    for (const std::string& w : words) argv.push_back(w.c_str());
    const mtx::parsed_arguments<mtx::compile_options> parsed =
        mtx::parse_compile_arguments(static_cast<int>(argv.size()), argv.data());
    for (const mtx::diagnostic& d : parsed.messages) std::fprintf(stderr, "%s\n", d.text.c_str());
    status = parsed.status;
    if (status == 0) {
      std::string file;
      status = mtx::compile(mtx::input::memory(empty_text), parsed.options, mtx::output::to_memory(file)).status;
    }
  }
  std::fclose(sink);
  Mf_on_exit = nullptr;
  return status == 0;
}

void worker_setup() {
  crash_path = std::getenv("MTXBATCH_TEST_CRASH");
  Mf_on_exit = throw_exit;
}

std::string temp_path(const std::string& output, pid_t worker) {
  std::string dir = folder_of(output);
  if (!dir.empty()) dir += '/';
  return dir + ".mtxbatch-" + std::to_string(worker) + ".tmp";
}

void remove_temp_now() {
  if (temp_active) unlink(temp_name);
}

std::string read_capture(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_size <= 0) return {};
  const size_t size = static_cast<size_t>(st.st_size);
  const size_t wanted = size < max_message_bytes ? size : max_message_bytes;
  std::string text(wanted, '\0');
  const ssize_t got = pread(fd, text.data(), wanted, 0);
  text.resize(got > 0 ? static_cast<size_t>(got) : 0);
  if (size > wanted) text += "\n[mtxbatch: " + std::to_string(size - wanted) + " more bytes of diagnostics left out]\n";
  return text;
}

file_result convert_file(const config& c, const input_file& f) {
  const auto t0 = std::chrono::steady_clock::now();
  file_result r;
  struct stat in_st, out_st;
  const bool have_in = stat(f.path.c_str(), &in_st) == 0;
  if (have_in && S_ISREG(in_st.st_mode)) r.bytes_in = in_st.st_size;
  const bool have_out = stat(f.output.c_str(), &out_st) == 0;
  if (have_in && have_out && in_st.st_dev == out_st.st_dev && in_st.st_ino == out_st.st_ino) {
    r.messages = mf_error_line(same_file_text);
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
  if (ftruncate(STDERR_FILENO, 0) != 0) {}  // an unusable capture shows as missing messages

  const run_outcome o = c.mode == batch_mode::dis ? list_file(c, f, fd, r) : compile_file(c, f, fd, r);
  r.messages.insert(0, read_capture(STDERR_FILENO));
  if (o.end == run_end::exited) r.exit = static_cast<int16_t>(o.status);
  const int32_t repaired = c.mode == batch_mode::dis && o.end == run_end::exited ? lister_faults_repaired() : 0;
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
