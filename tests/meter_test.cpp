// The meter unit: measure:beat:tick of tick times under a sequence of time
// signatures, the rule for updates with a zero divisor, the 16-bit wraps, and
// meter_join undoing meter_split.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "smf/meter.h"

namespace {

// Checks the meter by replaying time signatures and comparing text. Each table case sets a
// division, applies its updates in order, then compares the resulting state and the splits taken
// from it. Updates build on the meter left by earlier ones, so their order matters. The other
// tests check a split before and after an update at the same tick, and that join, on the same
// meter, restores the time given to split.
struct meter_step {
  int32_t t;  // time of the time signature
  int16_t nn;
  // The denominator itself, not its power of two: 8 at division 96 gives 4 * 96 / 8 = 48 ticks per
  // beat.
  int16_t d;
};
struct split_check {
  int32_t t;
  // Counts start at 0, and parts can be negative because division truncates toward zero: tick -1
  // is 0:0:-1.
  const char* mbt;
};
// With no updates the initial meter is tested; with no splits only the state is.
struct meter_case {
  const char* name;
  int16_t division;
  std::vector<meter_step> updates;
  const char* state;  // after the updates: measure_base meter_time beats_per_measure ticks_per_beat
  std::vector<split_check> splits;
};

std::string state_text(const meter& m) {
  return std::to_string(m.measure_base) + " " + std::to_string(m.meter_time) + " " +
         std::to_string(m.beats_per_measure) + " " + std::to_string(m.ticks_per_beat);
}

std::string split_text(const meter& meter, int32_t t) {
  const measure_time m = meter.split(t);
  return std::to_string(m.measure) + ":" + std::to_string(m.beat) + ":" + std::to_string(m.tick);
}

// In the 3/4 case, tick 400 is 400 / 384 = 1 old measure, so the base becomes 1 and the remainder
// 16 is dropped. Tick 0 then lies 400 before the signature: -400 / 288 = -1 remainder -112, and
// -112 / 96 = -1 remainder -16, giving 0:-1:-16.
const meter_case meter_cases[] = {
    {"initial meter", 96, {}, "0 0 4 96",
     {{0, "0:0:0"}, {100, "0:1:4"}, {384, "1:0:0"}, {1000, "2:2:40"}, {-1, "0:0:-1"}}},
    {"the division alone does not change ticks per beat", 480, {}, "0 0 4 96", {{480, "1:1:0"}}},
    {"3/4 at tick 400", 96, {{400, 3, 4}}, "1 400 3 96",
     {{400, "1:0:0"}, {500, "1:1:4"}, {688, "2:0:0"}, {0, "0:-1:-16"}}},
    {"6/8 counts eighths", 96, {{0, 6, 8}}, "0 0 6 48", {{300, "1:0:12"}, {287, "0:5:47"}}},
    {"measures add up over several signatures", 96, {{768, 3, 4}, {1344, 2, 2}}, "4 1344 2 192",
     {{1344, "4:0:0"}, {1728, "5:0:0"}}},
    // Updates that would leave a zero divisor are skipped whole.
    {"numerator 0", 96, {{400, 0, 4}}, "0 0 4 96", {{400, "1:0:16"}}},
    {"denominator 0", 96, {{400, 3, 0}}, "0 0 4 96", {}},
    {"denominator above 4 x division", 96, {{400, 3, 512}}, "0 0 4 96", {}},
    {"4 x division is 0 in 16 bits", 16384, {{400, 3, 4}}, "0 0 4 96", {}},
    {"ticks per measure is 0 in 16 bits", 256, {{0, 256, 4}}, "0 0 4 96", {}},
    {"a skipped update leaves the next one its old meter", 96, {{400, 0, 4}, {768, 3, 4}}, "2 768 3 96",
     {{768, "2:0:0"}}},
    // 16-bit wraps: 4 x 10000 reads as -25536; 40000 measures as -25536.
    {"ticks per beat wraps", 10000, {{0, 4, 1}}, "0 0 4 -25536", {{1000, "0:0:1000"}, {-25536, "0:1:0"}}},
    {"measure base wraps", 96, {{384 * 40000, 4, 4}}, "-25536 15360000 4 96", {{15360000, "-25536:0:0"}}},
    {"negative numerator", 96, {{0, -3, 4}}, "0 0 -3 96", {{288, "-1:0:0"}, {384, "-1:1:0"}}},
    {"negative division", -1, {{0, 1, 1}}, "0 0 1 -4", {{8, "-2:0:0"}}},
    {"extreme times wrap", 96, {{std::numeric_limits<int32_t>::max(), 1, 4}}, "21845 2147483647 1 96",
     {{std::numeric_limits<int32_t>::min(), "21845:0:1"}}},
};

TEST(Meter, UpdatesAndSplits) {
  for (const meter_case& c : meter_cases) {
    SCOPED_TRACE(c.name);
    meter m;
    // Ticks per beat stay at 96 until an update is accepted.
    m.division = c.division;
    for (const meter_step& s : c.updates) m.update(s.t, s.nn, s.d);
    EXPECT_EQ(state_text(m), c.state);
    for (const split_check& s : c.splits) {
      SCOPED_TRACE(s.t);
      EXPECT_EQ(split_text(m, s.t), s.mbt);
    }
  }
}

TEST(Meter, TimeSignatureLineShowsTheOldMeter) {
  meter m;
  EXPECT_EQ(split_text(m, 400), "1:0:16");
  // The new measure starts at the signature, even 16 ticks into an old one.
  m.update(400, 3, 4);
  EXPECT_EQ(split_text(m, 400), "1:0:0");
}

TEST(Meter, JoinUndoesSplit) {
  const int32_t times[] = {0, 1, -1, 95, 96, 383, 384, 1000, -400, 123456789, -987654321,
                           std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min()};
  // The empty list keeps the initial meter. So does 7/16 at division -1, where -4 / 16 truncates
  // to 0 and the update is skipped.
  const std::vector<meter_step> meters[] = {{}, {{400, 3, 4}}, {{1000, 7, 16}}, {{-5, -3, 2}}, {{0, 5, -4}}};
  for (int16_t div : {96, 480, -1, 10000}) {
    for (const auto& steps : meters) {
      meter mt;
      mt.division = div;
      for (const meter_step& s : steps) mt.update(s.t, s.nn, s.d);
      SCOPED_TRACE(state_text(mt));
      for (int32_t t : times) {
        const measure_time m = mt.split(t);
        EXPECT_EQ(mt.join(m.measure, m.beat, m.tick), t);
      }
    }
  }
}

}  // namespace
