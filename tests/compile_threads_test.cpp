// mtx::compile is reentrant: eight threads compiling at once, each its own
// text, give exactly what one thread gives (file, diagnostics, status), on
// the listings of the corpus in several forms and on texts full of errors;
// and a compile started inside another compile's output callback is a run
// of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "mtx/mtx.h"
#include "support.h"

namespace {

struct outcome {
  std::string file;
  std::string said;  // kind, line and text of each diagnostic
  int status = -1;
  bool complete = false;
  int64_t tracks = 0, bytes = 0;
  bool operator==(const outcome&) const = default;
};

outcome compile_one(const std::string& text, bool running_status) {
  outcome o;
  mtx::compile_options options;
  options.running_status = running_status;
  const mtx::compile_result r = mtx::compile(mtx::input::memory(text), options, mtx::output::to_memory(o.file));
  for (const mtx::diagnostic& d : r.diagnostics)
    o.said += std::string(mtx::kind_name(d.kind)) + " " + std::to_string(d.line) + " " + d.text + "\n";
  o.status = r.status;
  o.complete = r.complete;
  o.tracks = r.tracks;
  o.bytes = r.bytes;
  return o;
}

// Lines that each say something, and some that end the run.
const char* const error_lines[] = {
    "0 On ch=17 n=60 v=64\n",    // out of range, and the writer's channel warning
    "0 On ch=1 n=200 v=64\n",    // out of range
    "x On ch=1 n=60 v=64\n",     // unknown input
    "10 Foo\n",                  // unknown input
    "5 On ch=1 n=60\n",          // syntax error
    "3 Tempo 99999999\n",        // out of range
    "2 TimeSig 3/5 24 8\n",      // illegal time signature
    "1 SysEx \"abc\"\n",         // must begin with F0
    "1 Meta Text \"a\\xq\"\n",   // illegal \x
    "0 Pb ch=1 v=99999999999\n",  // a number too large
    "1 KeySig 9 minor\n",        // out of range
    "\"unterminated\n",          // the scanner's message
};

// Texts with errors: the lines picked by the bits of n, in tracks; every
// eighth ends inside a track, the fatal end.
std::vector<std::string> error_texts() {
  std::vector<std::string> texts;
  const size_t count = std::size(error_lines);
  for (uint32_t n = 0; n < 256; ++n) {
    std::string body;
    for (size_t i = 0; i < count; ++i)
      if ((n * 2654435761u >> i) & 1) body += std::to_string(i * 10) + " On ch=1 n=1 v=1\n" + error_lines[i];
    std::string text = "MFile 1 2 96\nMTrk\n" + body + "TrkEnd\nMTrk\n" + body;
    if (n % 8 != 7) text += "TrkEnd\n";
    if (n % 5 == 0) text += "trailing text\n";
    texts.push_back(text);
  }
  return texts;
}

// The listings of the corpus in several forms, by the lister built with this one.
std::vector<std::string> corpus_texts() {
  std::vector<std::string> texts;
  for (const std::string& file : corpus_files()) {
    for (const std::vector<std::string>& flags :
         std::vector<std::vector<std::string>>{{}, {"-v"}, {"-n"}, {"-b"}, {"-m"}}) {
      std::vector<std::string> args = flags;
      args.push_back(file);
      const run_result r = run_program(MTXDIS_PATH, args);
      if (!r.out.empty()) texts.push_back(r.out);
    }
  }
  return texts;
}

// Each text compiled in eight threads at once, every thread taking the next
// text not taken yet; the same outcomes as one after another.
void check_threads(const std::vector<std::string>& texts) {
  for (const bool running_status : {false, true}) {
    SCOPED_TRACE(running_status ? "-r" : "no -r");
    std::vector<outcome> alone;
    for (const std::string& t : texts) alone.push_back(compile_one(t, running_status));
    std::vector<outcome> together(texts.size());
    std::atomic<size_t> next{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
      threads.emplace_back([&] {
        for (size_t k; (k = next++) < texts.size();) together[k] = compile_one(texts[k], running_status);
      });
    for (std::thread& t : threads) t.join();
    for (size_t k = 0; k < texts.size(); ++k) {
      SCOPED_TRACE(texts[k].substr(0, 60));
      EXPECT_TRUE(together[k] == alone[k]) << together[k].said << "\nalone:\n" << alone[k].said;
    }
  }
}

TEST(CompileThreads, CorpusListings) {
  const std::vector<std::string> texts = corpus_texts();
  if (texts.empty()) GTEST_SKIP() << "no corpus";
  check_threads(texts);
}

TEST(CompileThreads, TextsWithErrors) {
  const std::vector<std::string> texts = error_texts();
  // The cases say what they should: some runs end early, most say something.
  size_t fatal = 0, said = 0;
  for (const std::string& t : texts) {
    const outcome o = compile_one(t, false);
    fatal += !o.complete;
    said += o.status != 0;
  }
  EXPECT_EQ(fatal, 32u);
  EXPECT_GT(said, 200u);
  check_threads(texts);
}

// A compile inside the output callback of another: each its own run, the
// inner one's outcome that of a compile alone, the outer one's file whole.
struct nested {
  std::vector<std::string> inner_texts;
  std::vector<outcome> inner;
  std::string file;
};
mtx::output::write_result write_and_compile(void* context, const uint8_t* bytes, size_t size) {
  auto* n = static_cast<nested*>(context);
  n->file.append(reinterpret_cast<const char*>(bytes), size);
  const size_t k = n->inner.size();
  if (k < n->inner_texts.size()) n->inner.push_back(compile_one(n->inner_texts[k], false));
  return mtx::output::write_result::ok;
}
bool patch_nested(void* context, uint64_t offset, const uint8_t* bytes, size_t size) {
  auto* n = static_cast<nested*>(context);
  if (offset + size > n->file.size()) return false;
  n->file.replace(offset, size, reinterpret_cast<const char*>(bytes), size);
  return true;
}

TEST(CompileThreads, CompileInsideAnOutputCallback) {
  // An outer text of several blocks, whose tracks are patched through the callback.
  std::string outer = "MFile 1 3 96\n";
  for (int t = 0; t < 3; ++t) {
    outer += "MTrk\n";
    for (int i = 0; i < 60000; ++i) outer += std::to_string(i * 10) + " On ch=1 n=60 v=64\n";
    outer += "TrkEnd\n";
  }
  nested n;
  n.inner_texts = error_texts();
  n.inner_texts.resize(8);
  const mtx::compile_result r = mtx::compile(mtx::input::memory(outer), {},
                                             mtx::output::to_callback(write_and_compile, &n, patch_nested));
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.diagnostics.empty());
  EXPECT_EQ(n.file, compile_one(outer, false).file);
  ASSERT_GE(n.inner.size(), 5u);  // one per block
  for (size_t k = 0; k < n.inner.size(); ++k) EXPECT_TRUE(n.inner[k] == compile_one(n.inner_texts[k], false)) << k;
}

}  // namespace
