// The public face: a client, its subscriptions and its futures, over one Core.
#include "ondrelxb/xb/client.hpp"

#include <future>
#include <utility>

#include "qos/xbQosTypes.h"
#include "xb/detail.h"

namespace xb {

using namespace detail;

// ---- Subscription

Subscription::Subscription(std::weak_ptr<detail::Core> core, std::shared_ptr<detail::SubEntry> entry,
                           std::string topic)
    : core_(std::move(core)), entry_(std::move(entry)), topic_(std::move(topic)) {}

Subscription::Subscription(Subscription&& other) noexcept
    : core_(std::move(other.core_)), entry_(std::move(other.entry_)), topic_(std::move(other.topic_)) {}

Subscription& Subscription::operator=(Subscription&& other) noexcept {
  if (this != &other) {
    try {
      unsubscribe();
    } catch (...) {
    }
    core_ = std::move(other.core_);
    entry_ = std::move(other.entry_);
    topic_ = std::move(other.topic_);
  }
  return *this;
}

// Off the dispatcher this waits for a running handler to return, so declare the object after the
// data its handler uses. A failed request to the server is dropped, as a destructor must not
// throw.
Subscription::~Subscription() {
  try {
    unsubscribe();
  } catch (...) {
  }
}

std::string Subscription::id() const { return entry_ ? entry_->Id() : std::string(); }

bool Subscription::active() const {
  if (!entry_ || entry_->Id().empty()) return false;
  const std::shared_ptr<detail::Core> core = core_.lock();
  return core && core->SubscriptionsLive();
}

void Subscription::unsubscribe() {
  const std::shared_ptr<detail::SubEntry> entry = std::exchange(entry_, {});
  if (!entry) return;
  if (const std::shared_ptr<detail::Core> core = core_.lock()) {
    core->Unsubscribe(*entry);
  } else {
    entry->SetId({});
  }
}

// ---- Client

Client::Client(Options options) : core_(std::make_shared<detail::Core>()) {
  // If Login throws, the constructor fails and the core goes with it; Login has closed the
  // connection by then.
  core_->options = std::move(options);
  core_->Login();
  core_->Start();
}

Client::~Client() { close(); }

// Closes the connection held so far, and waits for that, before the other's core replaces it.
Client& Client::operator=(Client&& other) noexcept {
  if (this != &other) {
    close();
    core_ = std::move(other.core_);
  }
  return *this;
}

// A moved-from client has no core, and closing it does nothing. Repeated calls are harmless too:
// Core::Close does its work once.
void Client::close() noexcept {
  if (core_) core_->Close(core_->options.logout_timeout);
}

void Client::close(std::chrono::milliseconds logout_timeout) noexcept {
  if (core_) core_->Close(logout_timeout);
}

// Empty after a close, even when the connection had been lost before it.
std::string Client::lost_reason() const {
  if (core_->closing.load()) return {};
  return core_->handler->GetConnectionLostReason();
}

std::vector<Message> Client::get_xpath(std::string_view xpath, std::chrono::milliseconds timeout) {
  return core_->Get(xpath, GetOptions{.xpath = true, .timeout = timeout});
}

std::vector<Message> Client::get(std::string_view topic, const GetOptions& options) {
  return core_->Get(topic, options);
}

std::vector<EraseReceipt> Client::erase_receipts(std::string_view topic) {
  Require(!topic.empty(), "The topic is empty");
  return core_->Request(std::chrono::milliseconds(0), [&](ondrelxb::TxbProtocolHandlerIndy& h) {
    const ondrelxb::IMsgUnitListPtr erased = h.Erase(std::make_shared<ondrelxb::TEraseKey>(std::string(topic)),
                                                     std::make_shared<ondrelxb::TEraseQos>());
    std::vector<EraseReceipt> receipts;
    for (const Message& m : ToMessages(erased)) {
      EraseReceipt receipt;
      receipt.topic = ErasedTopic(m.qos_xml);
      receipt.qos_xml = m.qos_xml;
      receipts.push_back(std::move(receipt));
    }
    return receipts;
  });
}

// Unlike a Subscription's own unsubscribe, this asks the server even when the connection is lost
// or closed, so the caller gets the failure.
std::vector<std::string> Client::unsubscribe(std::string_view subscription_id) {
  Require(!subscription_id.empty(), "The subscription id is empty");
  return core_->Unsubscribe(std::string(subscription_id), false);
}

void Client::on_state(StateHandler handler) {
  {
    std::lock_guard lock(core_->handlerMutex);
    // Copied rather than moved because the handler is tested again below. The count changes under
    // the same lock, so Process cannot pair the new handler with the old count.
    core_->onState = handler;
    ++core_->onStateCount;
  }
  if (!handler) return;
  const State now = core_->CurrentState();
  const std::error_code why = now == State::lost ? make_error_code(errc::connection_lost) : std::error_code();
  // Queued rather than called here: the handler runs where the other handlers do, in order with
  // state changes already waiting.
  core_->inbox->Push({detail::Inbox::Item::Kind::state, {}, now, why, {}, true});
}

void Client::on_error(ErrorHandler handler) {
  std::lock_guard lock(core_->handlerMutex);
  core_->onError = std::move(handler);
}

void Client::on_message(MessageHandler handler) {
  std::lock_guard lock(core_->handlerMutex);
  core_->onMessage = std::move(handler);
}

bool Client::connected() const { return core_->Connected(); }

PublishReceipt Client::publish(std::string_view topic, std::string_view content, const PublishOptions& options) {
  return core_->Publish(topic, content, options);
}

std::vector<Message> Client::get(std::string_view topic) { return core_->Get(topic, GetOptions{}); }

std::vector<Message> Client::get(std::string_view topic, std::chrono::milliseconds timeout) {
  return core_->Get(topic, GetOptions{.timeout = timeout});
}

std::size_t Client::erase(std::string_view topic) {
  Require(!topic.empty(), "The topic is empty");
  return core_->Request(std::chrono::milliseconds(0), [&](ondrelxb::TxbProtocolHandlerIndy& h) {
    const ondrelxb::IMsgUnitListPtr erased = h.Erase(std::make_shared<ondrelxb::TEraseKey>(std::string(topic)),
                                                     std::make_shared<ondrelxb::TEraseQos>());
    return erased ? static_cast<std::size_t>(erased->GetCount()) : std::size_t{0};
  });
}

Subscription Client::subscribe(std::string_view topic, MessageHandler handler) {
  Require(!topic.empty(), "The topic is empty");
  Require(static_cast<bool>(handler), "The handler is empty");
  return subscribe(topic, std::move(handler), SubscribeOptions{});
}

Subscription Client::subscribe(std::string_view topic, MessageHandler handler, const SubscribeOptions& options) {
  Require(!topic.empty(), options.xpath ? "The XPath expression is empty" : "The topic is empty");
  Require(static_cast<bool>(handler), "The handler is empty");
  return Subscription(core_, core_->Subscribe(std::string(topic), std::move(handler), options), std::string(topic));
}

namespace {

// A promise completed by an asynchronous request.
template <class T>
std::pair<std::future<T>, detail::Core::Finish<T>> Promised() {
  // Shared because std::function needs a copyable closure and a promise can only be moved. A
  // promise takes one outcome, so finish must not run twice.
  auto promise = std::make_shared<std::promise<T>>();
  std::future<T> future = promise->get_future();
  detail::Core::Finish<T> finish = [promise](std::exception_ptr failure, T value) {
    failure ? promise->set_exception(failure) : promise->set_value(std::move(value));
  };
  return {std::move(future), std::move(finish)};
}

// Hands the outcome to the callback on the dispatcher.
template <class T>
detail::Core::Finish<T> OnDispatcher(const std::shared_ptr<detail::Inbox>& inbox, Client::Callback<T> done) {
  // An empty callback discards the outcome. The callback form passes on only the error code,
  // without the text; a failure that is not an xb::error reads as protocol_error.
  return [inbox, done = std::move(done)](std::exception_ptr failure, T value) {
    if (!done) return;
    std::error_code code;
    if (failure) {
      try {
        std::rethrow_exception(failure);
      } catch (const error& e) {
        code = e.code();
      } catch (...) {
        code = make_error_code(errc::protocol_error);
      }
    }
    detail::Inbox::Item item{detail::Inbox::Item::Kind::call, {}, State::connected, {}, {}};
    // The value is moved into the queued call, since this function returns before the callback
    // runs.
    item.call = [done, code, value = std::move(value)]() mutable { done(code, std::move(value)); };
    inbox->Push(std::move(item));
  };
}

// Runs start(finish); a failure before sending completes finish at once. A callback
// form raises a closed client's failure instead: its dispatcher has ended, so the
// callback could never run.
template <class T, class Start>
void Begin(Start&& start, detail::Core::Finish<T> finish, const detail::Core* raiseClosed = nullptr) {
  try {
    // Passes a copy, so that finish is still usable in the catch below when start throws.
    start(finish);
  } catch (...) {
    std::exception_ptr failure = std::current_exception();
    try {
      Rethrow(failure, false);
    } catch (const error&) {
      // Without raiseClosed, as in the future forms, the failure goes into finish even for a
      // closed client, since a future needs no dispatcher.
      if (raiseClosed != nullptr && raiseClosed->closing.load()) throw;
      failure = std::current_exception();
    } catch (...) {
      failure = std::current_exception();
    }
    finish(failure, T{});
  }
}

}  // namespace

std::future<PublishReceipt> Client::publish_async(std::string topic, std::string content, PublishOptions options) {
  auto [future, finish] = Promised<PublishReceipt>();
  // Capturing by reference is fine here, as Begin runs the lambda before it returns.
  Begin<PublishReceipt>([&](auto f) { core_->PublishAsync(topic, content, options, std::move(f)); },
                        std::move(finish));
  // The move is needed: the name comes from a structured binding, which is not moved implicitly on
  // return, and a future cannot be copied.
  return std::move(future);
}

std::future<std::vector<Message>> Client::get_async(std::string topic, std::chrono::milliseconds timeout) {
  auto [future, finish] = Promised<std::vector<Message>>();
  Begin<std::vector<Message>>([&](auto f) { core_->GetAsync(topic, timeout, std::move(f)); }, std::move(finish));
  return std::move(future);
}

void Client::publish_async(std::string topic, std::string content, PublishOptions options,
                           Callback<PublishReceipt> done) {
  Begin<PublishReceipt>([&](auto f) { core_->PublishAsync(topic, content, options, std::move(f)); },
                        OnDispatcher(core_->inbox, std::move(done)), core_.get());
}

void Client::get_async(std::string topic, std::chrono::milliseconds timeout, Callback<std::vector<Message>> done) {
  Begin<std::vector<Message>>([&](auto f) { core_->GetAsync(topic, timeout, std::move(f)); },
                              OnDispatcher(core_->inbox, std::move(done)), core_.get());
}

// Differs from the Callback form in handing over the exception itself, so the receiver can also
// read the text and the server's code.
void Client::get_async(std::string topic, std::chrono::milliseconds timeout, Completion<std::vector<Message>> done) {
  using Messages = std::vector<Message>;
  detail::Core::Finish<Messages> finish = [inbox = core_->inbox, done = std::move(done)](std::exception_ptr failure,
                                                                                        Messages value) {
    if (!done) return;
    detail::Inbox::Item item{detail::Inbox::Item::Kind::call, {}, State::connected, {}, {}};
    item.call = [done, failure, value = std::move(value)]() mutable { done(failure, std::move(value)); };
    inbox->Push(std::move(item));
  };
  Begin<Messages>([&](auto f) { core_->GetAsync(topic, timeout, std::move(f)); }, std::move(finish),
                  core_.get());
}

// Requests made directly on the handler do not take requestMutex, and they raise the library's own
// exception types instead of xb::error.
std::shared_ptr<ondrelxb::IXmlBlasterAccess> Client::access() const { return core_->handler; }

}  // namespace xb
