#pragma once

#include <mutex>
#include <thread>
#include <vector>

namespace ondrelxb {

// Counts the calls passing into an object, per thread. Closing it turns away new
// calls and waits for those under way on other threads, which finish normally; one
// under way on the closing thread itself (a handler dropping the object's last
// reference) finds it closed on return and touches the object no more.
class TDeliveryGate {
 public:
  // Whom a close waits for.
  enum class TCloseWait {
    // Every call of another thread: the object may go once the close returns.
    OtherThreads,
    // Not the call of a thread whose hand-over the closing (main) thread is running up
    // its stack: that thread waits for the closer, so its call counts as the closer's
    // own. For an object whose last caller out releases it (Empty), not one freed now.
    OtherThreadsNotWaitingHere,
  };

  // False once closed: the call must not go in.
  bool Enter();
  void Leave();

  // Closed by this thread: from inside its own call, the object is gone.
  bool ClosedHere() const;

  // Closes and waits for the calls of other threads. On the main thread their
  // hand-overs keep running meanwhile (and now find the gate closed).
  void CloseAndWait(TCloseWait wait = TCloseWait::OtherThreads);

  // No call of any thread is inside.
  bool Empty() const;

 private:
  bool OthersDone(TCloseWait wait) const;

  mutable std::mutex mutex_;
  bool closed_ = false;
  std::thread::id closer_;
  std::vector<std::thread::id> inside_;
};

}  // namespace ondrelxb
