#pragma once

// What the client's units share: the conversions to this layer's types, the queue the
// reader fills for the dispatcher, and the state of one client.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ondrelxb/xb/client.hpp"
#include "protocol/xbSocket.h"

namespace xb::detail {

using ms = std::chrono::milliseconds;
namespace ox = ondrelxb;

// The library's own logger is shared by the process: this layer keeps it quiet unless
// a sink is set.
void QuietLibraryLog();

Message ToMessage(std::string key, std::string content, std::string qos);
std::vector<Message> ToMessages(const ox::IMsgUnitListPtr& units);
// Every failure below this layer becomes an xb::error by its type, never by its text.
[[noreturn]] void Rethrow(std::exception_ptr failure, bool dialing);
error ClosedError();
// From a publish's reply as it came: an unreadable one is an errc::protocol_error.
PublishReceipt ReceiptOf(std::string_view topic, const ox::IRpcResultPtr& reply);
// The topic an erase's return QoS names; empty when it cannot be read.
std::string ErasedTopic(const std::string& qos);
// The library counts its waits in int milliseconds: a longer one is as long as it can count.
int WaitMs(ms wait);
void Require(bool condition, const std::string& what);

// What the reader thread hands to the dispatcher: messages and state changes.
struct Inbox {
  struct Item {
    enum class Kind { message, state, call } kind;
    Message message;
    State state = State::connected;
    std::error_code why;
    std::function<void()> call;
    bool snapshot = false;  // the state as a new on_state handler first hears it
  };

  void Push(Item item) {
    {
      std::lock_guard lock(mutex);
      if (stopped) return;
      items.push_back(std::move(item));
    }
    cv.notify_one();
    if (post) post();
  }

  std::mutex mutex;
  std::condition_variable cv;
  std::deque<Item> items;
  bool stopping = false;  // deliver what is queued but no more messages
  bool stopped = false;   // take nothing more
  std::atomic<bool> lost{false};
  std::atomic<bool> closed{false};  // the logout ends what is still outstanding
  // With a user's executor: hands it one task per item. Set before the first push.
  std::function<void()> post;
};

// The outcome of an asynchronous request as an xb::error; what the logout ended reads
// as a closed client.
std::exception_ptr Translated(std::exception_ptr failure, const Inbox& inbox);

struct Core : std::enable_shared_from_this<Core> {
  // How an asynchronous request ends: a failure (an xb::error) or the value.
  template <class T>
  using Finish = std::function<void(std::exception_ptr, T)>;

  Options options;
  std::shared_ptr<ox::TxbProtocolHandlerIndy> handler;
  std::shared_ptr<Inbox> inbox = std::make_shared<Inbox>();
  std::atomic<bool> closing{false};
  std::atomic<bool> closeStarted{false};
  std::mutex closeMutex;
  std::condition_variable closeCv;
  bool closeDone = false;
  bool dispatchEnded = false;  // the dispatcher thread has left its loop

  std::mutex subMutex;
  std::condition_variable subCv;
  std::map<std::string, std::shared_ptr<Client::MessageHandler>> subs;
  std::string runningSub;  // the subscription whose handler runs now
  int subscribing = 0;     // subscribes waiting for their reply: their first messages may come first

  std::mutex handlerMutex;
  Client::StateHandler onState;
  std::uint64_t onStateCount = 0;  // on_state calls so far
  Client::ErrorHandler onError;

  std::thread dispatcher;
  // The thread running a handler now (the dispatcher's, or the executor's while a task runs).
  std::atomic<std::thread::id> dispatcherId{};
  // With an executor: one task at a time; ended once close() is done with them.
  std::mutex runMutex;
  std::atomic<bool> ended{false};
  // A change queued before a handler was set may reach it after its first call: once is enough.
  std::optional<State> told;
  std::uint64_t toldHandler = 0;  // the on_state call whose handler heard told

  std::string sessionId;
  std::optional<std::stop_callback<std::function<void()>>> onStop;

  ms Timeout(ms given) const { return given.count() > 0 ? given : options.request_timeout; }

  template <class F>
  auto Request(ms timeout, F&& call) {
    if (closing.load()) throw ClosedError();
    // Each call its own time-out: nothing is held while it waits for its reply.
    const ox::TxbProtocolHandlerIndy::TRequestTimeout scope(WaitMs(Timeout(timeout)));
    try {
      return call(*handler);
    } catch (...) {
      std::rethrow_exception(Translated(std::current_exception(), *inbox));
    }
  }

  bool Connected() const { return !closing.load() && !inbox->lost.load() && handler->GetConnected(); }
  State CurrentState() const {
    if (closing.load()) return State::closed;
    return inbox->lost.load() ? State::lost : State::connected;
  }

  void Login();
  void Start();
  void Close(ms logoutTimeout) noexcept;
  void DispatchLoop();
  void Process(Inbox::Item& item);
  void RunOne();
  void Deliver(const Message& message);
  void Report(std::exception_ptr failure) noexcept;
  // Stops the handler of the id; asks the server unless quietly and the connection is gone.
  std::vector<std::string> Unsubscribe(const std::string& id, bool quietly);
  void DispatchCall(std::function<void()> call) {
    Inbox::Item item{Inbox::Item::Kind::call, {}, State::connected, {}, std::move(call)};
    inbox->Push(std::move(item));
  }

  PublishReceipt Publish(std::string_view topic, std::string_view content, const PublishOptions& o);
  static void CheckPublish(std::string_view topic, const PublishOptions& o);
  // The key and QoS texts of the last plain publish (no destinations, no properties).
  struct PublishTexts {
    std::mutex mutex;
    bool hasKey = false;
    std::string topic, mime, key;
    bool hasQos = false;
    bool persistent = false;
    int priority = 5;
    std::optional<ms> lifeTime;
    std::string qos;
  } publishTexts;
  ox::IMsgUnitPtr NewUnit(ox::TxbProtocolHandlerIndy& h, std::string_view topic, std::string_view content,
                                 const PublishOptions& o);
  // The publish request of one message, as both publishes send it.
  ox::IRpcFunctionPtr PublishCall(ox::TxbProtocolHandlerIndy& h, std::string_view topic, std::string_view content,
                                  const PublishOptions& o);
  // Send at once; finish runs exactly once, on whatever thread the outcome is known.
  void PublishAsync(std::string_view topic, std::string_view content, const PublishOptions& o,
                    Finish<PublishReceipt> finish);
  void GetAsync(std::string_view topic, ms timeout, Finish<std::vector<Message>> finish);
  std::vector<Message> Get(std::string_view topic, ms timeout, bool xpath = false);
};

}  // namespace xb::detail
