// The worker processes: forked once each (and again only to replace one that
// died, ran out of time or out of memory), fed input indices over a pipe,
// answering with each file's result over another.
#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "batch/options.h"
#include "batch/result.h"
#include "batch/sources.h"

struct pool_hooks {
  std::function<void(size_t index, file_result&& r)> done;  // as files finish, in any order
  std::function<void()> tick;                               // at least 10 times a second
  std::vector<int> parent_fds;                              // closed in every worker
  // Per input (empty: none): a skipped file whose report line is made from its
  // output, read by the worker, since no earlier line stands for it.
  std::vector<bool> describe_skipped;
};

// How a run of the pool ended: all done, or stopped by a signal, or unable
// to start a worker (fatal: its message, without a line end).
struct pool_end {
  int signal = 0;
  std::string fatal;
};

// The signals whose default action ends the process: from now on each stops
// the run in order (workers stopped, their temporary files removed, the
// report completed). False when that cannot be set up (errno tells).
bool catch_stop_signals();
// A stopping signal caught and not yet taken by the pool, or 0.
int pending_stop_signal();
// Blocks (true) or unblocks the stopping signals.
void block_stop_signals(bool block);
// "SIGHUP" and the like.
const char* signal_name(int sig);

// Converts inputs[i] for every i in todo, in that order of dispatch, until
// all are done, a stopping signal comes or a worker cannot be started (after
// a few tries); the files finished by then have all been passed to done, and
// no other.
pool_end run_pool(const config& c, const std::vector<input_file>& inputs, const std::vector<size_t>& todo,
                  const pool_hooks& hooks);

// Workers when -j is not given: the processors this process may run on.
unsigned default_jobs();
