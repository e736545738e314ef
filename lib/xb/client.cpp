#include "ondrelxb/xb/client.hpp"

#include <pugixml.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>

#include "client/zvOndrelXBCore.h"
#include "log/ZvLogFactory.h"
#include "platform/AppKind.h"
#include "platform/Errors.h"
#include "protocol/xbRpc.h"
#include "protocol/xbSocket.h"
#include "qos/xbQosTypes.h"
#include "transport/ZvCommAdapterIndy.h"

namespace xb {

namespace {

using ms = std::chrono::milliseconds;
namespace ox = ondrelxb;

// The library's own logger is shared by the process: this layer keeps it quiet
// unless a sink is set.
std::mutex g_logMutex;
bool g_sinkSet = false;

void QuietLibraryLog() {
  std::lock_guard lock(g_logMutex);
  if (g_sinkSet) return;
  const ox::ILoggingPtr logger = ox::TLogFactory::GetLogger();
  if (ox::IsConsoleProgram()) logger->SetConsoleOutput(false);
}

// Nanoseconds since 1970 as a time point; the epoch when absent or unreadable.
std::chrono::system_clock::time_point FromNanos(const pugi::xml_node& stamp) {
  const long long value = stamp.attribute("nanos").as_llong(0);
  if (value <= 0) return {};
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(value)));
}

Message ToMessage(std::string key, std::string content, std::string qos) {
  Message m;
  m.received = std::chrono::system_clock::now();
  pugi::xml_document doc;
  if (doc.load_buffer(key.data(), key.size())) m.topic = doc.document_element().attribute("oid").as_string();
  if (doc.load_buffer(qos.data(), qos.size())) {
    const pugi::xml_node root = doc.document_element();
    m.sender = root.child("sender").text().as_string();
    m.subscription_id = root.child("subscribe").attribute("id").as_string();
    if (const auto stamp = FromNanos(root.child("rcvTimestamp")); stamp != decltype(stamp){}) m.received = stamp;
  }
  m.key_xml = std::move(key);
  m.content = std::move(content);
  m.qos_xml = std::move(qos);
  return m;
}

std::vector<Message> ToMessages(const ox::IMsgUnitListPtr& units) {
  std::vector<Message> out;
  if (!units) return out;
  units->Lock();
  try {
    out.reserve(static_cast<std::size_t>(units->GetCount()));
    for (int i = 0; i < units->GetCount(); ++i) {
      const ox::IMsgUnitPtr unit = units->Get(i);
      out.push_back(ToMessage(unit->GetKey(), unit->GetContent(), unit->GetQos()));
    }
  } catch (...) {
    units->Unlock();
    throw;
  }
  units->Unlock();
  return out;
}

// Days since 1899-12-30 (UTC) to a time point, to the millisecond.
std::chrono::system_clock::time_point FromDayCount(double days) {
  if (days == 0) return {};
  const auto millis = std::chrono::milliseconds(std::llround((days - 25569.0) * 86400000.0));
  return std::chrono::system_clock::time_point(millis);
}

// Every failure below this layer becomes an xb::error by its type, never by its text.
[[noreturn]] void Rethrow(std::exception_ptr failure, bool dialing) {
  try {
    std::rethrow_exception(failure);
  } catch (const error&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const ox::LoginRefusedError& e) {
    throw error(errc::login_refused, e.what(), e.GetServerCode());
  } catch (const ox::ServerError& e) {
    throw error(errc::server_error, e.what(), e.GetServerCode());
  } catch (const ox::RequestTimeoutError& e) {
    throw error(errc::timeout, e.what());
  } catch (const ox::ConnectionLostError& e) {
    throw error(errc::connection_lost, e.what());
  } catch (const ox::NotConnectedError& e) {
    throw error(errc::not_connected, e.what());
  } catch (const ox::ReaderThreadRequestError& e) {
    // Only reachable through access(): a request from the old API's own event handlers.
    throw error(errc::bad_argument, e.what());
  } catch (const ox::XmlBlasterException& e) {
    throw error(errc::protocol_error, e.what());
  } catch (const ox::SocketError& e) {
    throw error(dialing ? errc::no_server : errc::connection_lost, e.what());
  } catch (const ox::ConnectionClosedError& e) {
    throw error(dialing ? errc::no_server : errc::connection_lost, e.what());
  } catch (const ox::ClosedSocketError& e) {
    throw error(dialing ? errc::no_server : errc::connection_lost, e.what());
  } catch (const std::exception& e) {
    throw error(errc::protocol_error, e.what());
  }
}

error ClosedError() { return error(errc::not_connected, "The client is closed"); }

// From the return QoS text itself: the parsed form keeps the time only to the millisecond.
PublishReceipt ToReceipt(std::string_view topic, std::string qos) {
  PublishReceipt receipt;
  receipt.topic = std::string(topic);
  pugi::xml_document doc;
  if (doc.load_buffer(qos.data(), qos.size())) {
    const pugi::xml_node root = doc.document_element();
    receipt.state = root.child("state").attribute("id").as_string();
    receipt.state_info = root.child("state").attribute("info").as_string();
    receipt.received = FromNanos(root.child("rcvTimestamp"));
  }
  if (receipt.state.empty()) receipt.state = "OK";
  receipt.qos_xml = std::move(qos);
  return receipt;
}

PublishReceipt ToReceipt(std::string_view topic, const ox::IPublishReturnQosPtr& reply) {
  PublishReceipt receipt;
  receipt.topic = std::string(topic);
  if (reply) {
    receipt.state = reply->GetState();
    receipt.state_info = reply->GetStateInfo();
    receipt.received = FromDayCount(reply->GetRcvTimestamp());
  }
  if (receipt.state.empty()) receipt.state = "OK";
  return receipt;
}

// The library counts its waits in int milliseconds: a longer one is as long as it can count.
int WaitMs(ms wait) {
  return static_cast<int>(std::clamp<ms::rep>(wait.count(), 1, std::numeric_limits<int>::max()));
}

void Require(bool condition, const std::string& what) {
  if (!condition) throw error(errc::bad_argument, what);
}

}  // namespace

void set_log_sink(std::function<void(LogLevel, std::string_view)> sink, LogLevel min_level) {
  std::lock_guard lock(g_logMutex);
  const ox::ILoggingPtr logger = ox::TLogFactory::GetLogger();
  if (ox::IsConsoleProgram()) logger->SetConsoleOutput(false);
  g_sinkSet = static_cast<bool>(sink);
  logger->SetLevel(static_cast<ox::TLogLevel>(min_level));
  if (!sink) {
    logger->SetOnLog({});
    return;
  }
  logger->SetOnLog([sink = std::move(sink)](const std::string& message, ox::TLogLevel level) {
    sink(static_cast<LogLevel>(level), message);
  });
}

std::string format_log_line(LogLevel level, std::string_view message) {
  return ox::TLogFactory::GetLogger()->FormatLine(std::string(message), static_cast<ox::TLogLevel>(level));
}

namespace detail {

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
std::exception_ptr Translated(std::exception_ptr failure, const Inbox& inbox) {
  try {
    Rethrow(failure, false);
  } catch (const error& e) {
    if (e.code() == errc::connection_lost && inbox.closed.load()) {
      return std::make_exception_ptr(error(errc::not_connected, std::string("The client was closed: ") + e.text()));
    }
    return std::current_exception();
  } catch (...) {
    return std::current_exception();
  }
}

struct Core : std::enable_shared_from_this<Core> {
  // How an asynchronous request ends: a failure (an xb::error) or the value.
  template <class T>
  using Finish = std::function<void(std::exception_ptr, T)>;

  Options options;
  std::shared_ptr<ox::TxbProtocolHandlerIndy> handler;
  std::shared_ptr<Inbox> inbox = std::make_shared<Inbox>();
  // One request at a time: the protocol handler's time-out is one value for all.
  std::mutex requestMutex;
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
    std::lock_guard lock(requestMutex);
    if (closing.load()) throw ClosedError();
    handler->SetWaitIterations(WaitMs(Timeout(timeout)));
    try {
      return call(*handler);
    } catch (...) {
      Rethrow(std::current_exception(), false);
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
  static ox::IMsgUnitPtr NewUnit(ox::TxbProtocolHandlerIndy& h, std::string_view topic, std::string_view content,
                                 const PublishOptions& o);
  // Send at once; finish runs exactly once, on whatever thread the outcome is known.
  void PublishAsync(std::string_view topic, std::string_view content, const PublishOptions& o,
                    Finish<PublishReceipt> finish);
  void GetAsync(std::string_view topic, ms timeout, Finish<std::vector<Message>> finish);
  std::vector<Message> Get(std::string_view topic, ms timeout, bool xpath = false);
};

void Core::Login() {
  Require(!options.host.empty(), "The host is empty");
  Require(options.port != 0, "The port is 0");
  Require(!options.user.empty(), "The user name is empty");
  Require(options.request_timeout.count() > 0 && options.connect_timeout.count() > 0 &&
              options.logout_timeout.count() > 0,
          "A time-out is not positive");
  if (options.password.empty()) {
    if (const char* fromEnv = std::getenv("XB_PASSWORD")) options.password = fromEnv;
  }
  if (options.session_name.empty()) options.session_name = options.user;
  QuietLibraryLog();

  handler = std::make_shared<ox::TxbProtocolHandlerIndy>();
  if (options.executor) {
    inbox->post = [weak = weak_from_this(), executor = options.executor] {
      executor([weak] {
        if (const std::shared_ptr<Core> core = weak.lock()) core->RunOne();
      });
    };
  }
  // Frames are always read on the reader thread, which only queues them for the dispatcher.
  handler->GetAdapter()->SetDirectDispatch(true);
  handler->SetHost(options.host);
  handler->SetPort(options.port);
  handler->SetConnectTimeout(WaitMs(options.connect_timeout));
  if (options.tls.enabled) {
    auto* tcp = dynamic_cast<ox::TZvCommAdapterIndy*>(handler->GetAdapter().get());
    if (tcp == nullptr) throw error(errc::bad_argument, "TLS needs the TCP transport");
    tcp->SetTls({true, options.tls.ca_file, options.tls.cert_file, options.tls.key_file});
  }
  handler->SetWaitIterations(WaitMs(options.request_timeout));
  handler->SetCloseOnceLoggedOut(true);
  handler->SetOnUpdate([inbox = inbox](const std::string&, const std::string& key, const std::string& content,
                                       const std::string& qos) {
    Inbox::Item item{Inbox::Item::Kind::message, ToMessage(key, content, qos), State::connected, {}, {}};
    inbox->Push(std::move(item));
  });
  handler->SetOnConnectionLost([inbox = inbox](const std::string&) {
    if (inbox->lost.exchange(true)) return;
    inbox->Push({Inbox::Item::Kind::state, {}, State::lost, make_error_code(errc::connection_lost), {}});
  });

  auto qos = std::make_shared<ox::TConnectQos>(options.user, options.password);
  qos->SetSessionName(options.session_name);
  auto callback = std::make_shared<ox::TCallbackAddress>();
  callback->SetAddress("socket://" + options.host + ":" + std::to_string(options.port));
  qos->AddCallbackAddress(callback);
  const ox::ILoggingPtr logger = ox::TLogFactory::GetLogger("xb::Client");
  logger->Debug("Connect with host " + options.host + ":" + std::to_string(options.port) + " as session " +
                options.session_name);
  // The wait for the login's reply ends too: a shut-down socket is a lost connection.
  onStop.emplace(options.stop, [this] {
    if (auto* tcp = dynamic_cast<ox::TZvCommAdapterIndy*>(handler->GetAdapter().get())) tcp->GetClient().Shutdown();
  });
  try {
    if (options.stop.stop_requested()) throw error(errc::connection_lost, "The login was stopped");
    const ox::IConnectReturnQosPtr reply = handler->Connect(qos);
    // A stop during the dial found no socket to shut: it ends the login now.
    if (options.stop.stop_requested()) throw error(errc::connection_lost, "The login was stopped");
    if (reply) sessionId = reply->GetSessionId();
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      logger->Error("Login to " + options.host + ":" + std::to_string(options.port) +
                    " failed: " + ox::RedactLoginSecrets(e.what(), options.password));
    } catch (...) {
    }
    onStop.reset();
    // A failed login leaves the connection open: close it here.
    try {
      handler->GetAdapter()->StopReading();
      handler->GetAdapter()->SocketDisconnect();
    } catch (...) {
    }
    // The socket errors come from the dial; once connected, failures are the request's.
    try {
      Rethrow(failure, true);
    } catch (const error& e) {
      if (e.code() != errc::login_refused) throw;
      throw error(errc::login_refused, ox::RedactLoginSecrets(e.text(), options.password), e.server_code());
    }
  }
}

void Core::Start() {
  if (options.executor) return;
  // The thread keeps the core alive, so that a handler may destroy its own client.
  dispatcher = std::thread([self = shared_from_this()] { self->DispatchLoop(); });
}

void Core::RunOne() {
  const auto here = std::this_thread::get_id();
  std::unique_lock run(runMutex);
  if (ended.load()) return;
  Inbox::Item item;
  {
    std::lock_guard lock(inbox->mutex);
    if (inbox->items.empty()) return;
    item = std::move(inbox->items.front());
    inbox->items.pop_front();
    if (inbox->stopping && item.kind == Inbox::Item::Kind::message) return;
  }
  dispatcherId.store(here);
  Process(item);
  dispatcherId.store({});
}

void Core::Report(std::exception_ptr failure) noexcept {
  Client::ErrorHandler report;
  {
    std::lock_guard lock(handlerMutex);
    report = onError;
  }
  if (!report) return;
  try {
    report(failure);
  } catch (...) {
  }
}

void Core::DispatchLoop() {
  dispatcherId.store(std::this_thread::get_id());
  for (;;) {
    Inbox::Item item;
    {
      std::unique_lock lock(inbox->mutex);
      inbox->cv.wait(lock, [&] { return inbox->stopping || !inbox->items.empty(); });
      if (inbox->items.empty()) {
        inbox->stopped = true;
        break;
      }
      item = std::move(inbox->items.front());
      inbox->items.pop_front();
      // After close only the completions and the closed state still run.
      if (inbox->stopping && item.kind == Inbox::Item::Kind::message) continue;
    }
    Process(item);
  }
  {
    std::lock_guard lock(closeMutex);
    dispatchEnded = true;
  }
  closeCv.notify_all();
}

void Core::Process(Inbox::Item& item) {
  try {
    switch (item.kind) {
      case Inbox::Item::Kind::message:
        Deliver(item.message);
        break;
      case Inbox::Item::Kind::state: {
        Client::StateHandler tell;
        std::uint64_t current = 0;
        {
          std::lock_guard lock(handlerMutex);
          tell = onState;
          current = onStateCount;
        }
        if (told == item.state && (!item.snapshot || toldHandler == current)) break;
        told = item.state;
        toldHandler = current;
        if (tell) tell(item.state, item.why);
        break;
      }
      case Inbox::Item::Kind::call:
        item.call();
        break;
    }
  } catch (...) {
    Report(std::current_exception());
  }
}

void Core::Deliver(const Message& message) {
  std::shared_ptr<Client::MessageHandler> handle;
  {
    std::unique_lock lock(subMutex);
    for (;;) {
      if (const auto it = subs.find(message.subscription_id); it != subs.end()) {
        handle = it->second;
        break;
      }
      // A subscribe's first messages may come before its reply has been handled.
      if (subscribing == 0 || closing.load()) return;
      subCv.wait(lock);
    }
    runningSub = message.subscription_id;
  }
  struct Done {
    Core& core;
    ~Done() {
      {
        std::lock_guard lock(core.subMutex);
        core.runningSub.clear();
      }
      core.subCv.notify_all();
    }
  } done{*this};
  (*handle)(message);
}

std::vector<std::string> Core::Unsubscribe(const std::string& id, bool quietly) {
  {
    std::unique_lock lock(subMutex);
    subs.erase(id);
    // From inside its own handler (or any other on the dispatcher) nothing is left to wait for.
    if (std::this_thread::get_id() != dispatcherId.load()) {
      subCv.wait(lock, [&] { return runningSub != id; });
    }
  }
  // A closed or lost connection has ended the subscription on the server already.
  if (quietly && (closing.load() || inbox->lost.load())) return {};
  return Request(ms(0), [&](ox::TxbProtocolHandlerIndy& h) {
    std::vector<std::string> ids;
    for (const auto& reply : h.UnSubscribe(std::make_shared<ox::TUnSubscribeKey>(id))) {
      if (reply) ids.push_back(reply->GetSubscriptionId());
    }
    return ids;
  });
}

PublishReceipt Core::Publish(std::string_view topic, std::string_view content, const PublishOptions& o) {
  CheckPublish(topic, o);
  return Request(o.timeout.value_or(ms(0)), [&](ox::TxbProtocolHandlerIndy& h) {
    const ox::IMsgUnitPtr unit = NewUnit(h, topic, content, o);
    auto call = std::make_shared<ox::TRpcFunction>();
    call->SetMethodName("publish");
    call->SetSessionId(sessionId);
    call->SetKey(unit->GetKey());
    call->SetQos(unit->GetQos());
    call->SetContent(unit->GetContent());
    const ox::IRpcResultPtr result = h.RequestRaw(call);
    return ToReceipt(topic, result->GetCount() > 0 ? result->GetMsgUnit(0)->GetQos() : std::string());
  });
}

void Core::CheckPublish(std::string_view topic, const PublishOptions& o) {
  Require(!topic.empty(), "The topic is empty");
  Require(o.priority >= 0 && o.priority <= 9, "The priority is outside 0..9");
  Require(!o.life_time || (o.life_time->count() >= 0 && o.life_time->count() <= 0x7fffffff),
          "The life time is outside 0..2^31-1 ms");
}

ox::IMsgUnitPtr Core::NewUnit(ox::TxbProtocolHandlerIndy& h, std::string_view topic, std::string_view content,
                              const PublishOptions& o) {
    try {
      auto key = std::make_shared<ox::TPublishKey>(std::string(topic));
      key->SetContentMime(o.content_mime);
      auto qos = std::make_shared<ox::TPublishQos>();
      qos->SetPersistent(o.persistent);
      qos->SetPriority(o.priority);
      if (o.life_time) qos->SetLifeTime(static_cast<int>(o.life_time->count()));
      for (const std::string& to : o.destinations) qos->AddDestination(std::make_shared<ox::TDestination>(to));
      for (const auto& [name, value] : o.properties) qos->AddClientProperty(name, value);
      const ox::IXmlConverterPtr converter = h.GetXmlConverter();
      return std::make_shared<ox::TMsgUnit>(converter->PublishKeyToXml(key), std::string(content),
                                            converter->PublishQosToXml(qos));
    } catch (const std::exception& e) {
      throw error(errc::bad_argument, e.what());
    }
}

void Core::PublishAsync(std::string_view topic, std::string_view content, const PublishOptions& o,
                        Finish<PublishReceipt> finish) {
  CheckPublish(topic, o);
  std::lock_guard lock(requestMutex);
  if (closing.load()) throw ClosedError();
  handler->SetWaitIterations(WaitMs(Timeout(o.timeout.value_or(ms(0)))));
  const ox::IMsgUnitPtr unit = NewUnit(*handler, topic, content, o);
  // Runs on the reader or timer thread, or here at once: it only hands the outcome on.
  handler->PublishAsync(unit, [finish = std::move(finish), topic = std::string(topic),
                               inbox = inbox](const ox::TAsyncResult<ox::IPublishReturnQosPtr>& result) {
    if (result.Failed()) return finish(Translated(result.GetError(), *inbox), PublishReceipt{});
    finish(nullptr, ToReceipt(topic, result.Get()));
  });
}

void Core::GetAsync(std::string_view topic, ms timeout, Finish<std::vector<Message>> finish) {
  Require(!topic.empty(), "The topic is empty");
  std::lock_guard lock(requestMutex);
  if (closing.load()) throw ClosedError();
  handler->SetWaitIterations(WaitMs(Timeout(timeout)));
  handler->GetAsync(std::make_shared<ox::TGetKey>(std::string(topic), false), std::make_shared<ox::TGetQos>(),
                    [finish = std::move(finish), inbox = inbox](const ox::TAsyncResult<ox::IMsgUnitListPtr>& result) {
                      if (result.Failed()) return finish(Translated(result.GetError(), *inbox), {});
                      std::vector<Message> messages;
                      try {
                        messages = ToMessages(result.Get());
                      } catch (...) {
                        return finish(Translated(std::current_exception(), *inbox), {});
                      }
                      finish(nullptr, std::move(messages));
                    });
}

std::vector<Message> Core::Get(std::string_view topic, ms timeout, bool xpath) {
  Require(!topic.empty(), xpath ? "The XPath expression is empty" : "The topic is empty");
  return Request(timeout, [&](ox::TxbProtocolHandlerIndy& h) {
    return ToMessages(h.Get(std::make_shared<ox::TGetKey>(std::string(topic), xpath),
                            std::make_shared<ox::TGetQos>()));
  });
}

void Core::Close(ms logoutTimeout) noexcept {
  if (closeStarted.exchange(true)) {
    // A handler cannot wait for a close on another thread: that one waits for the handler.
    if (std::this_thread::get_id() == dispatcherId.load()) return;
    // A handler that closed its client may still run: it ends before this close returns.
    {
      std::unique_lock lock(closeMutex);
      closeCv.wait(lock, [this] { return closeDone && (options.executor || dispatchEnded); });
    }
    if (options.executor) {
      std::lock_guard run(runMutex);  // waits for the task that runs it
    }
    return;
  }
  [this, logoutTimeout] {
    closing.store(true);
    inbox->closed.store(true);
    const auto here = std::this_thread::get_id();
    {
      std::lock_guard lock(requestMutex);
      handler->SetOnUpdate({});
      handler->SetOnConnectionLost({});
      try {
        if (handler->GetConnected()) {
          handler->SetWaitIterations(WaitMs(logoutTimeout));
          handler->Disconnect(std::make_shared<ox::TDisconnectQos>());
        } else {
          handler->GetAdapter()->StopReading();
          handler->GetAdapter()->SocketDisconnect();
        }
      } catch (...) {
      }
    }
    // Only now: a stop while the logout waits for its reply ends that wait too.
    onStop.reset();
    {
      // Under the lock: a Deliver between its check of closing and its wait still wakes.
      std::lock_guard lock(subMutex);
    }
    subCv.notify_all();
    {
      std::lock_guard lock(inbox->mutex);
      inbox->items.push_back({Inbox::Item::Kind::state, {}, State::closed, {}, {}});
      inbox->stopping = true;
    }
    inbox->cv.notify_all();
    if (dispatcher.joinable()) dispatcher.get_id() == here ? dispatcher.detach() : dispatcher.join();
    if (options.executor) {
      // Waits for a task running on another thread; from inside one there is nothing to wait for.
      if (dispatcherId.load() != here) {
        std::lock_guard run(runMutex);
        ended.store(true);
      } else {
        ended.store(true);
      }
      std::lock_guard lock(inbox->mutex);
      inbox->stopped = true;
      inbox->items.clear();
    }
  }();
  {
    std::lock_guard lock(closeMutex);
    closeDone = true;
  }
  closeCv.notify_all();
}

}  // namespace detail

// ---- Subscription

Subscription::Subscription(std::weak_ptr<detail::Core> core, std::string id, std::string topic)
    : core_(std::move(core)), id_(std::move(id)), topic_(std::move(topic)) {}

Subscription::Subscription(Subscription&& other) noexcept
    : core_(std::move(other.core_)), id_(std::exchange(other.id_, {})), topic_(std::move(other.topic_)) {}

Subscription& Subscription::operator=(Subscription&& other) noexcept {
  if (this != &other) {
    try {
      unsubscribe();
    } catch (...) {
    }
    core_ = std::move(other.core_);
    id_ = std::exchange(other.id_, {});
    topic_ = std::move(other.topic_);
  }
  return *this;
}

Subscription::~Subscription() {
  try {
    unsubscribe();
  } catch (...) {
  }
}

void Subscription::unsubscribe() {
  if (id_.empty()) return;
  const std::string id = std::exchange(id_, {});
  if (const std::shared_ptr<detail::Core> core = core_.lock()) core->Unsubscribe(id, true);
}

// ---- Client

Client::Client(Options options) : core_(std::make_shared<detail::Core>()) {
  core_->options = std::move(options);
  core_->Login();
  core_->Start();
}

Client::~Client() { close(); }

Client& Client::operator=(Client&& other) noexcept {
  if (this != &other) {
    close();
    core_ = std::move(other.core_);
  }
  return *this;
}

void Client::close() noexcept {
  if (core_) core_->Close(core_->options.logout_timeout);
}

void Client::close(std::chrono::milliseconds logout_timeout) noexcept {
  if (core_) core_->Close(logout_timeout);
}

std::string Client::lost_reason() const {
  if (core_->closing.load()) return {};
  return core_->handler->GetConnectionLostReason();
}

std::vector<Message> Client::get_xpath(std::string_view xpath, std::chrono::milliseconds timeout) {
  return core_->Get(xpath, timeout, true);
}

std::vector<EraseReceipt> Client::erase_receipts(std::string_view topic) {
  Require(!topic.empty(), "The topic is empty");
  return core_->Request(std::chrono::milliseconds(0), [&](ondrelxb::TxbProtocolHandlerIndy& h) {
    const ondrelxb::IMsgUnitListPtr erased = h.Erase(std::make_shared<ondrelxb::TEraseKey>(std::string(topic)),
                                                     std::make_shared<ondrelxb::TEraseQos>());
    std::vector<EraseReceipt> receipts;
    for (const Message& m : ToMessages(erased)) {
      EraseReceipt receipt;
      pugi::xml_document doc;
      if (doc.load_buffer(m.qos_xml.data(), m.qos_xml.size())) {
        receipt.topic = doc.document_element().child("key").attribute("oid").as_string();
      }
      receipt.qos_xml = m.qos_xml;
      receipts.push_back(std::move(receipt));
    }
    return receipts;
  });
}

std::vector<std::string> Client::unsubscribe(std::string_view subscription_id) {
  Require(!subscription_id.empty(), "The subscription id is empty");
  return core_->Unsubscribe(std::string(subscription_id), false);
}

void Client::on_state(StateHandler handler) {
  {
    std::lock_guard lock(core_->handlerMutex);
    core_->onState = handler;
    ++core_->onStateCount;
  }
  if (!handler) return;
  const State now = core_->CurrentState();
  const std::error_code why = now == State::lost ? make_error_code(errc::connection_lost) : std::error_code();
  core_->inbox->Push({detail::Inbox::Item::Kind::state, {}, now, why, {}, true});
}

void Client::on_error(ErrorHandler handler) {
  std::lock_guard lock(core_->handlerMutex);
  core_->onError = std::move(handler);
}

bool Client::connected() const { return core_->Connected(); }

PublishReceipt Client::publish(std::string_view topic, std::string_view content, const PublishOptions& options) {
  return core_->Publish(topic, content, options);
}

std::vector<Message> Client::get(std::string_view topic) { return core_->Get(topic, std::chrono::milliseconds(0)); }

std::vector<Message> Client::get(std::string_view topic, std::chrono::milliseconds timeout) {
  return core_->Get(topic, timeout);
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
  detail::Core& core = *core_;
  {
    std::lock_guard lock(core.subMutex);
    ++core.subscribing;
  }
  std::string id;
  try {
    id = core.Request(std::chrono::milliseconds(0), [&](ondrelxb::TxbProtocolHandlerIndy& h) {
      const ondrelxb::ISubscribeReturnQosPtr reply =
          h.Subscribe(std::make_shared<ondrelxb::TSubscribeKey>(std::string(topic)),
                      std::make_shared<ondrelxb::TSubscribeQos>());
      return reply ? reply->GetSubscriptionId() : std::string();
    });
    if (id.empty()) throw error(errc::protocol_error, "The subscribe reply carries no subscription id");
  } catch (...) {
    {
      std::lock_guard lock(core.subMutex);
      --core.subscribing;
    }
    core.subCv.notify_all();
    throw;
  }
  {
    std::lock_guard lock(core.subMutex);
    core.subs[id] = std::make_shared<MessageHandler>(std::move(handler));
    --core.subscribing;
  }
  core.subCv.notify_all();
  return Subscription(core_, id, std::string(topic));
}

namespace {

// A promise completed by an asynchronous request.
template <class T>
std::pair<std::future<T>, detail::Core::Finish<T>> Promised() {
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
    start(finish);
  } catch (...) {
    std::exception_ptr failure = std::current_exception();
    try {
      Rethrow(failure, false);
    } catch (const error&) {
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
  Begin<PublishReceipt>([&](auto f) { core_->PublishAsync(topic, content, options, std::move(f)); },
                        std::move(finish));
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

std::shared_ptr<ondrelxb::IXmlBlasterAccess> Client::access() const { return core_->handler; }

}  // namespace xb
