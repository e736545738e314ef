#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ondrelxb/xb/message.hpp"

namespace ondrelxb::explorer {

using Clock = std::chrono::steady_clock;

// One message kept in a topic's history.
struct Entry {
  xb::Message message;
  std::uint64_t seq = 0;    // arrival order over all topics
  std::size_t bytes = 0;    // what it counts against the memory cap
};

enum class SortBy { name, rate, last };

struct TopicNode {
  std::string name;  // the segment; the whole oid for a flat name
  std::string oid;   // the oid when a topic ends here, else empty
  bool topic = false;
  bool erased = false;
  TopicNode* parent = nullptr;
  // By the separator before the name and the name.
  std::map<std::string, std::unique_ptr<TopicNode>, std::less<>> children;
  // The children that the search lets through, in the sort's order.
  std::vector<TopicNode*> shown;
  bool inView = true;       // listed in parent->shown
  mutable int row = 0;      // its index there, renumbered on demand (RowOf)
  mutable bool rowsStale = false;  // of the children in shown
  // Over the node and everything below it.
  std::uint64_t count = 0;
  double rate = 0;  // messages per second at the last tick
  std::uint64_t countAtTick = 0;
  std::chrono::system_clock::time_point last{};
  Clock::time_point lit{};  // when a message last arrived below
  std::deque<Entry> history;

};

// The node's index in its parent's shown rows.
int RowOf(const TopicNode& node);

// Splits "a.b/c" into {"a", "b", "c"}: both separators cut, empty segments stay.
std::vector<std::string_view> SplitOid(std::string_view oid);

// Topics as a tree built from the messages that arrive, with each topic's history,
// kept under a count per topic and a byte cap over all topics (oldest out first),
// and the search and sort the view shows. Not thread-safe: one thread owns it.
class TopicTree {
 public:
  // Tells a view about rows as they appear; row is the index in parent->shown.
  struct Observer {
    std::function<void(TopicNode* parent, int row)> beforeInsert;
    std::function<void()> afterInsert;
  };

  TopicTree();

  // Files the message under its topic (created as needed) and returns the topic.
  TopicNode& Add(xb::Message message, Clock::time_point now = Clock::now());
  // A topic known without a message yet (the server's topic list).
  TopicNode& Ensure(std::string_view oid);
  // Ends the history of every topic and the tree itself.
  void Clear();

  const TopicNode& Root() const { return *root_; }
  TopicNode& Root() { return *root_; }
  const TopicNode* Find(std::string_view oid) const;
  std::size_t TopicCount() const { return topics_; }

  void SetHistoryLimit(std::size_t perTopic);
  std::size_t HistoryLimit() const { return perTopic_; }
  void SetMemoryCap(std::size_t bytes);
  std::size_t MemoryCap() const { return cap_; }
  std::size_t MemoryUsed() const { return used_; }
  // Bytes held elsewhere that count against the cap too (oldest kept ones out).
  void SetReserved(std::size_t bytes);
  // Messages the cap has pushed out so far.
  std::uint64_t Evicted() const { return evicted_; }
  std::uint64_t MessageCount() const { return root_->count; }

  // Rates over the time since the last tick.
  void Tick(Clock::time_point now = Clock::now());

  // The view's order and filter; both rebuild every node's shown rows. Callers with
  // a view wrap them in a layout change and move its rows by RowOf.
  void SetSort(SortBy by);
  SortBy Sort() const { return sort_; }
  // Case-insensitive part of the oid; a branch stays while something below matches.
  void SetSearch(std::string text);
  const std::string& Search() const { return search_; }
  // Applies the sort again (rates and times change under a live feed).
  void Resort();

  void SetObserver(Observer observer) { observer_ = std::move(observer); }

 private:
  TopicNode& NodeFor(std::string_view oid);
  void Trim(TopicNode& node);
  void EnforceCap();
  void Compact();
  void Show(TopicNode& node);
  void Insert(TopicNode& node);
  bool Matches(const TopicNode& node) const;
  bool Rebuild(TopicNode& node, bool forced);
  void SortShown(TopicNode& node);
  bool Before(const TopicNode* a, const TopicNode* b) const;

  std::unique_ptr<TopicNode> root_;
  std::size_t topics_ = 0;
  std::size_t perTopic_ = 100;
  std::size_t cap_ = std::size_t{256} << 20;
  std::size_t used_ = 0;
  std::size_t reserved_ = 0;
  std::uint64_t evicted_ = 0;
  std::uint64_t seq_ = 0;
  // Every kept message in arrival order; records of messages gone already are skipped.
  struct Record {
    TopicNode* node;
    std::uint64_t seq;
  };
  std::deque<Record> order_;
  std::size_t kept_ = 0;  // live records in order_
  SortBy sort_ = SortBy::name;
  std::string search_;  // lower case
  Clock::time_point lastTick_;
  Observer observer_;
};

// What a message counts against the memory cap.
std::size_t MessageBytes(const xb::Message& message);

}  // namespace ondrelxb::explorer
