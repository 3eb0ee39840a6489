// Worker pool: fork, pipes and poll. A worker converts one file at a time;
// the parent keeps each worker's start time to enforce --max-seconds, and
// tells a crash from a result by the end of the result pipe.
#include "batch/pool.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "batch/convert.h"
#include "batch/report.h"
#include "smf/descriptor.h"

namespace {

using clock_type = std::chrono::steady_clock;

// The fixed part of a result on the pipe; the messages follow. A head with
// status temp_note is no result: its text is the temporary file the worker
// is about to make.
constexpr uint8_t temp_note = 0xff;
struct result_head {
  uint32_t index;
  uint8_t status;
  uint8_t wrote_output;
  int16_t exit;
  uint32_t message_length;
  int64_t bytes_in, bytes_out, tracks, events;
  double ms;
};

bool read_all(int fd, void* data, size_t n) {
  char* p = static_cast<char*>(data);
  while (n) {
    const ssize_t got = read(fd, p, n);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

constexpr int stop_signals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGALRM, SIGUSR1,
                                SIGUSR2, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF};

// ---- The worker side.

void on_worker_term(int) {
  remove_temp_now();
  _exit(128 + SIGTERM);
}

// The address space a worker may add to what it inherited at the fork.
void limit_memory(uint64_t max_mb) {
  if (max_mb == 0) return;
#if defined(__SANITIZE_ADDRESS__)
  return;  // the sanitizer's shadow memory cannot live under an address-space limit
#endif
  uint64_t base = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    unsigned long long pages = 0;
    if (std::fscanf(f, "%llu", &pages) == 1) base = pages * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    std::fclose(f);
  }
  const rlim_t limit = static_cast<rlim_t>(base + (max_mb << 20));
  const rlimit r{limit, limit};
  setrlimit(RLIMIT_AS, &r);
}

[[noreturn]] void worker_main(const config& c, const std::vector<input_file>& inputs,
                              const std::vector<bool>& describe_skipped, int task_fd, int result_fd) {
  worker_setup();
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  uint32_t index = 0;
  const temp_announcer announce = [&](const std::string& temp) {
    const result_head h{index, temp_note, 0, 0, static_cast<uint32_t>(temp.size()), 0, 0, 0, 0, 0};
    if (!write_all(result_fd, &h, sizeof h) || !write_all(result_fd, temp.data(), temp.size())) _exit(1);
  };
  for (;;) {
    if (!read_all(task_fd, &index, sizeof index)) _exit(0);
    file_result r;
    try {
      r = convert_file(c, inputs[index], announce);
      if (r.status == file_status::skipped && index < describe_skipped.size() && describe_skipped[index])
        describe_output(c, inputs[index], r);
    } catch (const std::bad_alloc&) {
      r = {};
      r.status = classify(run_end::alloc_failed, 0, {});
      r.messages = "mtxbatch: out of memory\n";
    }
    const result_head h{index, static_cast<uint8_t>(r.status), r.wrote_output, r.exit,
                        static_cast<uint32_t>(r.messages.size()), r.bytes_in, r.bytes_out, r.tracks,
                        r.events, r.ms};
    if (!write_all(result_fd, &h, sizeof h) || !write_all(result_fd, r.messages.data(), r.messages.size()))
      _exit(1);
    sigprocmask(SIG_UNBLOCK, &term, nullptr);
    // Replaced after a failed allocation: its heap may be in pieces.
    if (r.status == file_status::memory) _exit(0);
  }
}

// ---- The parent side.

int signal_pipe[2] = {-1, -1};

void on_parent_signal(int sig) {
  const unsigned char b = static_cast<unsigned char>(sig);
  const int saved = errno;
  if (write(signal_pipe[1], &b, 1) < 0) {}  // a full pipe already holds a signal
  errno = saved;
}

struct worker {
  pid_t pid = -1;
  int task_fd = -1;
  int result_fd = -1;
  long busy = -1;  // input index being converted, or -1
  clock_type::time_point started;
  std::string pending;  // result bytes read so far
  std::string temp;     // the temporary file of the file being converted, as announced
  bool retiring = false;  // sent its last result and is exiting
};

struct pool {
  const config& c;
  const std::vector<input_file>& inputs;
  const std::vector<size_t>& todo;
  const pool_hooks& hooks;
  std::vector<worker> workers;
  size_t next = 0;  // next position in todo
  std::string fatal;  // a worker could not be started: the run stops

  void close_fd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
  }

  // A worker, tried a few times: a fork refused for a moment (EAGAIN) may
  // pass a little later. Otherwise the run stops (fatal).
  bool spawn(worker& w) {
    const char* what = nullptr;
    int error = 0;
    for (int attempt = 0; attempt < 5; ++attempt) {
      if (attempt > 0) usleep(20000u << attempt);
      if (spawn_once(w, what)) return true;
      error = errno;
    }
    fatal = std::string("cannot start a worker: ") + what + ": " + std::strerror(error);
    return false;
  }

  bool spawn_once(worker& w, const char*& what) {
    int task[2], result[2];
    // The tasks go over a socket, so that a worker that died makes the
    // write fail (MSG_NOSIGNAL) rather than raise SIGPIPE, which stops a run.
    what = "socketpair";
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, task) != 0) return false;
    what = "pipe";
    if (pipe(result) != 0) {
      const int e = errno;
      close(task[0]);
      close(task[1]);
      errno = e;
      return false;
    }
    what = "fork";
    const pid_t pid = fork();
    if (pid == 0) {
      for (int fd : hooks.parent_fds) close(fd);
      close(signal_pipe[0]);
      close(signal_pipe[1]);
      for (worker& o : workers) {
        if (&o == &w) continue;
        for (int fd : {o.task_fd, o.result_fd})
          if (fd >= 0) close(fd);
      }
      close(task[1]);
      close(result[0]);
      // The parent decides how a run stops, and tells the workers with
      // SIGTERM; a limit the kernel signals (SIGXFSZ) fails the write.
      for (int sig : stop_signals) std::signal(sig, sig == SIGTERM ? on_worker_term : SIG_IGN);
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      // The converters say everything through their results: nothing of a
      // worker's belongs on the terminal.
      const int null_fd = open("/dev/null", O_WRONLY);
      if (null_fd >= 0) {
        dup2(null_fd, STDOUT_FILENO);
        dup2(null_fd, STDERR_FILENO);
        if (null_fd > STDERR_FILENO) close(null_fd);
      }
      limit_memory(c.max_mb);
      worker_main(c, inputs, hooks.describe_skipped, task[0], result[1]);
    }
    const int e = errno;
    close(task[0]);
    close(result[1]);
    if (pid < 0) {
      for (int fd : {task[1], result[0]}) close(fd);
      errno = e;
      return false;
    }
    w = worker{};
    w.pid = pid;
    w.task_fd = task[1];
    w.result_fd = result[0];
    return true;
  }

  void assign(worker& w) {
    if (next >= todo.size()) {
      close_fd(w.task_fd);  // the worker ends at the end of its pipe
      return;
    }
    const uint32_t index = static_cast<uint32_t>(todo[next]);
    if (send(w.task_fd, &index, sizeof index, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof index))
      return;  // it died: its pipe's end will tell
    ++next;
    w.busy = static_cast<long>(index);
    w.started = clock_type::now();
  }

  // The parent's own record of a file whose worker did not report it.
  void lost(worker& w, run_end end, const std::string& note) {
    const size_t index = static_cast<size_t>(w.busy);
    const input_file& f = inputs[index];
    file_result r;
    r.status = classify(end, 0, {});
    r.messages = note;
    r.ms = std::chrono::duration<double, std::milli>(clock_type::now() - w.started).count();
    struct stat st;
    if (stat(f.path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) r.bytes_in = st.st_size;
    remove_below_dest(c, f, w.temp);
    w.temp.clear();
    w.busy = -1;
    hooks.done(index, std::move(r));
  }

  // Ends a worker that is gone or being stopped; reports its file if any.
  void bury(worker& w, run_end end, const std::string& note) {
    drain_to_end(w);  // a result or a temporary file's name still in the pipe
    close_fd(w.task_fd);
    close_fd(w.result_fd);
    int status = 0;
    while (waitpid(w.pid, &status, 0) < 0 && errno == EINTR) {}
    if (w.busy >= 0) {
      std::string why = note;
      if (end == run_end::worker_died) {
        if (WIFSIGNALED(status)) {
          why = "mtxbatch: the worker died by signal " + std::to_string(WTERMSIG(status)) + " (" +
                strsignal(WTERMSIG(status)) + ")\n";
        } else {
          why = "mtxbatch: the worker ended with status " + std::to_string(WEXITSTATUS(status)) + "\n";
        }
      }
      lost(w, end, why);
    }
    w.pid = -1;
  }

  // Takes every complete result out of the worker's buffer.
  void take_results(worker& w) {
    for (;;) {
      if (w.pending.size() < sizeof(result_head)) return;
      result_head h;
      std::memcpy(&h, w.pending.data(), sizeof h);
      if (w.pending.size() < sizeof h + h.message_length) return;
      file_result r;
      r.status = static_cast<file_status>(h.status);
      r.wrote_output = h.wrote_output;
      r.exit = h.exit;
      r.bytes_in = h.bytes_in;
      r.bytes_out = h.bytes_out;
      r.tracks = h.tracks;
      r.events = h.events;
      r.ms = h.ms;
      r.messages.assign(w.pending, sizeof h, h.message_length);
      w.pending.erase(0, sizeof h + h.message_length);
      if (h.status == temp_note) {
        w.temp = std::move(r.messages);
        continue;
      }
      w.temp.clear();
      w.busy = -1;
      if (r.status == file_status::memory) {
        w.retiring = true;
        close_fd(w.task_fd);
      }
      hooks.done(h.index, std::move(r));
    }
  }

  // Reads what the worker sent; false at the end of its pipe.
  bool drain(worker& w) {
    char buf[65536];
    for (;;) {
      const ssize_t got = read(w.result_fd, buf, sizeof buf);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      w.pending.append(buf, static_cast<size_t>(got));
      take_results(w);
      if (static_cast<size_t>(got) < sizeof buf) return true;
    }
  }

  // Everything the worker sends until the end of its pipe (it is ending).
  void drain_to_end(worker& w) {
    if (w.result_fd < 0) return;
    char buf[65536];
    for (;;) {
      const ssize_t got = read(w.result_fd, buf, sizeof buf);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return;
      w.pending.append(buf, static_cast<size_t>(got));
      take_results(w);
    }
  }

  bool live(const worker& w) const { return w.pid >= 0; }

  void replace(worker& w) {
    if (next < todo.size() && fatal.empty() && spawn(w)) assign(w);
  }

  int run(unsigned jobs) {
    const size_t n = todo.size() < jobs ? todo.size() : jobs;
    workers.resize(n);
    for (worker& w : workers) {
      if (!spawn(w)) break;
      assign(w);
    }
    std::vector<pollfd> fds;
    std::vector<worker*> owners;
    int stopped_by = 0;
    for (;;) {
      bool any = false;
      for (worker& w : workers) any = any || live(w);
      if (!any || !fatal.empty()) break;
      fds.clear();
      owners.clear();
      fds.push_back({signal_pipe[0], POLLIN, 0});
      owners.push_back(nullptr);
      int timeout_ms = 100;
      const auto now = clock_type::now();
      for (worker& w : workers) {
        if (!live(w)) continue;
        fds.push_back({w.result_fd, POLLIN, 0});
        owners.push_back(&w);
        if (w.busy >= 0 && c.max_seconds > 0) {
          const auto left = std::chrono::duration<double, std::milli>(
              w.started + std::chrono::duration<double>(c.max_seconds) - now).count();
          if (left < timeout_ms) timeout_ms = left < 0 ? 0 : static_cast<int>(left) + 1;
        }
      }
      if (poll(fds.data(), fds.size(), timeout_ms) < 0 && errno != EINTR) break;
      if (fds[0].revents) {
        unsigned char sig = 0;
        if (read(signal_pipe[0], &sig, 1) == 1) {
          stopped_by = sig;
          break;
        }
      }
      for (size_t i = 1; i < fds.size(); ++i) {
        if (!fds[i].revents) continue;
        worker& w = *owners[i];
        if (drain(w)) {
          if (w.busy < 0 && !w.retiring) assign(w);
          continue;
        }
        bury(w, run_end::worker_died, {});
        replace(w);
      }
      if (c.max_seconds > 0) {
        const auto t = clock_type::now();
        for (worker& w : workers) {
          if (!live(w) || w.busy < 0 || t - w.started < std::chrono::duration<double>(c.max_seconds)) continue;
          kill(w.pid, SIGKILL);
          char limit[32];
          std::snprintf(limit, sizeof limit, "%g", c.max_seconds);
          bury(w, run_end::time_limit, "mtxbatch: stopped after " + std::string(limit) + " s (--max-seconds)\n");
          replace(w);
        }
      }
      hooks.tick();
    }
    if (stopped_by || !fatal.empty()) stop_all();
    hooks.tick();
    return stopped_by;
  }

  // After a stopping signal, or when a worker could not be started: workers
  // finish the result they are sending and remove their temporary files;
  // whatever they had finished is taken.
  void stop_all() {
    for (worker& w : workers) {
      if (!live(w)) continue;
      close_fd(w.task_fd);
      kill(w.pid, SIGTERM);
    }
    const auto give_up = clock_type::now() + std::chrono::seconds(5);
    for (;;) {
      std::vector<pollfd> fds;
      std::vector<worker*> owners;
      for (worker& w : workers) {
        if (!live(w)) continue;
        fds.push_back({w.result_fd, POLLIN, 0});
        owners.push_back(&w);
      }
      if (fds.empty()) break;
      if (clock_type::now() > give_up) {
        for (worker* w : owners) kill(w->pid, SIGKILL);
      }
      if (poll(fds.data(), fds.size(), 100) < 0 && errno != EINTR) break;
      for (size_t i = 0; i < fds.size(); ++i) {
        if (!fds[i].revents) continue;
        worker& w = *owners[i];
        if (drain(w)) continue;
        // Its unfinished file is not reported: the run did not finish it.
        drain_to_end(w);
        if (w.busy >= 0 && !w.temp.empty()) {
          config keep = c;
          keep.delete_failed = false;  // not failed: not finished
          remove_below_dest(keep, inputs[static_cast<size_t>(w.busy)], w.temp);
        }
        w.temp.clear();
        w.busy = -1;
        bury(w, run_end::worker_died, {});
      }
    }
  }
};

}  // namespace

unsigned default_jobs() {
#ifdef CPU_COUNT  // the cores this process may run on, where the system tells
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
#endif
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<unsigned>(n) : 1;
}

bool catch_stop_signals() {
  if (pipe(signal_pipe) != 0) return false;
  for (int fd : signal_pipe) {
    fcntl(fd, F_SETFL, O_NONBLOCK);
    fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  struct sigaction sa {};
  sa.sa_handler = on_parent_signal;
  sigemptyset(&sa.sa_mask);
  for (int sig : stop_signals) sigaddset(&sa.sa_mask, sig);  // one at a time
  for (int sig : stop_signals) sigaction(sig, &sa, nullptr);
  return true;
}

int pending_stop_signal() {
  unsigned char sig = 0;
  return signal_pipe[0] >= 0 && read(signal_pipe[0], &sig, 1) == 1 ? sig : 0;
}

void block_stop_signals(bool block) {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : stop_signals) sigaddset(&set, sig);
  sigprocmask(block ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

const char* signal_name(int sig) {
  switch (sig) {
    case SIGHUP: return "SIGHUP";
    case SIGINT: return "SIGINT";
    case SIGQUIT: return "SIGQUIT";
    case SIGTERM: return "SIGTERM";
    case SIGPIPE: return "SIGPIPE";
    case SIGALRM: return "SIGALRM";
    case SIGUSR1: return "SIGUSR1";
    case SIGUSR2: return "SIGUSR2";
    case SIGXCPU: return "SIGXCPU";
    case SIGXFSZ: return "SIGXFSZ";
    case SIGVTALRM: return "SIGVTALRM";
    case SIGPROF: return "SIGPROF";
    default: return "a signal";
  }
}

pool_end run_pool(const config& c, const std::vector<input_file>& inputs, const std::vector<size_t>& todo,
                  const pool_hooks& hooks) {
  pool p{c, inputs, todo, hooks, {}, 0, {}};
  pool_end end;
  end.signal = p.run(c.jobs ? c.jobs : default_jobs());
  end.fatal = p.fatal;
  return end;
}
