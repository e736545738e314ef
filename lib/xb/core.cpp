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
  if (options.tls.enabled) handler->SetTls({true, options.tls.ca_file, options.tls.cert_file, options.tls.key_file});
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
  onStop.emplace(options.stop, [this] { handler->Interrupt(); });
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
    return ReceiptOf(topic, h.RequestRaw(PublishCall(h, topic, content, o)));
  });
}

ox::IRpcFunctionPtr Core::PublishCall(ox::TxbProtocolHandlerIndy& h, std::string_view topic, std::string_view content,
                                      const PublishOptions& o) {
  const ox::IMsgUnitPtr unit = NewUnit(h, topic, content, o);
  auto call = std::make_shared<ox::TRpcFunction>();
  call->SetMethodName("publish");
  call->SetSessionId(sessionId);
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
    // Calls waiting on other threads end now; the replies of asynchronous ones still
    // come before the logout's.
    handler->EndWaitingCalls("the client was closed");
    handler->SetOnUpdate({});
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
