// One client's life: login, the dispatcher that runs the handlers, the requests, close.
#include <algorithm>
#include <cstdlib>
#include <utility>

#include "client/zvOndrelXBCore.h"
#include "log/ZvLogFactory.h"
#include "platform/Errors.h"
#include "protocol/xbRpc.h"
#include "qos/xbQosTypes.h"
#include "xb/detail.h"

namespace xb::detail {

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

void Core::Login() {
  host = options.host.value_or("");
  if (!options.host) {
    const char* fromEnv = std::getenv("XB_HOST");
    host = fromEnv != nullptr && *fromEnv != '\0' ? fromEnv : "127.0.0.1";
  }
  if (options.port) {
    port = *options.port;
  } else if (const char* fromEnv = std::getenv("XB_PORT"); fromEnv != nullptr && *fromEnv != '\0') {
    char* end = nullptr;
    const long value = std::strtol(fromEnv, &end, 10);
    Require(*end == '\0' && value > 0 && value <= 65535, std::string("XB_PORT is not a port number: ") + fromEnv);
    port = static_cast<std::uint16_t>(value);
  } else {
    port = 7607;
  }
  Require(!host.empty(), "The host is empty");
  Require(port != 0, "The port is 0");
  Require(!options.user.empty(), "The user name is empty");
  Require(options.request_timeout.count() > 0 && options.connect_timeout.count() > 0 &&
              options.logout_timeout.count() > 0,
          "A time-out is not positive");
  if (options.password.empty()) {
    if (const char* fromEnv = std::getenv("XB_PASSWORD")) options.password = fromEnv;
  }
  if (options.session_name.empty()) options.session_name = options.user;
  onMessage = options.on_message;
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
  handler->SetHost(host);
  handler->SetPort(port);
  handler->SetConnectTimeout(WaitMs(options.connect_timeout));
  if (options.tls.enabled) handler->SetTls({true, options.tls.ca_file, options.tls.cert_file, options.tls.key_file});
  handler->SetWaitIterations(WaitMs(options.request_timeout));
  handler->SetCloseOnceLoggedOut(true);
  inbox->maxMessages = std::max<std::size_t>(1, options.max_queued_messages);
  inbox->maxBytes = std::max<std::size_t>(1, options.max_queued_bytes);
  handler->SetOnUpdateHeld([inbox = inbox](const std::string& key, const std::string& content, const std::string& qos,
                                           ox::TxbProtocolHandlerIndy::TUpdateConfirm confirm) {
    inbox->PushMessage(key, content, qos, std::move(confirm));
  });
  handler->SetOnConnectionLost([weak = weak_from_this()](const std::string&) {
    if (const std::shared_ptr<Core> core = weak.lock()) core->ConnectionLost();
  });

  std::string sessionName = options.session_name;
  // A public session id is what lets the server keep the session for the next login.
  if (options.resumable) {
    const std::size_t slash = sessionName.rfind('/');
    const bool numbered = slash != std::string::npos && slash + 1 < sessionName.size() &&
                          sessionName.find_first_not_of("0123456789", slash + 1) == std::string::npos &&
                          sessionName[slash + 1] != '0';
    if (!numbered) sessionName += "/1";
  }
  connectQos = std::make_shared<ox::TConnectQos>(options.user, options.password);
  connectQos->SetSessionName(sessionName);
  auto callback = std::make_shared<ox::TCallbackAddress>();
  callback->SetAddress("socket://" + host + ":" + std::to_string(port));
  if (options.resumable) callback->SetRetries(-1);
  connectQos->AddCallbackAddress(callback);
  // The wait for the login's reply ends too: a shut-down socket is a lost connection.
  onStop.emplace(options.stop, [this] {
    handler->Interrupt();
    connCv.notify_all();
  });
  try {
    Dial("Login");
  } catch (...) {
    onStop.reset();
    throw;
  }
}

namespace {

// Ends a login that outlasts its time-out, dial and reply together: past the deadline
// it shuts the socket, again until the login has ended (a dial under way has none yet).
class LoginWatch {
 public:
  LoginWatch(std::shared_ptr<ox::TxbProtocolHandlerIndy> handler, ms limit)
      : thread_([this, handler = std::move(handler), deadline = std::chrono::steady_clock::now() + limit] {
          std::unique_lock lock(mutex_);
          if (cv_.wait_until(lock, deadline, [this] { return done_; })) return;
          fired_ = true;
          do {
            handler->Interrupt();
          } while (!cv_.wait_for(lock, ms(50), [this] { return done_; }));
        }) {}
  ~LoginWatch() { End(); }
  LoginWatch(const LoginWatch&) = delete;
  LoginWatch& operator=(const LoginWatch&) = delete;

  // True when the deadline passed before the login ended.
  bool End() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
    return fired_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  bool fired_ = false;
  std::thread thread_;
};

}  // namespace

bool Core::Dial(const char* what) {
  const ox::ILoggingPtr logger = ox::TLogFactory::GetLogger("xb::Client");
  logger->Debug("Connect with host " + host + ":" + std::to_string(port) + " as session " +
                connectQos->GetSessionName());
  // A moment past the dial's own limit, so that a dial that times out still reads as one.
  LoginWatch watch(handler, options.connect_timeout + ms(100));
  const auto timedOut = [&] {
    return error(errc::timeout, "The login timed out after " + std::to_string(WaitMs(options.connect_timeout)) +
                                    " msec");
  };
  try {
    if (options.stop.stop_requested()) throw error(errc::connection_lost, "The login was stopped");
    const ox::TxbProtocolHandlerIndy::TRequestTimeout scope(WaitMs(options.connect_timeout));
    const ox::IConnectReturnQosPtr reply = handler->Connect(connectQos);
    // A stop during the dial found no socket to shut: it ends the login now.
    if (options.stop.stop_requested()) throw error(errc::connection_lost, "The login was stopped");
    // Shut at its deadline, a login that got its reply still has no connection to use.
    if (watch.End()) throw timedOut();
    std::lock_guard lock(sessionMutex);
    if (reply) sessionId = reply->GetSessionId();
    return reply && reply->GetReconnected();
  } catch (...) {
    std::exception_ptr failure = std::current_exception();
    if (watch.End() && !options.stop.stop_requested()) failure = std::make_exception_ptr(timedOut());
    try {
      std::rethrow_exception(failure);
    } catch (const ox::XmlBlasterException& e) {
      // Only the server's text can hold the password; a local error is shown whole.
      const bool fromServer = dynamic_cast<const ox::ServerError*>(&e) != nullptr ||
                              dynamic_cast<const ox::LoginRefusedError*>(&e) != nullptr;
      logger->Error(std::string(what) + " to " + host + ":" + std::to_string(port) + " failed: " +
                    (fromServer ? ox::RedactLoginSecrets(e.what(), options.password) : std::string(e.what())));
    } catch (const std::exception& e) {
      logger->Error(std::string(what) + " to " + host + ":" + std::to_string(port) + " failed: " + e.what());
    } catch (...) {
    }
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
    if (!inbox->PopLocked(item)) return;
    if (inbox->PastDrainLocked(item)) return inbox->ReleaseLocked(item);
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

void Core::ReportLater(std::exception_ptr failure) {
  DispatchCall([weak = weak_from_this(), failure] {
    if (const auto core = weak.lock()) core->Report(failure);
  });
}

void Core::DispatchLoop() {
  dispatcherId.store(std::this_thread::get_id());
  for (;;) {
    Inbox::Item item;
    {
      std::unique_lock lock(inbox->mutex);
      if (!inbox->stopping && inbox->items.empty()) {
        inbox->sleeping = true;
        inbox->cv.wait(lock, [&] { return inbox->stopping || !inbox->items.empty(); });
        inbox->sleeping = false;
      }
      if (!inbox->PopLocked(item)) {
        inbox->stopped = true;
        break;
      }
      // After close the queued messages have until the logout's time-out is up.
      if (inbox->PastDrainLocked(item)) {
        inbox->ReleaseLocked(item);
        continue;
      }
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
        Deliver(item);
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

PublishReceipt Core::Publish(std::string_view topic, std::string_view content, const PublishOptions& o) {
  CheckPublish(topic, o);
  if (closing.load()) throw ClosedError();
  const auto report = [weak = weak_from_this()](std::exception_ptr failure, PublishReceipt) {
    if (const auto core = weak.lock(); core && failure) core->ReportLater(failure);
  };
  if (QueueOffline(topic, content, o, report)) {
    PublishReceipt receipt;
    receipt.topic = std::string(topic);
    receipt.state = "QUEUED";
    receipt.state_info = "offline: sent once logged in again";
    return receipt;
  }
  return Request(o.timeout.value_or(ms(0)), [&](ox::TxbProtocolHandlerIndy& h) {
    return ReceiptOf(topic, h.RequestRaw(PublishCall(h, topic, content, o)));
  });
}

ox::IRpcFunctionPtr Core::PublishCall(ox::TxbProtocolHandlerIndy& h, std::string_view topic, std::string_view content,
                                      const PublishOptions& o) {
  const ox::IMsgUnitPtr unit = NewUnit(h, topic, content, o);
  auto call = std::make_shared<ox::TRpcFunction>();
  call->SetMethodName("publish");
  call->SetSessionId(SessionId());
  call->SetKey(unit->GetKey());
  call->SetQos(unit->GetQos());
  call->SetContent(unit->GetContent());
  return call;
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
    // A run of publishes mostly repeats its topic and options: their texts are made once.
    const bool plain = o.destinations.empty() && o.properties.empty();
    std::string keyXml, qosXml;
    if (plain) {
      std::lock_guard lock(publishTexts.mutex);
      const PublishTexts& t = publishTexts;
      if (t.hasKey && t.topic == topic && t.mime == o.content_mime) keyXml = t.key;
      if (t.hasQos && t.persistent == o.persistent && t.priority == o.priority && t.lifeTime == o.life_time) {
        qosXml = t.qos;
      }
    }
    const ox::IXmlConverterPtr converter = h.GetXmlConverter();
    const bool makeKey = keyXml.empty();
    const bool makeQos = qosXml.empty();
    if (makeKey) {
      auto key = std::make_shared<ox::TPublishKey>(std::string(topic));
      key->SetContentMime(o.content_mime);
      keyXml = converter->PublishKeyToXml(key);
    }
    if (makeQos) {
      auto qos = std::make_shared<ox::TPublishQos>();
      qos->SetPersistent(o.persistent);
      qos->SetPriority(o.priority);
      if (o.life_time) qos->SetLifeTime(static_cast<int>(o.life_time->count()));
      for (const std::string& to : o.destinations) qos->AddDestination(std::make_shared<ox::TDestination>(to));
      for (const auto& [name, value] : o.properties) qos->AddClientProperty(name, value);
      qosXml = converter->PublishQosToXml(qos);
    }
    if (plain && (makeKey || makeQos)) {
      std::lock_guard lock(publishTexts.mutex);
      PublishTexts& t = publishTexts;
      if (makeKey) {
        t.topic = topic;
        t.mime = o.content_mime;
        t.key = keyXml;
        t.hasKey = true;
      }
      if (makeQos) {
        t.persistent = o.persistent;
        t.priority = o.priority;
        t.lifeTime = o.life_time;
        t.qos = qosXml;
        t.hasQos = true;
      }
    }
    return std::make_shared<ox::TMsgUnit>(std::move(keyXml), std::string(content), std::move(qosXml));
  } catch (const std::exception& e) {
    throw error(errc::bad_argument, e.what());
  }
}

void Core::PublishAsync(std::string_view topic, std::string_view content, const PublishOptions& o,
                        Finish<PublishReceipt> finish) {
  CheckPublish(topic, o);
  if (closing.load()) throw ClosedError();
  if (QueueOffline(topic, content, o, finish)) return;
  AwaitConnection(Timeout(o.timeout.value_or(ms(0))));
  SendPublish(topic, content, o, std::move(finish));
}

void Core::SendPublish(std::string_view topic, std::string_view content, const PublishOptions& o,
                       Finish<PublishReceipt> finish) {
  if (closing.load()) throw ClosedError();
  const ox::TxbProtocolHandlerIndy::TRequestTimeout scope(WaitMs(Timeout(o.timeout.value_or(ms(0)))));
  // Runs on the reader or timer thread, or here at once: it only hands the outcome on.
  // The reply is read as the blocking publish reads it, its state and text included.
  handler->RequestRawAsync(PublishCall(*handler, topic, content, o),
                           [finish = std::move(finish), topic = std::string(topic),
                            inbox = inbox](const ox::TAsyncResult<ox::IRpcResultPtr>& result) {
                             if (result.Failed()) return finish(Translated(result.GetError(), *inbox), {});
                             PublishReceipt receipt;
                             try {
                               receipt = ReceiptOf(topic, result.Get());
                             } catch (...) {
                               return finish(std::current_exception(), {});
                             }
                             finish(nullptr, std::move(receipt));
                           });
}

void Core::GetAsync(std::string_view topic, ms timeout, Finish<std::vector<Message>> finish) {
  Require(!topic.empty(), "The topic is empty");
  if (closing.load()) throw ClosedError();
  AwaitConnection(Timeout(timeout));
  const ox::TxbProtocolHandlerIndy::TRequestTimeout scope(WaitMs(Timeout(timeout)));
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

std::vector<Message> Core::Get(std::string_view topic, const GetOptions& o) {
  Require(!topic.empty(), o.xpath ? "The XPath expression is empty" : "The topic is empty");
  return Request(o.timeout.value_or(ms(0)), [&](ox::TxbProtocolHandlerIndy& h) {
    auto qos = std::make_shared<ox::TGetQos>();
    qos->SetHistoryNumEntries(o.history > 0 ? o.history : -1);
    return ToMessages(h.Get(std::make_shared<ox::TGetKey>(std::string(topic), o.xpath), qos));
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
    const auto drainUntil = Inbox::Clock::now() + logoutTimeout;
    closing.store(true);
    {
      std::lock_guard lock(inbox->mutex);
      inbox->drainUntil = drainUntil;
      inbox->closed.store(true);
    }
    inbox->room.notify_all();
    const auto here = std::this_thread::get_id();
    EndReconnect();
    // Calls waiting on other threads end now; the replies of asynchronous ones still
    // come before the logout's.
    handler->EndWaitingCalls("the client was closed");
    handler->SetOnUpdateHeld({});
    handler->SetOnConnectionLost({});
    try {
      if (handler->GetConnected()) {
        const ox::TxbProtocolHandlerIndy::TRequestTimeout scope(WaitMs(logoutTimeout));
        handler->Disconnect(std::make_shared<ox::TDisconnectQos>());
      } else {
        handler->GetAdapter()->StopReading();
        handler->GetAdapter()->SocketDisconnect();
      }
    } catch (...) {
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
      // What waited for a subscribe goes on first, then the closed state.
      Inbox::Item flush{Inbox::Item::Kind::call, {}, State::connected, {}, [this] { FlushParked(); }};
      inbox->items.push_back(std::move(flush));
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

}  // namespace xb::detail
