// The worker processes: forked once each (and again only to replace one that
// died, ran out of time or out of memory), fed input indices over a pipe,
// answering with each file's result over another.
#pragma once
#include <cstddef>
#include <functional>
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

// Converts inputs[i] for every i in todo, in that order of dispatch. Returns 0
// when all are done, or the signal (SIGINT, SIGTERM) that stopped the run; the
// files finished by then have all been passed to done.
int run_pool(const config& c, const std::vector<input_file>& inputs, const std::vector<size_t>& todo,
             const pool_hooks& hooks);

// Workers when -j is not given: the processors this process may run on.
unsigned default_jobs();
