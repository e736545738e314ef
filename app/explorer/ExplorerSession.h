#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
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
  // Returns at once: the logout runs on the worker, within the options' logout time-out,
  // and a program's exit waits for it.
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
  struct Worker;
  void Post(std::function<void(Worker&)> task);

  std::shared_ptr<Shared> shared_;
  std::shared_ptr<Worker> worker_;  // its thread holds it too, and outlives the session
};

}  // namespace ondrelxb::explorer
