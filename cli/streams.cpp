// Streams of both programs: descriptor guard, same-file test, and the SMF
// output in its three shapes (temporary file renamed over the name, a regular
// standard output written in place, a spool for everything that cannot seek),
// each with its commit and its discard, the discard also run by the stopping
// signals before they end the process.
#include "cli/streams.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "cli/exit.h"
#include "cli/open_or_die.h"
#include "cli/report.h"

namespace {

bool stdout_was_closed = false;

enum class output_shape : uint8_t { none, temporary, in_place, spooled };

output_shape shape = output_shape::none;
FILE* stream = nullptr;       // what the writer writes and seeks in
FILE* destination = nullptr;  // where the bytes end up: the stream itself in place, else the spool's goal
bool destination_owned = false;
FILE* spool = nullptr;
std::string target;           // temporary: the file the rename replaces
mode_t target_mode = 0;
bool target_existed = false;
uid_t target_uid = 0;
gid_t target_gid = 0;
off_t start_position = 0;     // in place: where the caller's stream stood

// What a stopping signal undoes, with async-signal-safe calls only.
char temp_path[PATH_MAX + 1];
volatile sig_atomic_t temp_pending = 0;
volatile sig_atomic_t cut_fd = -1;  // in place: the descriptor to cut back
off_t cut_length = 0;

// Every signal whose default action ends the process, sent by another
// process or the kernel's limits (SIGKILL cannot be caught; the faults of
// the program itself, SIGSEGV and its kind, are left to end it as they do).
constexpr int stop_signals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM,   SIGPIPE, SIGALRM,
                                SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF};
constexpr int stop_signal_count = sizeof stop_signals / sizeof stop_signals[0];
struct sigaction saved_actions[stop_signal_count];
bool handler_installed[stop_signal_count] = {};

void undo_pending() {
  if (temp_pending) {
    unlink(temp_path);
    temp_pending = 0;
  }
  if (cut_fd >= 0) {
    if (ftruncate(cut_fd, cut_length) != 0) {
    }
    cut_fd = -1;
  }
}

// Cleans up, then dies of the same signal, as the caller expects of a filter.
void on_stop_signal(int signal_number) {
  undo_pending();
  signal(signal_number, SIG_DFL);
  raise(signal_number);  // delivered when the handler returns
}

void install_stop_handlers() {
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  for (int s : stop_signals) sigaddset(&action.sa_mask, s);
  for (int i = 0; i < stop_signal_count; ++i) {
    if (handler_installed[i] || sigaction(stop_signals[i], nullptr, &saved_actions[i]) != 0) continue;
    // A signal the caller chose to ignore (nohup, a background job) stays ignored.
    if (saved_actions[i].sa_handler == SIG_IGN) continue;
    handler_installed[i] = sigaction(stop_signals[i], &action, nullptr) == 0;
  }
}

void restore_stop_handlers() {
  for (int i = 0; i < stop_signal_count; ++i) {
    if (!handler_installed[i]) continue;
    sigaction(stop_signals[i], &saved_actions[i], nullptr);
    handler_installed[i] = false;
  }
}

// Blocks the stopping signals while a temporary file is made and recorded.
struct stop_signals_blocked {
  sigset_t saved;
  stop_signals_blocked() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : stop_signals) sigaddset(&set, s);
    sigprocmask(SIG_BLOCK, &set, &saved);
  }
  ~stop_signals_blocked() { sigprocmask(SIG_SETMASK, &saved, nullptr); }
};

void forget_output() {
  restore_stop_handlers();
  shape = output_shape::none;
  stream = destination = spool = nullptr;
  destination_owned = false;
  target.clear();
  temp_pending = 0;
  cut_fd = -1;
}

// Drops what stdio still holds for a stream, so no exit flushes it later.
void close_unflushed(FILE* f) {
  __fpurge(f);
  std::fclose(f);
}

[[noreturn]] void refuse_terminal() {
  mf_report_error("MIDI output not written to a terminal");
  mf_exit(1);
}

void start_spool() {
  shape = output_shape::spooled;
  spool = std::tmpfile();  // unlinked at once: nothing to remove, whatever ends the run
  if (!spool) output_failed();
  stream = spool;
}

// The name a path finally stands for, its symbolic links followed one by
// one, so that a link to a file not made yet still says where it will be.
bool follow_links(std::string& path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return errno == ENOENT;
    if (!S_ISLNK(st.st_mode)) return true;
    char link[PATH_MAX];
    const ssize_t n = readlink(path.c_str(), link, sizeof link);
    if (n < 0) return false;
    if (static_cast<size_t>(n) == sizeof link) {
      errno = ENAMETOOLONG;
      return false;
    }
    const std::string to(link, static_cast<size_t>(n));
    const size_t slash = path.rfind('/');
    std::string next = to[0] == '/' || slash == std::string::npos ? to : path.substr(0, slash + 1) + to;
    // A link the kernel resolves itself names no path: /dev/stdout on a
    // pipe reads "pipe:[N]". It is opened as it is, like a device.
    if (lstat(next.c_str(), &st) != 0 && errno == ENOENT && stat(path.c_str(), &st) == 0) return true;
    path = std::move(next);
  }
  errno = ELOOP;
  return false;
}

void open_named(const char* name) {
  std::string path = name;
  if (!follow_links(path)) open_failed(name, errno);
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) open_failed(name, EISDIR);
    if (!S_ISREG(st.st_mode)) {
      // A device or a FIFO cannot be replaced: it is written, all at the end.
      FILE* f = std::fopen(path.c_str(), "wb");
      if (!f) open_failed(name, errno);
      shape = output_shape::spooled;
      destination = f;
      destination_owned = true;
      if (isatty(fileno(f))) refuse_terminal();
      start_spool();
      return;
    }
    // Writing the folder is not enough: the user must be allowed to write the file.
    const int fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) open_failed(name, errno);
    close(fd);
    target_existed = true;
    target_mode = st.st_mode & 0777;  // the permission bits; set-id bits would not suit a new owner
    target_uid = st.st_uid;
    target_gid = st.st_gid;
  } else if (errno == ENOENT) {
    const mode_t mask = umask(0);
    umask(mask);
    target_existed = false;
    target_mode = 0666 & ~mask;  // what fopen would have given
  } else {
    open_failed(name, errno);
  }

  const size_t slash = path.rfind('/');
  const std::string temp = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + ".mtxasm-XXXXXX";
  if (temp.size() >= sizeof temp_path) open_failed(name, ENAMETOOLONG);
  std::memcpy(temp_path, temp.c_str(), temp.size() + 1);
  install_stop_handlers();
  int fd;
  {
    const stop_signals_blocked blocked;
    fd = mkstemp(temp_path);
    if (fd >= 0) temp_pending = 1;
  }
  if (fd < 0) {
    const int err = errno;
    restore_stop_handlers();
    open_failed(name, err);
  }
  shape = output_shape::temporary;
  target = path;
  stream = fdopen(fd, "wb");
  if (!stream) {
    const int err = errno;
    close(fd);
    midi_output_discard();
    open_failed(name, err);
  }
}

void open_standard(FILE* standard) {
  FILE* f = standard;
  shape = output_shape::spooled;  // until known better: a discard then closes what is open
  if (!f) {
    if (stdout_was_closed) output_failed();
    std::fflush(stdout);  // whatever stdio holds for descriptor 1 goes first
    const int fd = dup(STDOUT_FILENO);
    f = fd < 0 ? nullptr : fdopen(fd, "wb");
    if (!f) {
      if (fd >= 0) close(fd);
      output_failed();
    }
    destination_owned = true;
  } else {
    std::fflush(f);
  }
  destination = f;
  const int fd = fileno(f);
  if (fd >= 0 && isatty(fd)) refuse_terminal();
  struct stat st;
  bool in_place;
  if (fd >= 0) {
    const int flags = fcntl(fd, F_GETFL);
    // Appending writes land at the end whatever the position: no patching in place.
    in_place = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && flags >= 0 && !(flags & O_APPEND) &&
               ftello(f) >= 0;
  } else {
    in_place = ftello(f) >= 0;
  }
  if (!in_place) {
    start_spool();
    return;
  }
  shape = output_shape::in_place;
  stream = f;
  start_position = ftello(f);
  if (fd >= 0) {
    cut_length = st.st_size;
    // Signal dispositions belong to the process: a caller that hands in its
    // own stream keeps its own handlers (and its own clean-up).
    if (destination_owned) install_stop_handlers();
    // Our own stream is a duplicate of descriptor 1: cut through 1, which
    // stays open whatever happens to the duplicate.
    cut_fd = destination_owned ? STDOUT_FILENO : fd;
  }
}

bool commit_temporary() {
  bool ok = std::fflush(stream) == 0 && !std::ferror(stream);
  const int fd = fileno(stream);
  if (ok) {
    // Best effort: a file system without owners still gets the bytes.
    if (target_existed && (target_uid != geteuid() || target_gid != getegid()) &&
        fchown(fd, target_uid, target_gid) != 0) {
    }
    // The mode is the file's promise (an existing file keeps its bits): a
    // file that cannot get it is no output.
    ok = fchmod(fd, target_mode) == 0;
  }
  ok = std::fclose(stream) == 0 && ok;
  stream = nullptr;
  return ok && rename(temp_path, target.c_str()) == 0;
}

bool commit_spool() {
  bool ok = std::fflush(spool) == 0 && !std::ferror(spool) && fseeko(spool, 0, SEEK_SET) == 0;
  size_t n;
  // On the heap, where the compile's own blocks were freed: a buffer of
  // its own would add its pages to the peak.
  constexpr size_t copy_size = size_t{1} << 16;
  const std::unique_ptr<char[]> copy(new (std::nothrow) char[copy_size]);
  if (!copy) ok = false;
  while (ok && (n = std::fread(copy.get(), 1, copy_size, spool)) > 0)
    ok = std::fwrite(copy.get(), 1, n, destination) == n;
  if (std::ferror(spool)) ok = false;
  ok = std::fflush(destination) == 0 && !std::ferror(destination) && ok;
  std::fclose(spool);
  spool = stream = nullptr;
  if (destination_owned) {
    ok = std::fclose(destination) == 0 && ok;
    destination = nullptr;
  }
  return ok;
}

bool commit_in_place() {
  bool ok = std::fflush(stream) == 0 && !std::ferror(stream);
  if (destination_owned && ok) {
    ok = std::fclose(stream) == 0;
    stream = destination = nullptr;
  }
  return ok;
}

}  // namespace

void standard_descriptors_guard() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lower ones are open, so the lowest free number is this one.
    const int opened = open("/dev/null", O_RDWR);
    if (opened != fd) mf_exit(1);
    if (fd == STDOUT_FILENO) stdout_was_closed = true;
  }
}

bool standard_output_closed() { return stdout_was_closed; }

void refuse_same_file(int input_fd, const char* output_name) {
  struct stat in, out;
  if (fstat(input_fd, &in) != 0 || stat(output_name, &out) != 0) return;
  if (in.st_dev != out.st_dev || in.st_ino != out.st_ino) return;
  mf_report_error(same_file_text);
  mf_exit(1);
}

void output_failed() {
  mf_report_error(output_error_text);
  mf_exit(1);
}

FILE* midi_output_open(const char* name, FILE* standard) {
  midi_output_discard();
  destination_owned = false;
  if (name) {
    open_named(name);
  } else {
    open_standard(standard);
  }
  // The writer gathers its output in blocks of its own: a stream buffer
  // beside them would only copy each byte once more and hold as much memory
  // again (128 KiB). A caller's stream keeps the buffer the caller gave it.
  if (stream != standard) std::setvbuf(stream, nullptr, _IONBF, 0);
  return stream;
}

bool midi_output_commit() {
  bool ok = true;
  switch (shape) {
    case output_shape::none:
      return true;
    case output_shape::temporary:
      ok = commit_temporary();
      break;
    case output_shape::in_place:
      ok = commit_in_place();
      break;
    case output_shape::spooled:
      ok = commit_spool();
      break;
  }
  if (!ok) {
    midi_output_discard();
    return false;
  }
  forget_output();
  return true;
}

void midi_output_discard() {
  switch (shape) {
    case output_shape::none:
      return;
    case output_shape::temporary:
      if (stream) close_unflushed(stream);
      break;
    case output_shape::in_place:
      if (stream) __fpurge(stream);
      if (destination_owned) {
        if (stream) std::fclose(stream);
      } else if (stream) {
        fseeko(stream, start_position, SEEK_SET);
      }
      break;
    case output_shape::spooled:
      if (spool) close_unflushed(spool);
      if (destination_owned && destination) std::fclose(destination);
      break;
  }
  undo_pending();
  forget_output();
}
