#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "explorer/PublishForm.h"
#include "ondrelxb/xb.hpp"

namespace ondrelxb::explorer {

// One subscription of the explorer: an XPath over the keys, or a topic's oid.
struct Filter {
  std::string text = "//key";
  bool xpath = true;
};

// The explorer's own login. Logging in, subscribing and unsubscribing run on a worker
// thread of its own, so the window never waits for the server; the messages wait in
// an inbox (unbounded: nothing is dropped) until the window takes them.
class ExplorerSession {
 public:
  enum class Phase { idle, connecting, connected, reconnecting, failed };

  ExplorerSession();
  // Logs out, waiting at most the options' logout time-out.
  ~ExplorerSession();
  ExplorerSession(const ExplorerSession&) = delete;
  ExplorerSession& operator=(const ExplorerSession&) = delete;

  // Logs in anew (ending a login before), subscribes the filters and asks the server's
  // topic list. `includeAdmin` keeps the server's own "__" topics.
  void Start(xb::Options options, std::vector<Filter> filters, bool includeAdmin = false);
  void Stop();
  void AddFilter(Filter filter);
  // The filter at that index (in the order they were given) ends.
  void RemoveFilter(std::size_t index);

  Phase GetPhase() const;
  std::string LastError() const;
  // The messages that came since the last call, in arrival order.
  std::vector<xb::Message> Take();
  // The server's topics at the login, once; empty afterwards.
  std::vector<std::string> TakeKnownTopics();
  std::uint64_t Received() const;

  // Publishes; done runs on the client's dispatcher with an empty text or the error's.
  void Publish(const PublishForm& form, std::function<void(std::string error)> done);

 private:
  struct Shared;
  void Post(std::function<void()> task);
  void Run();
  void Subscribe(Filter filter);

  std::shared_ptr<Shared> shared_;
  // Worker-only state.
  std::unique_ptr<xb::Client> client_;
  std::vector<std::pair<Filter, xb::Subscription>> subscriptions_;
  bool includeAdmin_ = false;

  std::mutex tasksMutex_;
  std::condition_variable tasksChanged_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace ondrelxb::explorer
