#include "diagnose/cause.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

// Every cause has its own name, and the name reads back as that cause:
// report.json's readers (the bench) depend on it.
TEST(CauseNames, ReadBackAsTheirCause) {
  std::set<std::string> names;
  for (int k = 0; k <= static_cast<int>(Cause::cameraFrame); ++k) {
    const Cause cause = static_cast<Cause>(k);
    const std::string name = causeName(cause);
    EXPECT_NE(name, "?") << k;
    EXPECT_TRUE(names.insert(name).second) << name;
    EXPECT_EQ(causeFromName(name), cause) << name;
  }
  EXPECT_FALSE(causeFromName("").has_value());
  EXPECT_FALSE(causeFromName("tag offset").has_value());
  EXPECT_FALSE(causeFromName("?").has_value());
}
