// The pending table against a plain list of pairs: the same answers, whatever the mix
// of operations, ids and wrap-arounds of its ring.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "protocol/xbPendingTable.h"
#include "protocol/xbSocket.h"

namespace ondrelxb {
namespace {

using TPair = TPendingTable::TPair;

// The reference: an ordered list, looked up from the front.
struct ModelTable {
  std::vector<TPair> pairs;

  auto FirstWith(const std::string& id) {
    return std::find_if(pairs.begin(), pairs.end(), [&](const TPair& p) { return p.first == id; });
  }
  bool Append(const std::string& id, const TResponseListenerPtr& listener) {
    const bool duplicate = FirstWith(id) != pairs.end();
    pairs.emplace_back(id, listener);
    return duplicate;
  }
  TResponseListenerPtr Take(const std::string& id) {
    const auto it = FirstWith(id);
    if (it == pairs.end()) return nullptr;
    TResponseListenerPtr listener = it->second;
    pairs.erase(it);
    return listener;
  }
};

// Ids that differ as text only ("007" is not "7"), ones beyond 64 bits, ones no count
// makes; beside them the test adds ids that rise and repeat.
const std::vector<std::string> kIds = {"7", "8", "07", "007", "9", "10", "abc", "0", "18446744073709551615",
                                       "99999999999999999999", "11", "12"};

TEST(PendingTable, AgreesWithAPlainListOverAMixOfOperations) {
  TPendingTable table;
  ModelTable model;
  std::uint32_t seed = 12345;
  const auto next = [&seed](std::uint32_t bound) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % bound;
  };
  std::uint64_t rising = 1000;
  for (int step = 0; step < 20000; ++step) {
    // A new highest id, the highest again, or one of the others.
    const std::uint32_t pick = next(4);
    const std::string id = pick == 0 ? std::to_string(++rising) : pick == 1 ? std::to_string(rising) : kIds[next(kIds.size())];
    auto listener = std::make_shared<TResponseListener>();
    switch (next(6)) {
      case 0:
      case 1:
        if (table.Size() < 100) {
          ASSERT_EQ(table.Append(id, listener), model.Append(id, listener)) << "step " << step << " id " << id;
        }
        break;
      case 2:
        ASSERT_EQ(table.Take(id), model.Take(id)) << "step " << step;
        break;
      case 3: {
        // Exactly this listener: the newest pair with the id, when there is one.
        const auto it = std::find_if(model.pairs.rbegin(), model.pairs.rend(), [&](const TPair& p) { return p.first == id; });
        const TResponseListener* which = it == model.pairs.rend() ? listener.get() : it->second.get();
        const bool dropped = table.Drop(id, which);
        ASSERT_EQ(dropped, it != model.pairs.rend()) << "step " << step;
        if (dropped) model.pairs.erase(std::next(it).base());
        break;
      }
      case 4: {
        TPair front;
        const bool took = table.TakeFront(front);
        ASSERT_EQ(took, !model.pairs.empty());
        if (took) {
          ASSERT_EQ(front, model.pairs.front());
          model.pairs.erase(model.pairs.begin());
        }
        break;
      }
      default: {
        // Every pair whose id starts with a '1' leaves, in order.
        const auto keep = [&](const TResponseListener& l) {
          const auto it = std::find_if(model.pairs.begin(), model.pairs.end(), [&](const TPair& p) { return p.second.get() == &l; });
          return it->first[0] != '1';
        };
        std::vector<TPair> taken, expected;
        for (const TPair& p : model.pairs) {
          if (!keep(*p.second)) expected.push_back(p);
        }
        table.TakeUnless(keep, taken);
        ASSERT_EQ(taken, expected) << "step " << step;
        std::erase_if(model.pairs, [&](const TPair& p) { return p.first[0] == '1'; });
        break;
      }
    }
    ASSERT_EQ(table.Size(), model.pairs.size()) << "step " << step;
    for (const std::string& known : kIds) {
      const auto it = model.FirstWith(known);
      ASSERT_EQ(table.Find(known), it == model.pairs.end() ? nullptr : it->second) << "step " << step << " id " << known;
    }
  }
}

}  // namespace
}  // namespace ondrelxb
