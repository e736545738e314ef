#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "Args.h"
#include "Console.h"
#include "admin/AdminView.h"
#include "ondrelxb/xb.hpp"

namespace ondrelxb::xbclient {

using Clock = std::chrono::steady_clock;

bool IsServerError(const xb::error& e);
// The error carries text the server wrote (a refused request or login).
bool FromServer(const xb::error& e);
// For the administrative loader: the error is the server refusing the query.
bool IsServerRefusal(const std::exception_ptr& error);

// The one login a command runs on: opened from the command line, left politely (and
// briefly after Ctrl-C), and the waits of the command's own, which Ctrl-C ends.
class Session {
 public:
  Session(const Args& args, const std::string& password);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void Open();
  void LogOut();
  xb::Client& Xb() { return *client_; }

  // The administrative loader's gets over this login; the async one lets the queries
  // of each level of the view go out together.
  AdminGet AdminGetter();
  AdminGetAsync AsyncAdminGetter();

  // Our own wait: until done() holds (asked under the wait lock), the deadline passes or Ctrl-C.
  template <class Done>
  void WaitOwn(Clock::time_point deadline, Done done) {
    std::unique_lock lock(waitMutex_);
    ownWait_.store(true);
    while (!done() && !Interrupted() && Clock::now() < deadline) woken_.wait_until(lock, deadline);
    ownWait_.store(false);
  }
  // Changes what a wait of ours waits for, under the wait lock, and wakes it.
  template <class Change>
  void Notify(Change change) {
    {
      std::lock_guard lock(waitMutex_);
      change();
    }
    woken_.notify_all();
  }
  // Reads what the handlers change, under the wait lock.
  template <class Read>
  auto Locked(Read read) {
    std::lock_guard lock(waitMutex_);
    return read();
  }

 private:
  void OnInterrupt();

  const Args& args_;
  const std::string password_;
  // Used by the events and the interrupt hook, so declared before the client.
  std::mutex waitMutex_;
  std::condition_variable woken_;
  std::atomic<bool> ownWait_{false};
  std::stop_source stop_;
  std::optional<xb::Client> client_;
};

}  // namespace ondrelxb::xbclient
