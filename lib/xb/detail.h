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
#include "qos/xbQosTypes.h"

namespace xb::detail {

using ms = std::chrono::milliseconds;
namespace ox = ondrelxb;

// The library's own logger is shared by the process: this layer keeps it quiet unless
// a sink is set.
void QuietLibraryLog();

Message ToMessage(std::string key, std::string content, std::string qos);
// The fields a message's key and QoS texts tell; received stays unless the QoS says.
void ReadFacts(Message& m);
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
  using Clock = std::chrono::steady_clock;
  struct Item {
    enum class Kind { message, state, call } kind;
    Message message;
    State state = State::connected;
    std::error_code why;
    std::function<void()> call;
    bool snapshot = false;  // the state as a new on_state handler first hears it
    // A message's confirmation to the server while it is still to be given: once its
    // handler has returned.
    std::function<void()> confirm = {};
    std::size_t bytes = 0;  // a message's share of the queue's bound
    bool counted = false;   // still counted in the bound: queued, or waiting for a subscribe
    bool unread = false;    // only the texts are there: the dispatcher reads them, not the reader
  };

  // States and calls: few, and never held back.
  void Push(Item item) {
    {
      std::lock_guard lock(mutex);
      if (stopped) return;
      items.push_back(std::move(item));
      if (!sleeping) {
        if (post) post();
        return;
      }
    }
    cv.notify_one();
    if (post) post();
  }
  // A message from the reader thread: confirmed at once when the queue has room for it
  // (an empty queue always has), else once handled. A peer that sends on without
  // waiting for confirmations is not read while twice the bound waits.
  void PushMessage(std::string key, std::string content, std::string qos, std::function<void()> confirm);
  // Takes the front item, under the mutex; false when there is none. A message stays
  // counted in the bound until Release: one that waits for its subscribe still counts.
  bool PopLocked(Item& item);
  void Release(Item& item);
  void ReleaseLocked(Item& item);
  // A message taken after close() once the logout's time-out is up: dropped, unhandled.
  bool PastDrainLocked(const Item& item) const {
    return closed.load() && item.kind == Item::Kind::message && Clock::now() >= drainUntil;
  }

  std::mutex mutex;
  std::condition_variable cv;
  bool sleeping = false;  // the dispatcher waits on cv: only then does a push wake it
  std::condition_variable room;  // the reader waits here for the queue to shrink
  std::deque<Item> items;
  std::size_t maxMessages = 10000;
  std::size_t maxBytes = 64u << 20;
  std::size_t messages = 0;  // messages in items, and their bytes
  std::size_t bytes = 0;
  bool stopping = false;  // closing: the dispatcher ends once the queue is empty
  Clock::time_point drainUntil{};  // set with closed: messages go to their handlers until then
  bool stopped = false;  // take nothing more
  std::atomic<bool> lost{false};    // lost for good: no reconnect follows
  std::atomic<bool> closed{false};  // the logout ends what is still outstanding
  // With a user's executor: hands it one task per item. Set before the first push.
  std::function<void()> post;
};

// One Subscription's handler and its server id, which a reconnect may change.
struct SubEntry {
  std::string topic;
  SubscribeOptions options;
  std::shared_ptr<Client::MessageHandler> handler;

  std::string Id() const {
    std::lock_guard lock(mutex);
    return id;
  }
  void SetId(std::string value) {
    std::lock_guard lock(mutex);
    id = std::move(value);
  }

 private:
  mutable std::mutex mutex;
  std::string id;  // empty once ended
};

// The outcome of an asynchronous request as an xb::error; what the logout ended reads
// as a closed client.
std::exception_ptr Translated(std::exception_ptr failure, const Inbox& inbox);

struct Core : std::enable_shared_from_this<Core> {
  // How an asynchronous request ends: a failure (an xb::error) or the value.
  template <class T>
  using Finish = std::function<void(std::exception_ptr, T)>;

  Options options;
  std::string host;  // resolved from the options and the environment
  std::uint16_t port = 0;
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
  std::map<std::string, std::shared_ptr<SubEntry>> subs;  // by server id
  const SubEntry* runningSub = nullptr;  // the subscription whose handler runs now
  int subscribing = 0;  // subscribes waiting for their reply: their first messages may come first
  // Messages no subscription claimed while a subscribe waited, in arrival order; they
  // wait here (holding back no other handler) until the subscribes have ended.
  std::deque<Inbox::Item> parked;

  std::mutex handlerMutex;
  Client::StateHandler onState;
  std::uint64_t onStateCount = 0;  // on_state calls so far
  Client::ErrorHandler onError;
  Client::MessageHandler onMessage;

  // Reconnecting: the thread that logs in again, and the calls waiting for it.
  std::atomic<bool> reconnecting{false};
  std::mutex connMutex;
  std::condition_variable connCv;  // a reconnect ended, or close began
  std::thread reconnector;
  struct Offline {
    std::string topic, content;
    PublishOptions options;
    std::function<void(std::exception_ptr, PublishReceipt)> finish;
  };
  std::deque<Offline> offline;  // under connMutex
  // Subscriptions ended while a resumable session reconnects: the server may have kept
  // them, so the next login that finds the session kept ends them there. Under connMutex.
  std::vector<std::string> toUnsubscribe;
  std::atomic<std::thread::id> reconnectorId{};
  // Subscriptions to make again on the next login, the server having lost them; under subMutex.
  std::vector<std::shared_ptr<SubEntry>> toResubscribe;
  // The connect QoS of every login, made once.
  std::shared_ptr<ox::TConnectQos> connectQos;

  std::thread dispatcher;
  // The thread running a handler now (the dispatcher's, or the executor's while a task runs).
  std::atomic<std::thread::id> dispatcherId{};
  // With an executor: one task at a time; ended once close() is done with them.
  std::mutex runMutex;
  std::atomic<bool> ended{false};
  // A change queued before a handler was set may reach it after its first call: once is enough.
  std::optional<State> told;
  std::uint64_t toldHandler = 0;  // the on_state call whose handler heard told

  mutable std::mutex sessionMutex;
  std::string sessionId;  // under sessionMutex: a reconnect changes it
  std::string SessionId() const {
    std::lock_guard lock(sessionMutex);
    return sessionId;
  }
  std::optional<std::stop_callback<std::function<void()>>> onStop;

  ms Timeout(ms given) const { return given.count() > 0 ? given : options.request_timeout; }

  template <class F>
  auto Request(ms timeout, F&& call) {
    if (closing.load()) throw ClosedError();
    AwaitConnection(Timeout(timeout));
    // Each call its own time-out: nothing is held while it waits for its reply.
    const ox::TxbProtocolHandlerIndy::TRequestTimeout scope(WaitMs(Timeout(timeout)));
    try {
      return call(*handler);
    } catch (...) {
      std::rethrow_exception(Translated(std::current_exception(), *inbox));
    }
  }

  bool Connected() const {
    return !closing.load() && !inbox->lost.load() && !reconnecting.load() && handler->GetConnected();
  }
  State CurrentState() const {
    if (closing.load()) return State::closed;
    if (reconnecting.load()) return State::reconnecting;
    return inbox->lost.load() ? State::lost : State::connected;
  }

  void Login();
  // One login with the kept connect QoS; true when the server kept the session.
  bool Dial(const char* what);
  void Start();
  void Close(ms logoutTimeout) noexcept;
  void DispatchLoop();
  void Process(Inbox::Item& item);
  void RunOne();
  // Runs a subscription's handler, which an unsubscribe on another thread waits for.
  void RunHandler(const std::shared_ptr<SubEntry>& entry, const Message& message);
  // A message for its subscription's handler, else on_message or on_error; then confirmed.
  void Deliver(Inbox::Item& item);
  // Delivers the parked messages whose subscribe has ended.
  void FlushParked();
  // A subscribe has ended, with its id registered or failed.
  void EndSubscribing();
  void Unclaimed(const Message& message);
  // On the dispatcher: hands the failure to on_error.
  void Report(std::exception_ptr failure) noexcept;
  // From any other thread: the dispatcher reports it, in turn with the other handlers.
  void ReportLater(std::exception_ptr failure);
  // The subscribe request; a reply that comes after the time-out ends that subscription at once.
  std::string SubscribeOnce(const std::string& topic, const SubscribeOptions& o);
  std::shared_ptr<SubEntry> Subscribe(const std::string& topic, Client::MessageHandler handler,
                                      const SubscribeOptions& o);
  // Stops the handler of the id; asks the server unless quietly and the connection is gone.
  std::vector<std::string> Unsubscribe(const std::string& id, bool quietly);
  void Unsubscribe(SubEntry& entry);
  bool SubscriptionsLive() const { return !closing.load() && !inbox->lost.load(); }

  // The reader thread found the connection gone: lost for good, or reconnecting.
  void ConnectionLost();
  void ReconnectLoop();
  // Stops a reconnect under way (close() has begun) and fails what waits offline.
  void EndReconnect();
  void Resubscribe();
  void SendOffline();
  void SendUnsubscribes();
  // Waits while reconnecting, at most wait; throws when the connection is not back.
  void AwaitConnection(ms wait);
  // A publish made while reconnecting that the offline queue takes; false when it does not.
  bool QueueOffline(std::string_view topic, std::string_view content, const PublishOptions& o,
                    std::function<void(std::exception_ptr, PublishReceipt)> finish);
  void DispatchCall(std::function<void()> call) {
    Inbox::Item item{Inbox::Item::Kind::call, {}, State::connected, {}, std::move(call)};
    inbox->Push(std::move(item));
  }

  PublishReceipt Publish(std::string_view topic, std::string_view content, const PublishOptions& o);
  // The publish request sent at once, whatever the state.
  void SendPublish(std::string_view topic, std::string_view content, const PublishOptions& o,
                   Finish<PublishReceipt> finish);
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
  std::vector<Message> Get(std::string_view topic, const GetOptions& o);
};

}  // namespace xb::detail
