// The library is reentrant: listings run in several threads at once, and one
// may start inside another's output callback, each giving exactly what it
// gives alone. (Listing part; compiling threads belong here too.)
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "mtx/mtx.h"
#include "support.h"

namespace {

constexpr int thread_count = 8;

// What one listing gives: the listing, its diagnostics as mtxdis prints
// them, and the status.
struct listed {
  std::string out;
  std::string err;
  int status = -1;
  bool operator==(const listed&) const = default;
};

listed list_one(const std::string& bytes, const mtx::list_options& options) {
  listed r;
  const mtx::list_result result = mtx::list(mtx::input::memory(bytes), options, mtx::output::to_memory(r.out));
  for (const mtx::diagnostic& d : result.diagnostics) r.err += d.text + "\n";
  r.status = result.status;
  return r;
}

// The flag sets tried, as options.
std::vector<mtx::list_options> option_sets() {
  std::vector<mtx::list_options> sets(6);
  sets[1].keep_going = true;
  sets[2].seconds = true;
  sets[3].measures = true, sets[3].note_names = true, sets[3].long_keywords = true;
  sets[4].split_sysex = true, sets[4].fold = 40, sets[4].utf8 = true;
  sets[5].keep_going = true, sets[5].seconds = true;
  return sets;
}

// Every input listed alone, then all of them again by 8 threads at once
// (thread t takes inputs t, t + 8, ...): the results must be the same.
void expect_same_in_threads(const std::vector<std::string>& inputs) {
  for (const mtx::list_options& options : option_sets()) {
    std::vector<listed> alone;
    for (const std::string& in : inputs) alone.push_back(list_one(in, options));
    std::vector<listed> together(inputs.size());
    std::vector<std::thread> threads;
    for (int t = 0; t < thread_count; ++t)
      threads.emplace_back([&, t] {
        for (size_t i = static_cast<size_t>(t); i < inputs.size(); i += thread_count)
          together[i] = list_one(inputs[i], options);
      });
    for (std::thread& t : threads) t.join();
    for (size_t i = 0; i < inputs.size(); ++i) {
      SCOPED_TRACE("input " + std::to_string(i) + ", keep going " + std::to_string(options.keep_going) +
                   ", seconds " + std::to_string(options.seconds));
      EXPECT_EQ(together[i], alone[i]);
    }
  }
}

// Songs of several shapes, and each damaged: cut at several places, and
// with bytes replaced (a data byte above 127, a bad status, a bad id).
std::vector<std::string> damaged_set() {
  const std::vector<std::string> songs = {
      song("00 ff 03 04 53 6f 6e 67  00 ff 51 03 07 a1 20  00 90 3c 40  60 80 3c 00  00 ff 2f 00"),
      mthd("0001 0002 0060") + track("00 ff 51 03 0f 42 40  00 ff 58 04 03 02 18 08  00 ff 2f 00") +
          track("00 c0 05  00 b0 07 64  10 e0 00 40  00 f0 03 43 12 00  0a f7 02 07 f7  30 90 40 50  30 40 00"),
      mthd("0002 0002 e728") + track("00 ff 59 02 fd 01  00 91 3c 40  81 00 81 3c 00") + track("00 ff 01 03 61 62 63"),
      read_file(SOURCE_DIR "/examples/song.mid"),
  };
  std::vector<std::string> all;
  for (const std::string& s : songs) {
    all.push_back(s);
    for (size_t cut = 10; cut < s.size(); cut += 7) all.push_back(s.substr(0, cut));
    for (size_t at = 14; at < s.size(); at += 5)
      for (const char b : {'\x80', '\xf4', 'x'}) {
        std::string d = s;
        d[at] = b;
        all.push_back(d);
      }
  }
  return all;
}

TEST(ListingThreads, DamagedInputsListTheSameInThreads) {
  const std::vector<std::string> inputs = damaged_set();
  ASSERT_GT(inputs.size(), 100u);
  expect_same_in_threads(inputs);
}

TEST(ListingThreads, CorpusListsTheSameInThreads) {
  const std::vector<std::string> files = corpus_files();
  if (files.empty()) GTEST_SKIP() << "no sample corpus";
  std::vector<std::string> inputs;
  for (const std::string& f : files) inputs.push_back(read_file(f));
  expect_same_in_threads(inputs);
}

// A listing started from inside another's output callback, at every block
// of the outer one: both as they are alone.
TEST(ListingThreads, ListingInsideAnOutputCallback) {
  // Big enough for several blocks of output.
  std::string events;
  for (int i = 0; i < 30000; ++i) events += "01 90 3c 40  01 80 3c 00 ";
  const std::string outer_input = song(events);
  const std::string inner_input = damaged_set()[1];
  const mtx::list_options options;
  const listed outer_alone = list_one(outer_input, options);
  const listed inner_alone = list_one(inner_input, options);
  struct state {
    std::string out;
    const std::string& inner_input;
    std::vector<listed> inner;
  } s{{}, inner_input, {}};
  const mtx::list_result r = mtx::list(
      mtx::input::memory(outer_input), options,
      mtx::output::to_callback(
          [](void* c, const uint8_t* bytes, size_t n) {
            state& s = *static_cast<state*>(c);
            s.out.append(reinterpret_cast<const char*>(bytes), n);
            s.inner.push_back(list_one(s.inner_input, mtx::list_options{}));
            return mtx::output::write_result::ok;
          },
          &s));
  EXPECT_EQ(r.status, outer_alone.status);
  EXPECT_EQ(s.out, outer_alone.out);
  ASSERT_GT(s.inner.size(), 2u);
  for (const listed& l : s.inner) EXPECT_EQ(l, inner_alone);
}

}  // namespace
