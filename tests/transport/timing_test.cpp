// The round-trip estimate the sending side times its chunk loop with: samples
// in, the next timeout out.
#include <gtest/gtest.h>

#include <vector>

#include "transport/timing.h"

namespace lanferry {
namespace {

constexpr long long MS = 1'000'000;

// A step: a sample (ns), or a timeout (BACKOFF); then the timeout wanted.
constexpr long long BACKOFF = -1;
struct Step {
  long long in;
  long long rto;
};

struct Case {
  const char* name;
  std::vector<Step> steps;
};

TEST(Rto, SamplesBackOffAndBounds) {
  const Case cases[] = {
      {"no sample: the dialogue's pace", {}},
      // The first sample: SRTT = R, RTTVAR = R/2, so 3R.
      {"first sample", {{100 * MS, 300 * MS}}},
      // Then SRTT 7/8, RTTVAR 3/4 with a quarter of the difference.
      {"steady samples narrow the spread",
       {{100 * MS, 300 * MS}, {100 * MS, 250 * MS}, {100 * MS, 212'500'000}}},
      {"a longer one widens it", {{100 * MS, 300 * MS}, {300 * MS, 125 * MS + 4 * 87'500'000}}},
      // Never below the floor, however fast the link, and never less room
      // above the round trip than the margin.
      {"fast link: the floor", {{20'000, RTOFLOOR_NS}, {20'000, RTOFLOOR_NS}}},
      {"the margin", {{40 * MS, 120 * MS}, {40 * MS, 100 * MS}, {40 * MS, 85 * MS}}},
      // Never above the dialogue's pace.
      {"slow link: the cap", {{600 * MS, WAIT_NS}}},
      // Timeouts double the wait up to the cap; the doubling stays until a
      // sample, which sets it from the estimate again.
      {"back-off", {{10 * MS, 30 * MS}, {BACKOFF, 60 * MS}, {BACKOFF, 120 * MS}, {10 * MS, 25 * MS}}},
      {"back-off stops at the cap",
       {{300 * MS, 900 * MS}, {BACKOFF, WAIT_NS}, {BACKOFF, WAIT_NS}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rto r;
    EXPECT_EQ(r.rto, WAIT_NS);
    for (const Step& s : c.steps) {
      if (s.in == BACKOFF)
        rtobackoff(r);
      else
        rtosample(r, s.in);
      EXPECT_EQ(r.rto, s.rto);
    }
  }
}

}  // namespace
}  // namespace lanferry
