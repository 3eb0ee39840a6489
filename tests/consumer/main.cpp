// A program outside this source tree that uses the installed library through
// its CMake package: four threads list the MIDI file named by the argument
// and compile each listing back, at once, each with its own flags, and what
// they got is printed once they are all done. Checked by tests/install_test.sh.
#include <mtx/mtx.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

struct job {
  mtx::list_options options;
  std::string text;
  std::string compiled;
  mtx::list_result listed;
  int compile_status = -1;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::ifstream file(argv[1], std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<job> jobs(4);
  jobs[1].options.note_names = true;
  jobs[2].options.long_keywords = true;
  jobs[3].options.measures = jobs[3].options.seconds = true;
  std::vector<std::thread> threads;
  for (job& j : jobs)
    threads.emplace_back([&bytes, &j] {
      j.listed = mtx::list(mtx::input::memory(bytes), j.options, mtx::output::to_memory(j.text));
      mtx::compile_options running_status;  // as the example file was written
      running_status.running_status = true;
      j.compile_status =
          mtx::compile(mtx::input::memory(j.text), running_status, mtx::output::to_memory(j.compiled)).status;
    });
  for (std::thread& t : threads) t.join();
  int status = 0;
  for (size_t i = 0; i < jobs.size(); ++i) {
    const job& j = jobs[i];
    std::printf("thread %zu: status %d, %lld tracks, %lld events, compiled back %s\n", i, j.listed.status,
                static_cast<long long>(j.listed.tracks), static_cast<long long>(j.listed.events),
                j.compile_status == 0 && j.compiled == bytes ? "to the same bytes" : "to other bytes");
    if (j.listed.status != 0 || j.compile_status != 0 || j.compiled != bytes) status = 1;
  }
  return status;
}
