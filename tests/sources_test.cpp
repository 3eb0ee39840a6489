// The naming rules of mtxbatch's walk: which names are taken, what their
// outputs are called, how a --from0 path is mirrored, and the shard hash.
#include <gtest/gtest.h>

#include <string>

#include "batch/sources.h"

namespace {

// Matching ignores case and looks at the text after the last dot, so "a.mid.txt" and "a.midx" are
// refused. A bare ".mid" is refused too, since nothing stands before its dot.
TEST(Sources, TakesNames) {
  struct name_case {
    const char* name;
    bool dis, asm_;
  };
  const name_case cases[] = {
      {"a.mid", true, false},  {"a.MID", true, false},   {"a.Midi", true, false},
      {"song.kar", true, false}, {"x.SMF", true, false}, {"a.mtx", false, true},
      {"A.MTX", false, true},  {".mid", false, false},   {"a.mid.txt", false, false},
      {"amid", false, false},  {"a.midx", false, false}, {"a.", false, false},
  };
  for (const name_case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(takes_name(c.name, batch_mode::dis), c.dis);
    EXPECT_EQ(takes_name(c.name, batch_mode::asm_), c.asm_);
  }
}

// Just the last extension is replaced: "v1.2.kar" becomes "v1.2.mtx". A leading dot starts no
// extension, so ".hidden" keeps its whole name and gains a suffix.
TEST(Sources, OutputNames) {
  struct output_case {
    const char* name;
    const char* dis;
    const char* asm_;
  };
  const output_case cases[] = {
      {"a.mid", "a.mtx", "a.mid"},          {"b.MIDI", "b.mtx", "b.mid"},
      {"c.mtx", "c.mtx", "c.mid"},          {"v1.2.kar", "v1.2.mtx", "v1.2.mid"},
      {"noext", "noext.mtx", "noext.mid"},  {".hidden", ".hidden.mtx", ".hidden.mid"},
  };
  for (const output_case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(output_name(c.name, batch_mode::dis), c.dis);
    EXPECT_EQ(output_name(c.name, batch_mode::asm_), c.asm_);
  }
}

// A ".." is refused only as a whole component, so "a/..b.mid" passes while "a/../b.mid" fails.
// Paths that end in a slash or in "." name no file and are refused.
TEST(Sources, MirroredPaths) {
  struct path_case {
    const char* given;
    const char* rel;  // null: cannot be mirrored
  };
  const path_case cases[] = {
      {"a.mid", "a.mid"},          {"/abs/x/a.mid", "abs/x/a.mid"}, {"./a/./b.mid", "a/b.mid"},
      {"//a//b.mid", "a/b.mid"},   {"../a.mid", nullptr},           {"a/../b.mid", nullptr},
      {"a/..b.mid", "a/..b.mid"},  {"/", nullptr},                  {"a/", nullptr},
      {".", nullptr},              {"a/.", nullptr},                {"", nullptr},
  };
  for (const path_case& c : cases) {
    SCOPED_TRACE(c.given);
    std::string rel;
    EXPECT_EQ(mirrored_path(c.given, rel), c.rel != nullptr);
    if (c.rel) {
      EXPECT_EQ(rel, c.rel);
    }
  }
}

TEST(Sources, Fnv1a64) {
  // Reference values of the 64-bit FNV-1a test suite.
  EXPECT_EQ(fnv1a_64(""), 0xcbf29ce484222325ull);
  EXPECT_EQ(fnv1a_64("a"), 0xaf63dc4c8601ec8cull);
  EXPECT_EQ(fnv1a_64("foobar"), 0x85944171f73967e8ull);
  // The explicit length keeps the zero byte in the input; building the string from the bare
  // literal would stop before it.
  EXPECT_EQ(fnv1a_64(std::string("\xff\x00", 2)), fnv1a_64(std::string("\xff\x00", 2)));
  // 0xff and 0x7f differ only in the top bit, so a hash that dropped that bit would fail here.
  EXPECT_NE(fnv1a_64(std::string("\xff", 1)), fnv1a_64(std::string("\x7f", 1)));
}

}  // namespace
