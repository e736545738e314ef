#pragma once

#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "ondrelxb/xb/error.hpp"
#include "ondrelxb/xb/message.hpp"
#include "ondrelxb/xb/options.hpp"

namespace ondrelxb {
class IXmlBlasterAccess;
}

namespace xb {

enum class State {
  connected,     // logged in
  lost,          // the connection ended without close() and no reconnect follows; the reason comes with it
  closed,        // close() or the destructor logged out
  reconnecting,  // the connection ended; Options::reconnect logs in again (then connected once more)
};

enum class LogLevel { trace, debug, info, warn, error, fatal };

// The library logs nothing by default once a Client exists. A sink receives the
// library's lines at or above min_level, on whatever thread logged them; an empty
// function turns logging off again. Process-wide.
void set_log_sink(std::function<void(LogLevel, std::string_view)> sink, LogLevel min_level = LogLevel::info);
// A log line in the library's own format (local time, level, text), without a line end.
std::string format_log_line(LogLevel level, std::string_view message);

class Client;
namespace detail {
struct Core;
struct SubEntry;
}

// One subscription; the destructor unsubscribes. Movable, not copyable.
// After unsubscribe() (or the destructor) returns the handler is not running and
// will not run again, unless that call is made from inside the handler itself.
class [[nodiscard]] Subscription {
 public:
  Subscription() = default;
  Subscription(Subscription&& other) noexcept;
  Subscription& operator=(Subscription&& other) noexcept;
  ~Subscription();
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;

  // The server's id of the subscription; empty once unsubscribed. A reconnect that
  // had to subscribe again (after a server restart) may change it.
  std::string id() const;
  const std::string& topic() const noexcept { return topic_; }
  // False once unsubscribed, and once the client is closed or its connection lost for good.
  bool active() const;
  // Stops the handler, then tells the server; throws xb::error when the server
  // cannot be told (the handler stays stopped). Does nothing when not active.
  void unsubscribe();

 private:
  friend class Client;
  Subscription(std::weak_ptr<detail::Core> core, std::shared_ptr<detail::SubEntry> entry, std::string topic);
  std::weak_ptr<detail::Core> core_;
  std::shared_ptr<detail::SubEntry> entry_;
  std::string topic_;
};

// One login to one server.
//
// Reconnect (Options::reconnect): after a lost connection the client logs in again,
// told as reconnecting and then connected through on_state; it subscribes again every
// live Subscription unless the server kept the session (Options::resumable). Calls made
// meanwhile wait for the connection up to their own time-out (publishes may go to
// Options::offline_queue instead). Without it, or once closed, a lost connection is final.
//
// Threads: every member may be called from any thread, also from inside a handler.
// A blocking call waits for its reply before the next request is sent; the *_async
// calls send at once and many may wait for their replies together. Every handler
// (subscriptions, on_state, on_error, async callbacks) runs on the client's own
// dispatcher thread (or through Options::executor), one at a time and in arrival
// order, so a handler may publish, get, subscribe or unsubscribe on the same client;
// while a handler runs, later messages wait. The futures of the *_async calls are
// completed on the connection's reader thread (or at once on the calling thread when
// the call fails before sending).
//
// Errors: every failure is an xb::error whose code() is an xb::errc.
class Client {
 public:
  using MessageHandler = std::function<void(const Message&)>;
  using StateHandler = std::function<void(State, std::error_code)>;
  using ErrorHandler = std::function<void(std::exception_ptr)>;
  template <class T>
  using Callback = std::function<void(std::error_code, T)>;
  // As Callback, with the failure itself (an xb::error; null on success) for callers
  // that want its text or server code.
  template <class T>
  using Completion = std::function<void(std::exception_ptr, T)>;

  // Logs in or throws xb::error (no_server, login_refused, timeout, connection_lost, bad_argument).
  explicit Client(Options options);
  // Logs out (waiting at most Options::logout_timeout) and never throws.
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  // A moved-from client may only be destroyed or assigned to.
  Client(Client&&) noexcept = default;
  Client& operator=(Client&& other) noexcept;

  // The handler is called once at once (on the dispatcher) with the current state,
  // then on every change: lost with errc::connection_lost, closed by close().
  void on_state(StateHandler handler);
  // Receives what a handler threw, and the messages no handler claimed when on_message
  // has none (errc::unclaimed, naming the topic); without it such errors are dropped.
  // The client keeps running either way.
  void on_error(ErrorHandler handler);
  // Receives, on the dispatcher, every message that no live subscription claims:
  // point-to-point messages, and those for subscriptions of an earlier login of the
  // session. Such a message is confirmed as any other (see Options::max_queued_messages);
  // one that comes before a handler is set goes to on_error, or is dropped, so give
  // Options::on_message to have those a kept session delivers at the login.
  void on_message(MessageHandler handler);

  // True while logged in and the connection stands.
  bool connected() const;
  // Why the connection ended, in the library's words; empty while it stands or after close().
  std::string lost_reason() const;

  PublishReceipt publish(std::string_view topic, std::string_view content, const PublishOptions& options = {});
  // Every message the server holds for the topic ("__cmd:..." for administrative values).
  std::vector<Message> get(std::string_view topic);
  std::vector<Message> get(std::string_view topic, std::chrono::milliseconds timeout);
  // Every message of the topics whose keys the XPath expression selects.
  std::vector<Message> get_xpath(std::string_view xpath, std::chrono::milliseconds timeout = {});
  // With the options' query kind, history and time-out.
  std::vector<Message> get(std::string_view topic, const GetOptions& options);
  // Erases the topic; returns how many topics the server erased.
  std::size_t erase(std::string_view topic);
  // Erases the topic; one receipt per topic the server erased.
  std::vector<EraseReceipt> erase_receipts(std::string_view topic);
  // The handler runs on the dispatcher for every message of the topic, the ones the
  // server holds already first.
  Subscription subscribe(std::string_view topic, MessageHandler handler);
  // With the options' query kind (an XPath subscribes to every topic it selects, new
  // ones included), stored messages and time-out; a reconnect subscribes again with them.
  Subscription subscribe(std::string_view topic, MessageHandler handler, const SubscribeOptions& options);
  // Ends a subscription by its server id, also one this client did not make (an
  // earlier login of the session, another program's); a Subscription of this client
  // with that id stops its handler. Returns the ids the server ended.
  std::vector<std::string> unsubscribe(std::string_view subscription_id);

  // Sent at once, in call order, without waiting for the reply. A request still
  // outstanding when the client is closed fails with errc::not_connected.
  std::future<PublishReceipt> publish_async(std::string topic, std::string content, PublishOptions options = {});
  // A time-out of zero (or less) here and in get() means Options::request_timeout.
  std::future<std::vector<Message>> get_async(std::string topic, std::chrono::milliseconds timeout = {});
  // The callback runs on the dispatcher with an empty code and the result, or the failure's code.
  // On a closed client these forms throw errc::not_connected: no dispatcher is left to call back.
  void publish_async(std::string topic, std::string content, PublishOptions options, Callback<PublishReceipt> done);
  void get_async(std::string topic, std::chrono::milliseconds timeout, Callback<std::vector<Message>> done);
  void get_async(std::string topic, std::chrono::milliseconds timeout, Completion<std::vector<Message>> done);

  // Logs out now; calls made afterwards throw errc::not_connected. Never throws.
  // Messages already queued for their handlers are still handed to them, for at most
  // the logout's time-out from the call; what is left then is dropped. A message
  // confirmed to the server (see Options::max_queued_messages) but dropped so is lost
  // to this client; one not yet confirmed stays with the server (for a resumable
  // session, to be delivered at the next login). With Options::executor, what its
  // tasks have not yet run when close() returns is dropped the same way.
  void close() noexcept;
  // The same, waiting at most logout_timeout for the logout's reply.
  void close(std::chrono::milliseconds logout_timeout) noexcept;

  // The protocol handler underneath, for what this layer does not offer.
  std::shared_ptr<ondrelxb::IXmlBlasterAccess> access() const;

 private:
  std::shared_ptr<detail::Core> core_;
};

}  // namespace xb
