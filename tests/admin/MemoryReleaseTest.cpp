#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "admin/MemoryRelease.h"

namespace ondrelxb {
namespace {

TEST(MemoryRelease, DropsRunInOrderAwayFromTheCallerAndTheWaitEndsAfterThem) {
  const std::thread::id caller = std::this_thread::get_id();
  std::vector<int> order;
  std::atomic<bool> elsewhere{true};
  auto big = std::make_shared<std::vector<char>>(64 << 20, 'x');
  std::weak_ptr<std::vector<char>> watch = big;
  for (int i = 0; i < 3; ++i) {
    ReleaseInBackground([&order, &elsewhere, caller, i] {
      if (std::this_thread::get_id() == caller) elsewhere = false;
      order.push_back(i);
    });
  }
  ReleaseInBackground([held = std::move(big)]() mutable { held.reset(); });
  ReleaseInBackground({});  // nothing to drop: the memory only
  WaitForReleases();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_TRUE(elsewhere);
  EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace ondrelxb
