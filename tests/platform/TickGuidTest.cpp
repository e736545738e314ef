/*
 * Checks the form and uniqueness of the strings from NewGuidString, and that GetTickCount32 moves
 * forward in milliseconds.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <regex>
#include <set>
#include <string>
#include <thread>

#include "platform/Guid.h"
#include "platform/TickCount.h"

using namespace ondrelxb;

TEST(Guid, HasBracedUpperCaseVersion4Form) {
  const std::regex form(
      R"(\{[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\})");
  for (int i = 0; i < 200; ++i) {
    const std::string g = NewGuidString();
    // 32 hex digits, 4 hyphens and 2 braces make 38.
    ASSERT_EQ(g.size(), 38u) << g;
    ASSERT_TRUE(std::regex_match(g, form)) << g;
  }
}

TEST(Guid, ThousandsAreAllDistinct) {
  std::set<std::string> seen;
  // The set drops duplicates, so one repeat would leave 4999.
  for (int i = 0; i < 5000; ++i) seen.insert(NewGuidString());
  EXPECT_EQ(seen.size(), 5000u);
}

TEST(TickCount, NeverGoesBackAndAdvancesOverAWait) {
  // Unsigned difference stays right across the 32-bit wrap.
  const std::uint32_t start = GetTickCount32();
  std::uint32_t prev = start;
  for (int i = 0; i < 10000; ++i) {
    const std::uint32_t now = GetTickCount32();
    // From 0xFFFFFFFA to 4 the difference is 10, while one step back gives 4294967295 and fails
    // the bound.
    ASSERT_LT(static_cast<std::uint32_t>(now - prev), 1000u);
    prev = now;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const std::uint32_t elapsed = GetTickCount32() - start;
  EXPECT_GE(elapsed, 20u);
  EXPECT_LT(elapsed, 10000u);
}
