// One unit for the handler, its pending table and its dispatch: they share the table's lock
// and the lost-connection state, which must change together.
#include "protocol/xbSocket.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <stdexcept>
#include <thread>
#include <vector>

#include "log/ZvLogFactory.h"
#include "platform/DeliveryGate.h"
#include "platform/Errors.h"
#include "platform/EventHost.h"
#include "platform/LoopingThread.h"
#include "platform/TickCount.h"
#include "protocol/xbRpc.h"
#include "qos/ZvXmlConverter.h"
#include "qos/xbQosTypes.h"
#include "transport/ZvCommAdapterIndy.h"

namespace ondrelxb {

namespace {

constexpr int kLocalErrorNumber = 1;
const char* const kSource = "xbSocket";
const char* const kConfirmQos = "<qos><state id='OK'/></qos>";
constexpr std::size_t kHoldAfter = 16;  // unanswered requests after which a new one is held
const char* const kLoggedOut = "the connection was closed by a logout";

// What kind of error result Execute made itself, so that the operations raise by kind.
enum class TLocalError : std::uint8_t { other, timedOut, connectionLost, readerThread };

class TLocalErrorResult final : public TRpcResult {
 public:
  TLocalErrorResult(TLocalError kind, const std::string& text) : kind_(kind) { SetError(kLocalErrorNumber, text); }
  TLocalError Kind() const noexcept { return kind_; }

 private:
  TLocalError kind_;
};

IRpcResultPtr ErrorResult(const std::string& text, TLocalError kind = TLocalError::other) {
  return std::make_shared<TLocalErrorResult>(kind, text);
}

const TLocalErrorResult* LocalError(const IRpcResultPtr& result) {
  return dynamic_cast<const TLocalErrorResult*>(result.get());
}

IRpcResultPtr LostResult(const std::string& method, const std::string& reason) {
  return ErrorResult("The " + method + " request ended without reply: the connection was lost (" + reason + ")",
                     TLocalError::connectionLost);
}

// The handlers (and their connection) whose frames this thread is delivering, innermost last.
thread_local std::vector<std::pair<const void*, std::uint64_t>> t_dispatching;

class DispatchMark {
 public:
  DispatchMark(const void* handler, std::uint64_t connection) { t_dispatching.emplace_back(handler, connection); }
  ~DispatchMark() { t_dispatching.pop_back(); }
  DispatchMark(const DispatchMark&) = delete;
  DispatchMark& operator=(const DispatchMark&) = delete;
};

std::string ErrorMessage(const IRpcResult& result) {
  return "Error: (" + std::to_string(result.GetErrorCode()) + ") " + result.GetErrorText();
}

std::string FrameKind(std::string_view frame) {
  if (frame.size() < 3) return {};
  switch (frame[2]) {
    case 'R': return "RETURN";
    case 'I': return "INVOKE";
    case 'E': return "EXCEPTION";
    default: return {};
  }
}

// The marker a pending request gets when its connection ends; Execute turns it into LostResult.
IRpcResultPtr LostMarker(const std::string& requestId, const std::string& reason) {
  auto marker = std::make_shared<TLocalErrorResult>(TLocalError::connectionLost, reason);
  marker->SetRequestId(requestId);
  return marker;
}

// Execute's result for a request expecting a reply, or raises the error it stands for.
IRpcResultPtr CheckedResult(const std::string& method, const IRpcResultPtr& result) {
  if (!result) {
    // Execute gives up without a result only when the socket is closed on this side.
    throw ConnectionLostError("Error: (" + std::to_string(kLocalErrorNumber) + ") The " + method +
                              " request got no reply: the connection is closed");
  }
  if (const TLocalErrorResult* local = LocalError(result)) {
    switch (local->Kind()) {
      case TLocalError::timedOut: throw RequestTimeoutError(ErrorMessage(*result));
      case TLocalError::connectionLost: throw ConnectionLostError(ErrorMessage(*result));
      case TLocalError::readerThread: throw ReaderThreadRequestError(ErrorMessage(*result));
      case TLocalError::other: throw XmlBlasterException(ErrorMessage(*result));
    }
  }
  // An exception reply is a failure whatever its unit count, even when that count,
  // its error number, is 0.
  const std::string flags = result->GetFlags();
  if (flags.size() > 2 && flags[2] == 'E') {
    std::string message = ErrorMessage(*result);
    if (result->GetErrorText().empty()) message += "The server refused the " + method + " request without a reason";
    // An exception unit carries the server's error code as its QoS text.
    const int units = result->GetCount();
    std::string serverCode = units > 0 ? result->GetMsgUnit(units - 1)->GetQos() : std::string();
    if (method == "connect") throw LoginRefusedError(message, std::move(serverCode));
    throw ServerError(message, std::move(serverCode));
  }
  if (result->HasError()) throw XmlBlasterException(ErrorMessage(*result));
  return result;
}

}  // namespace

// The time-outs of the asynchronous requests of one handler. Deadlines mostly come in
// order and replies mostly too, so the queue stays about as long as the window.
class TRequestDeadlines final : public TLoopingThread {
 public:
  using Clock = TEventHost::Clock;
  struct TEntry {
    Clock::time_point deadline;
    std::string requestId;
    std::string method;
    int limitMs = 0;
    TResponseListenerPtr listener;
  };
  // Called on this thread, without its lock, with the requests whose time is up.
  using TExpire = std::function<void(std::vector<TEntry>& due)>;

  explicit TRequestDeadlines(TExpire expire) : expire_(std::move(expire)) {}
  ~TRequestDeadlines() override {
    Halt();
    TerminateAndWait();
  }
  TRequestDeadlines(const TRequestDeadlines&) = delete;
  TRequestDeadlines& operator=(const TRequestDeadlines&) = delete;

  void Add(TEntry entry) {
    bool sooner = false;
    {
      std::lock_guard lock(mutex_);
      if (halted_) return;
      while (!queue_.empty() && !queue_.front().listener->GetWaiting()) queue_.pop_front();
      sooner = sleeping_ && entry.deadline < wakeAt_;
      queue_.push_back(std::move(entry));
    }
    if (sooner) wake_.notify_one();
  }

  // No expiry call starts after this.
  void Halt() {
    {
      std::lock_guard lock(mutex_);
      halted_ = true;
      queue_.clear();
    }
    Terminate();
    wake_.notify_all();
  }

 protected:
  void Step() override {
    std::vector<TEntry> due;
    {
      std::unique_lock lock(mutex_);
      if (halted_) return;
      const auto now = Clock::now();
      auto next = now + std::chrono::hours(1);
      for (auto it = queue_.begin(); it != queue_.end();) {
        if (!it->listener->GetWaiting()) {
          it = queue_.erase(it);
        } else if (it->deadline <= now) {
          due.push_back(std::move(*it));
          it = queue_.erase(it);
        } else {
          next = std::min(next, it->deadline);
          ++it;
        }
      }
      if (due.empty()) {
        wakeAt_ = next;
        sleeping_ = true;
        wake_.wait_until(lock, next);
        sleeping_ = false;
        return;
      }
    }
    expire_(due);
  }

 private:
  TExpire expire_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<TEntry> queue_;
  // When the sleeping thread wakes by itself; an Add with a sooner deadline wakes it.
  Clock::time_point wakeAt_;
  bool sleeping_ = false;
  bool halted_ = false;
};

void TResponseListener::SetResult(const std::string& /*requestId*/, IRpcResultPtr result) {
  TResultEvent onResult;
  IRpcResultPtr stored;
  {
    std::lock_guard lock(mutex_);
    result_ = std::move(result);
    stored = result_;
    onResult.swap(onResult_);
    waiting_.store(false);
  }
  // Nobody waits for a request with a completion: that completion wakes its own waiters.
  if (!onResult) {
    TEventHost::WakeWaiters();
    return;
  }
  onResult(stored);
}

void TResponseListener::SetOnResult(TResultEvent onResult) {
  std::lock_guard lock(mutex_);
  onResult_ = std::move(onResult);
}

bool TResponseListener::GetWaiting() const { return waiting_.load(); }

IRpcResultPtr TResponseListener::GetResult() const {
  std::lock_guard lock(mutex_);
  return result_;
}

TxbProtocolHandlerIndy::TxbProtocolHandlerIndy()
    : TxbProtocolHandlerIndy(std::make_shared<TZvCommAdapterIndy>()) {}

TxbProtocolHandlerIndy::TxbProtocolHandlerIndy(ISocketCommAdapterPtr adapter)
    : logger_(TLogFactory::GetLogger("TxbProtocolHandlerIndy")),
      adapter_(std::move(adapter)),
      converter_(std::make_shared<TXmlConverter>()),
      gate_(std::make_shared<TDeliveryGate>()) {
  adapter_->SetOnRead([this, gate = gate_](ISocketCommAdapter& sender, const std::string& data) {
    if (!gate->Enter()) return;
    try {
      OnMessage(sender, data);
    } catch (...) {
      gate->Leave();
      throw;
    }
    gate->Leave();
  });
  adapter_->SetOnReaderFrame([this, gate = gate_](const std::string& data) {
    if (!gate->Enter()) return false;
    bool answered = false;
    try {
      answered = AnswerPingOnReader(data);
    } catch (...) {
      gate->Leave();
      throw;
    }
    gate->Leave();
    return answered;
  });
  adapter_->SetOnReaderEnd([this, gate = gate_](ISocketCommAdapter&, const std::string& reason) {
    if (!gate->Enter()) return;
    try {
      ConnectionEnded(reason.empty() ? std::string("the connection ended") : reason);
    } catch (...) {
      gate->Leave();
      throw;
    }
    gate->Leave();
  });
}

TxbProtocolHandlerIndy::~TxbProtocolHandlerIndy() {
  // No frame may reach a handler that is going away, nor find its adapter gone: first
  // let the frames under way finish, with every member still in place.
  gate_->CloseAndWait();
  std::shared_ptr<TRequestDeadlines> deadlines;
  {
    std::lock_guard lock(deadlinesMutex_);
    deadlines = deadlines_;
  }
  if (deadlines) {
    deadlines->Halt();
    // Not waited for on its own thread (a completion there dropped this handler) nor
    // where it waits for this thread: it finishes alone and touches this object no more.
    deadlines->TerminateAndRelease();
  }
  EndPending("the protocol handler was destroyed", true);
  if (!adapter_) return;
  adapter_->SetOnRead({});
  adapter_->SetOnReaderEnd({});
  // Released last; when this was the only reference, its destructor ends the reader.
  adapter_.reset();
}

IRpcResultPtr TxbProtocolHandlerIndy::ParseMessage(std::string_view frame) { return ParseFrame(frame); }

std::uint32_t TxbProtocolHandlerIndy::RequestTick() const { return GetTickCount32(); }

std::string TxbProtocolHandlerIndy::NewRequestId() const {
  const std::uint64_t tick = RequestTick();
  std::lock_guard lock(tableMutex_);
  lastRequestId_ = std::max<std::uint64_t>(tick, lastRequestId_ + 1);
  return std::to_string(lastRequestId_);
}

IRpcFunctionPtr TxbProtocolHandlerIndy::NewConfirmation(const std::string& methodName) {
  auto call = std::make_shared<TRpcFunction>();
  call->SetMethodName(methodName);
  call->SetQos(kConfirmQos);
  return call;
}

IRpcResultPtr TxbProtocolHandlerIndy::Execute(const IRpcFunctionPtr& call, const std::string& requestId,
                                              bool expectReply) {
  // Held for the whole call: an event handler run by the wait may drop the last
  // reference to this handler or replace its owner's.
  const std::shared_ptr<TxbProtocolHandlerIndy> self = weak_from_this().lock();
  const ISocketCommAdapterPtr adapter = adapter_;
  const std::string method = call->GetMethodName();
  const bool trace = logger_->IsEnabled(llTrace);
  std::string reqId;
  char messageType;
  if (method == "update" || method == "ping") {
    reqId = requestId;
    messageType = 'R';
    if (trace) logger_->Trace("EXECUTE: Reply to " + method + " \"" + reqId + "\" ");
  } else {
    reqId = NewRequestId();
    messageType = 'I';
    if (trace) logger_->Trace("EXECUTE: Invoke \"" + method + "\" ");
  }
  const std::string frame = BuildFrame(*call, reqId, messageType);

  // Registered before sending, so that an immediate reply finds it.
  TResponseListenerPtr listener;
  if (expectReply) {
    if (DispatchingHere()) {
      const std::string text =
          "The " + method + " request was refused: a request cannot wait for its reply on the reader thread";
      logger_->Error("EXECUTE: " + text);
      return ErrorResult(text, TLocalError::readerThread);
    }
    listener = std::make_shared<TResponseListener>();
    std::string lostReason;
    if (!RegisterUnlessLost(reqId, listener, lostReason)) return LostResult(method, lostReason);
  }

  const int limit = GetWaitIterations();
  try {
    if (!adapter) throw ClosedSocketError("No transport adapter");
    adapter->Send(frame);
    if (!expectReply) return nullptr;
    WaitForReply(*listener, limit);
  } catch (const ClosedSocketError& e) {
    logger_->Trace("EXECUTE: EIdClosedSocket");
    if (method != "disconnect") logger_->Error(std::string("EXECUTE: ") + e.what());
    if (listener) DropEntry(reqId, listener.get());
    return nullptr;
  } catch (...) {
    if (listener) DropEntry(reqId, listener.get());
    throw;
  }

  if (listener->GetWaiting()) {
    logger_->Warn("EXECUTE: WAIT LOOP TIMED OUT AFTER " + std::to_string(limit) + " msec, ReqId: " + reqId + " ");
    DropEntry(reqId, listener.get());
    if (method != "disconnect") {
      return ErrorResult("The " + method + " request timed out after " + std::to_string(limit) + " msec",
                         TLocalError::timedOut);
    }
    logger_->Warn("no response for disconnect");
    return std::make_shared<TRpcResult>();
  }
  IRpcResultPtr result = listener->GetResult();
  if (!result) return ErrorResult("Request complete but no Result received");
  if (const TLocalErrorResult* local = LocalError(result); local && local->Kind() == TLocalError::connectionLost) {
    return LostResult(method, local->GetErrorText());
  }
  if (result->GetRequestId() != reqId) {
    return ErrorResult("Request ID mismatch " + reqId + " " + result->GetRequestId());
  }
  return result;
}

void TxbProtocolHandlerIndy::WaitForReply(const TResponseListener& listener, int limitMs) {
  using Clock = TEventHost::Clock;
  const auto pump = [this] {
    try {
      TEventHost::ProcessEvents();
    } catch (const ClosedSocketError&) {
      throw;
    } catch (const std::exception& e) {
      logger_->Error(std::string("EXECUTE: WAIT LOOP ") + e.what());
    } catch (...) {
      logger_->Error("EXECUTE: WAIT LOOP unknown error");
    }
  };
  const auto replied = [&listener] { return !listener.GetWaiting(); };

  // A deadline rather than a count of 1 ms passes: under load a pass lasts far longer.
  // Each pass pumps the events once; the pause between passes ends at once when the
  // reply is stored or a call is handed to this thread.
  const auto deadline = Clock::now() + std::chrono::milliseconds(limitMs);
  while (listener.GetWaiting()) {
    const auto now = Clock::now();
    if (now >= deadline) return;
    pump();
    if (!listener.GetWaiting()) return;
    TEventHost::WaitUntil(std::min(deadline, Clock::now() + std::chrono::milliseconds(1)), replied);
  }
}

bool TxbProtocolHandlerIndy::RegisterUnlessLost(const std::string& requestId, const TResponseListenerPtr& listener,
                                                std::string& lostReason) {
  // Under the lock that ConnectionEnded takes: either it finds this entry or this finds the flag.
  bool duplicate = false;
  {
    std::lock_guard lock(tableMutex_);
    if (lost_ || loggedOut_) {
      lostReason = lost_ ? lostReason_ : std::string(kLoggedOut);
      return false;
    }
    duplicate = AppendEntry(requestId, listener);
  }
  if (duplicate) logger_->Warn("Added ResponseListener requestId=" + requestId + " but there was already one");
  return true;
}

bool TxbProtocolHandlerIndy::AppendEntry(const std::string& requestId, const TResponseListenerPtr& listener) {
  const bool duplicate = std::any_of(pending_.begin(), pending_.end(),
                                     [&requestId](const auto& entry) { return entry.first == requestId; });
  pending_.emplace_back(requestId, listener);
  pendingCount_.store(pending_.size());
  return duplicate;
}

bool TxbProtocolHandlerIndy::DispatchingHere() const {
  const std::pair<const void*, std::uint64_t> current(this, connection_.load());
  return std::find(t_dispatching.begin(), t_dispatching.end(), current) != t_dispatching.end();
}

void TxbProtocolHandlerIndy::ConnectionEnded(const std::string& reason) {
  {
    std::lock_guard lock(tableMutex_);
    if (lost_) return;
    lost_ = true;
    lostReason_ = reason;
  }
  connected_.store(false);
  // The end of a logout's connection is what was asked for.
  const bool asked = disconnecting_.load();
  if (!asked) logger_->Warn("Connection lost: " + reason);
  if (!EndPending(reason, false)) return;
  if (asked) return;
  // Last: the application may drop the last reference to this handler.
  // Not through the virtual getter: a destructor may have begun on the main thread and
  // waits for this delivery to leave; the object is not to be dispatched on meanwhile.
  if (const TConnectionLostEvent event = TxbProtocolHandlerIndy::GetOnConnectionLost()) {
    try {
      event(reason);
    } catch (const std::exception& e) {
      logger_->Error(std::string("OnConnectionLost: ") + e.what());
    } catch (...) {
      logger_->Error("OnConnectionLost: unknown error");
    }
  }
}

bool TxbProtocolHandlerIndy::EndPending(const std::string& reason, bool atDestruction) {
  const std::shared_ptr<TDeliveryGate> gate = gate_;
  for (;;) {
    std::pair<std::string, TResponseListenerPtr> entry;
    {
      std::lock_guard lock(tableMutex_);
      if (pending_.empty()) return true;
      entry = std::move(pending_.front());
      pending_.erase(pending_.begin());
      pendingCount_.store(pending_.size());
    }
    WakeRoomWaiters();
    entry.second->SetResult(entry.first, LostMarker(entry.first, reason));
    if (!atDestruction && gate->ClosedHere()) return false;
  }
}

void TxbProtocolHandlerIndy::AddResponseListener(const std::string& requestId,
                                                 const TResponseListenerPtr& listener) {
  if (requestId.empty()) throw AssertionError("AddResponseListener() with requestId=''", kSource);
  bool duplicate = false;
  {
    std::lock_guard lock(tableMutex_);
    duplicate = AppendEntry(requestId, listener);
  }
  if (duplicate) logger_->Warn("Added ResponseListener requestId=" + requestId + " but there was already one");
}

TResponseListenerPtr TxbProtocolHandlerIndy::FindResponseListener(const std::string& requestId) const {
  std::lock_guard lock(tableMutex_);
  for (const auto& entry : pending_) {
    if (entry.first == requestId) return entry.second;
  }
  return nullptr;
}

void TxbProtocolHandlerIndy::RemoveResponseListener(const std::string& requestId) {
  if (requestId.empty()) throw AssertionError("RemoveResponseListener() with requestId=''", kSource);
  if (!TakeResponseListener(requestId)) {
    logger_->Fatal("RemoveResponseListener entry requestId=" + requestId + " not found");
  }
}

TResponseListenerPtr TxbProtocolHandlerIndy::TakeResponseListener(const std::string& requestId) {
  std::unique_lock lock(tableMutex_);
  for (auto it = pending_.begin(); it != pending_.end(); ++it) {
    if (it->first == requestId) {
      TResponseListenerPtr listener = std::move(it->second);
      pending_.erase(it);
      pendingCount_.store(pending_.size());
      lock.unlock();
      WakeRoomWaiters();
      return listener;
    }
  }
  return nullptr;
}

bool TxbProtocolHandlerIndy::DropEntry(const std::string& requestId, const TResponseListener* listener) {
  {
    std::lock_guard lock(tableMutex_);
    const auto it = std::find_if(pending_.begin(), pending_.end(), [&](const auto& entry) {
      return entry.first == requestId && entry.second.get() == listener;
    });
    if (it == pending_.end()) return false;
    pending_.erase(it);
    pendingCount_.store(pending_.size());
  }
  TEventHost::WakeWaiters();  // a request waiting for room
  return true;
}

void TxbProtocolHandlerIndy::OnMessage(ISocketCommAdapter& /*sender*/, const std::string& data) {
  // Held here: an event handler may destroy this object, and the gate says so.
  const std::shared_ptr<TDeliveryGate> gate = gate_;
  const DispatchMark mark(this, connection_.load());
  const IRpcResultPtr frame = ParseMessage(data);
  const std::string kind = FrameKind(data);
  const std::string method = frame->GetMethodName();
  if (logger_->IsEnabled(llTrace)) logger_->Trace("ONMESSAGE: Received \"" + method + "\" " + kind);

  if (kind != "INVOKE") {
    if (logger_->IsEnabled(llDebug)) logger_->Debug("ONMESSAGE: Handle \"" + method + "\" " + kind);
    const std::string reqId = frame->GetRequestId();
    // Find and remove in one step, so that a request timing out meanwhile, or a second
    // request with the same id, cannot lose its entry to this reply.
    const TResponseListenerPtr listener = TakeResponseListener(reqId);
    if (!listener) {
      logger_->Error("ONMESSAGE: NO LISTENER FOUND");
    } else if (kind == "RETURN" || kind == "EXCEPTION") {
      listener->SetResult(reqId, frame);
    }
    return;
  }
  if (method == "update") {
    HandleUpdate(frame, *gate);
  } else if (method == "ping") {
    HandlePing(frame, *gate);
  }
}

void TxbProtocolHandlerIndy::ExecuteReply(const IRpcFunctionPtr& reply, const IRpcResultPtr& incoming) {
  Execute(reply, incoming->GetRequestId(), false);
}

// ---- IXmlBlasterAccess

bool TxbProtocolHandlerIndy::GetConnected() const { return connected_.load(); }

IConnectReturnQosPtr TxbProtocolHandlerIndy::GetConnectReturnQos() const {
  std::lock_guard lock(stateMutex_);
  return connectReturnQos_;
}

void TxbProtocolHandlerIndy::SetHost(const std::string& host) {
  std::lock_guard lock(stateMutex_);
  host_ = host;
}

void TxbProtocolHandlerIndy::SetPort(int port) { port_.store(port); }

std::string TxbProtocolHandlerIndy::GetHost() const {
  std::lock_guard lock(stateMutex_);
  return host_;
}

int TxbProtocolHandlerIndy::GetPort() const { return port_.load(); }

TPingEvent TxbProtocolHandlerIndy::GetOnPing() const {
  std::lock_guard lock(stateMutex_);
  return onPing_;
}

TUpdateEvent TxbProtocolHandlerIndy::GetOnUpdate() const {
  std::lock_guard lock(stateMutex_);
  return onUpdate_;
}

void TxbProtocolHandlerIndy::SetOnPing(TPingEvent event) {
  std::lock_guard lock(stateMutex_);
  onPing_ = std::move(event);
}

void TxbProtocolHandlerIndy::SetOnUpdate(TUpdateEvent event) {
  std::lock_guard lock(stateMutex_);
  onUpdate_ = std::move(event);
}

TConnectionLostEvent TxbProtocolHandlerIndy::GetOnConnectionLost() const {
  std::lock_guard lock(stateMutex_);
  return onConnectionLost_;
}

void TxbProtocolHandlerIndy::SetOnConnectionLost(TConnectionLostEvent event) {
  std::lock_guard lock(stateMutex_);
  onConnectionLost_ = std::move(event);
}

std::string TxbProtocolHandlerIndy::GetConnectionLostReason() const {
  std::lock_guard lock(tableMutex_);
  return lost_ ? lostReason_ : std::string();
}

std::string TxbProtocolHandlerIndy::SessionId() const {
  std::lock_guard lock(stateMutex_);
  return connectReturnQos_ ? connectReturnQos_->GetSessionId() : std::string();
}

IRpcResultPtr TxbProtocolHandlerIndy::Request(const IRpcFunctionPtr& call) {
  return CheckedResult(call->GetMethodName(), Execute(call, std::string(), true));
}

IRpcFunctionPtr TxbProtocolHandlerIndy::NewCall(const std::string& method, const std::string& key,
                                                const std::string& qos) const {
  auto call = std::make_shared<TRpcFunction>();
  call->SetMethodName(method);
  call->SetSessionId(SessionId());
  call->SetKey(key);
  call->SetQos(qos);
  return call;
}

IRpcResultPtr TxbProtocolHandlerIndy::Request(const std::string& method, const std::string& key,
                                              const std::string& qos) {
  return Request(NewCall(method, key, qos));
}

IConnectReturnQosPtr TxbProtocolHandlerIndy::Connect(const IConnectQosPtr& qos) {
  const std::shared_ptr<TxbProtocolHandlerIndy> self = weak_from_this().lock();
  const ISocketCommAdapterPtr adapter = adapter_;
  connected_.store(false);
  disconnecting_.store(false);
  adapter->SetHost(GetHost());
  adapter->SetPort(GetPort());
  if (auto* tcp = dynamic_cast<TZvCommAdapterIndy*>(adapter.get())) tcp->SetConnectTimeout(GetConnectTimeout());
  adapter->Connect();
  {
    // The earlier reader has ended for good (Connect waits for it); the new one not begun.
    std::lock_guard lock(tableMutex_);
    lost_ = false;
    lostReason_.clear();
    loggedOut_ = false;
  }
  connection_.fetch_add(1);
  pingsAnswered_.store(0);
  adapter->StartReading();
  auto call = std::make_shared<TRpcFunction>();
  call->SetMethodName("connect");
  call->SetQos(converter_->ConnectQosToXml(qos));
  const IRpcResultPtr result = Request(call);
  IConnectReturnQosPtr returnQos = converter_->XmlToConnectReturnQos(result->GetMsgUnit(0)->GetQos());
  {
    std::lock_guard lock(stateMutex_);
    connectReturnQos_ = returnQos;
  }
  connected_.store(true);
  return returnQos;
}

void TxbProtocolHandlerIndy::Disconnect(const IDisconnectQosPtr& qos) {
  const std::shared_ptr<TxbProtocolHandlerIndy> self = weak_from_this().lock();
  const ISocketCommAdapterPtr adapter = adapter_;
  connected_.store(false);
  disconnecting_.store(true);
  auto call = std::make_shared<TRpcFunction>();
  call->SetMethodName("disconnect");
  call->SetSessionId(SessionId());
  call->SetQos(converter_->DisconnectQosToXml(qos));
  // From an event handler its reply could not be read: send the logout without waiting.
  const bool wait = !DispatchingHere();
  std::exception_ptr failure;
  bool confirmed = false;
  try {
    // Neither an error reply nor a time-out stops the logout; a time-out yields a reply without id.
    const IRpcResultPtr reply = Execute(call, std::string(), wait);
    confirmed = reply && !reply->GetRequestId().empty() && !reply->HasError() && !LocalError(reply);
  } catch (...) {
    failure = std::current_exception();
  }
  logger_->Trace("StopReading / SocketDisconnect");
  adapter->StopReading();
  if (confirmed && closeOnceLoggedOut_.load()) {
    adapter->SocketDisconnectAtOnce();
  } else {
    adapter->SocketDisconnect();
  }
  {
    std::lock_guard lock(tableMutex_);
    loggedOut_ = true;
  }
  // Their replies can no longer come.
  EndPending(kLoggedOut, false);
  if (failure) std::rethrow_exception(failure);
}

namespace {
IMsgUnitListPtr UnitsOf(const IRpcResult& result) {
  auto list = std::make_shared<TMsgUnitList>();
  for (int i = 0; i < result.GetCount(); ++i) list->Add(result.Get(i));
  return list;
}
}  // namespace

IMsgUnitListPtr TxbProtocolHandlerIndy::Get(const IGetKeyPtr& key, const IGetQosPtr& qos) {
  const std::shared_ptr<TxbProtocolHandlerIndy> self = weak_from_this().lock();
  return UnitsOf(*Request("get", converter_->GetKeyToXml(key), converter_->GetQosToXml(qos)));
}

IMsgUnitListPtr TxbProtocolHandlerIndy::Erase(const IEraseKeyPtr& key, const IEraseQosPtr& qos) {
  const std::shared_ptr<TxbProtocolHandlerIndy> self = weak_from_this().lock();
  return UnitsOf(*Request("erase", converter_->EraseKeyToXml(key), converter_->EraseQosToXml(qos)));
}

IPublishReturnQosPtr TxbProtocolHandlerIndy::Publish(const IMsgUnitPtr& msgUnit) {
  const std::shared_ptr<TxbProtocolHandlerIndy> self = weak_from_this().lock();
  auto call = std::make_shared<TRpcFunction>();
  call->SetMethodName("publish");
  call->SetSessionId(SessionId());
  call->SetKey(msgUnit->GetKey());
  call->SetQos(msgUnit->GetQos());
  call->SetContent(msgUnit->GetContent());
  if (logger_->IsEnabled(llTrace)) logger_->Trace("PUBLISH: " + call->GetContent());
  const IRpcResultPtr result = Request(call);
  return converter_->XmlToPublishReturnQos(result->GetMsgUnit(0)->GetQos());
}

void TxbProtocolHandlerIndy::PublishOneway(const IMsgUnitListPtr& msgUnits) {
  const std::shared_ptr<TxbProtocolHandlerIndy> self = weak_from_this().lock();
  auto call = std::make_shared<TRpcFunction>();
  call->SetMethodName("publish");
  call->SetSessionId(SessionId());
  call->SetMsgUnits(msgUnits);
  if (logger_->IsEnabled(llTrace)) {
    logger_->Trace("PublishOneway: " + std::to_string(msgUnits->GetCount()) + " messages");
  }
  if (const std::string lost = GetConnectionLostReason(); !lost.empty()) {
    throw ConnectionLostError(ErrorMessage(*LostResult("publish", lost)));
  }
  Execute(call, std::string(), false);
}

ISubscribeReturnQosPtr TxbProtocolHandlerIndy::Subscribe(const ISubscribeKeyPtr& key, const ISubscribeQosPtr& qos) {
  const std::shared_ptr<TxbProtocolHandlerIndy> self = weak_from_this().lock();
  const IRpcResultPtr result = Request("subscribe", converter_->SubscribeKeyToXml(key), converter_->SubscribeQosToXml(qos));
  return converter_->XmlToSubscribeReturnQos(result->GetMsgUnit(0)->GetQos());
}

TUnSubscribeReturnQosList TxbProtocolHandlerIndy::UnSubscribe(const IUnSubscribeKeyPtr& key) {
  const std::shared_ptr<TxbProtocolHandlerIndy> self = weak_from_this().lock();
  const IRpcResultPtr result = Request("unSubscribe", converter_->UnSubscribeKeyToXml(key), "<qos/>");
  TUnSubscribeReturnQosList list;
  for (int i = 0; i < result->GetCount(); ++i) {
    list.push_back(converter_->XmlToUnSubscribeReturnQos(result->GetMsgUnit(i)->GetQos()));
  }
  return list;
}

// ---- asynchronous requests

TRequestDeadlines& TxbProtocolHandlerIndy::Deadlines() {
  std::lock_guard lock(deadlinesMutex_);
  if (deadlines_) return *deadlines_;
  const std::weak_ptr<ISocketCommAdapter> weakAdapter = adapter_;
  deadlines_ = std::make_shared<TRequestDeadlines>(
      [this, gate = gate_, weakAdapter](std::vector<TRequestDeadlines::TEntry>& due) {
        const auto expire = [this, &gate, &due] {
          if (!gate->Enter()) return;
          for (const auto& entry : due) {
            ExpireRequest(entry.requestId, entry.method, entry.limitMs, entry.listener);
            if (gate->ClosedHere()) break;  // a completion destroyed this handler
          }
          gate->Leave();
        };
        const ISocketCommAdapterPtr adapter = weakAdapter.lock();
        const bool direct = !adapter || adapter->GetDirectDispatch();
        try {
          if (direct) {
            expire();
          } else {
            TEventHost::HandOver(expire);
          }
        } catch (...) {
          // completions are guarded; nothing else here raises on purpose
        }
      });
  deadlines_->Start();
  return *deadlines_;
}

void TxbProtocolHandlerIndy::ExpireRequest(const std::string& requestId, const std::string& method, int limitMs,
                                           const TResponseListenerPtr& listener) {
  // No write here: one stuck behind a full socket would hold back every later time-out.
  // Held frames leave with the reader's next wait for data.
  if (!DropEntry(requestId, listener.get())) return;  // its reply or its end came first
  logger_->Warn("EXECUTE: WAIT LOOP TIMED OUT AFTER " + std::to_string(limitMs) + " msec, ReqId: " + requestId + " ");
  listener->SetResult(requestId, ErrorResult("The " + method + " request timed out after " +
                                                 std::to_string(limitMs) + " msec",
                                             TLocalError::timedOut));
}

std::size_t TxbProtocolHandlerIndy::RoomMark() const noexcept {
  const std::size_t most = static_cast<std::size_t>(std::max(1, maxInFlight_.load()));
  return most - std::max<std::size_t>(1, most / 4);
}

void TxbProtocolHandlerIndy::WakeRoomWaiters() const {
  if (roomWaiters_.load() > 0 && pendingCount_.load() <= RoomMark()) TEventHost::WakeWaiters();
}

IRpcResultPtr TxbProtocolHandlerIndy::WaitForRoom(const std::string& method, int limitMs) {
  const std::size_t most = static_cast<std::size_t>(std::max(1, maxInFlight_.load()));
  if (pendingCount_.load() < most) return nullptr;
  // A full window waits until a quarter of it is free: one wake-up per burst of
  // replies rather than one per reply.
  const auto room = [this] { return pendingCount_.load() <= RoomMark(); };
  if (DispatchingHere()) {
    const std::string text = "The " + method + " request was refused: " + std::to_string(most) +
                             " requests are in flight and a request cannot wait for room on the reader thread";
    logger_->Error("EXECUTE: " + text);
    return ErrorResult(text, TLocalError::readerThread);
  }
  // What waits for one write goes now: the room comes from its replies.
  if (const ISocketCommAdapterPtr adapter = adapter_) {
    try {
      adapter->Flush();
    } catch (const std::exception& e) {
      logger_->Error(std::string("EXECUTE: ") + e.what());  // the reader sees the connection's end
    }
  }
  roomWaiters_.fetch_add(1);
  bool got = false;
  try {
    // Three quarters of a window of four or more are still under way: no reply is near
    // enough to spin for. A smaller window waits for its next reply, which may be.
    const TEventHost::TNoSpin block(most >= 4);
    got = TEventHost::PumpUntil(TEventHost::Clock::now() + std::chrono::milliseconds(limitMs), room,
                                TEventHost::TPumpScope::AllEvents);
  } catch (...) {
    roomWaiters_.fetch_sub(1);
    throw;
  }
  roomWaiters_.fetch_sub(1);
  if (got) return nullptr;
  const std::string text = "The " + method + " request timed out after " + std::to_string(limitMs) +
                           " msec waiting for one of " + std::to_string(most) + " requests in flight";
  logger_->Warn("EXECUTE: " + text);
  return ErrorResult(text, TLocalError::timedOut);
}

void TxbProtocolHandlerIndy::ExecuteAsync(const IRpcFunctionPtr& call, TResponseListener::TResultEvent onResult) {
  const std::shared_ptr<TxbProtocolHandlerIndy> self = weak_from_this().lock();
  const ISocketCommAdapterPtr adapter = adapter_;
  const std::string method = call->GetMethodName();
  const int limit = GetWaitIterations();
  if (const IRpcResultPtr refused = WaitForRoom(method, limit)) {
    onResult(refused);
    return;
  }
  const std::string reqId = NewRequestId();
  if (logger_->IsEnabled(llTrace)) logger_->Trace("EXECUTE: Invoke \"" + method + "\" ");
  const std::string frame = BuildFrame(*call, reqId, 'I');

  auto listener = std::make_shared<TResponseListener>();
  listener->SetOnResult([method, reqId, onResult = std::move(onResult)](const IRpcResultPtr& result) {
    // What Execute makes of a stored result.
    if (const TLocalErrorResult* local = LocalError(result); local && local->Kind() == TLocalError::connectionLost) {
      onResult(LostResult(method, local->GetErrorText()));
    } else if (result && !LocalError(result) && result->GetRequestId() != reqId) {
      onResult(ErrorResult("Request ID mismatch " + reqId + " " + result->GetRequestId()));
    } else {
      onResult(result);
    }
  });
  std::string lostReason;
  if (!RegisterUnlessLost(reqId, listener, lostReason)) {
    listener->SetResult(reqId, LostMarker(reqId, lostReason));
    return;
  }
  Deadlines().Add({TEventHost::Clock::now() + std::chrono::milliseconds(limit), reqId, method, limit, listener});
  try {
    if (!adapter) throw ClosedSocketError("No transport adapter");
    // With many requests sent and unanswered, replies are under way and the reader
    // writes this one with the others held meanwhile, before it waits again: one
    // write for a burst. A full window writes them before it waits. kHoldAfter
    // unanswered make replies sure to come, whatever the window's size.
    const std::size_t most = static_cast<std::size_t>(std::max(1, maxInFlight_.load()));
    const std::size_t held = adapter->HeldCount();
    const std::size_t pending = pendingCount_.load();
    if (most >= 4 && pending > held + std::min<std::size_t>(most / 4, kHoldAfter)) {
      adapter->SendHeld(frame);
    } else {
      adapter->Send(frame);
    }
  } catch (const ClosedSocketError& e) {
    logger_->Trace("EXECUTE: EIdClosedSocket");
    logger_->Error(std::string("EXECUTE: ") + e.what());
    if (DropEntry(reqId, listener.get())) listener->SetResult(reqId, nullptr);
  } catch (const std::exception& e) {
    logger_->Error(std::string("EXECUTE: ") + e.what());
    if (DropEntry(reqId, listener.get())) listener->SetResult(reqId, ErrorResult(e.what()));
  }
}

template <class T, class Convert>
void TxbProtocolHandlerIndy::RequestAsync(const IRpcFunctionPtr& call, Convert convert, TAsyncDone<T> done) {
  const std::string method = call->GetMethodName();
  ExecuteAsync(call, [method, convert = std::move(convert), done = std::move(done),
                      logger = logger_](const IRpcResultPtr& result) {
    TAsyncResult<T> outcome;
    try {
      outcome = TAsyncResult<T>::Success(convert(*CheckedResult(method, result)));
    } catch (...) {
      outcome = TAsyncResult<T>::Failure(std::current_exception());
    }
    RunCompletion(done, outcome, [&logger, &method](const std::string& text) {
      logger->Error("EXECUTE: completion of " + method + " failed: " + text);
    });
  });
}

void TxbProtocolHandlerIndy::GetAsync(const IGetKeyPtr& key, const IGetQosPtr& qos,
                                      TAsyncDone<IMsgUnitListPtr> done) {
  RequestAsync<IMsgUnitListPtr>(NewCall("get", converter_->GetKeyToXml(key), converter_->GetQosToXml(qos)),
                                [](const IRpcResult& result) { return UnitsOf(result); }, std::move(done));
}

void TxbProtocolHandlerIndy::EraseAsync(const IEraseKeyPtr& key, const IEraseQosPtr& qos,
                                        TAsyncDone<IMsgUnitListPtr> done) {
  RequestAsync<IMsgUnitListPtr>(NewCall("erase", converter_->EraseKeyToXml(key), converter_->EraseQosToXml(qos)),
                                [](const IRpcResult& result) { return UnitsOf(result); }, std::move(done));
}

void TxbProtocolHandlerIndy::PublishAsync(const IMsgUnitPtr& msgUnit, TAsyncDone<IPublishReturnQosPtr> done) {
  const IRpcFunctionPtr call = NewCall("publish", msgUnit->GetKey(), msgUnit->GetQos());
  call->SetContent(msgUnit->GetContent());
  if (logger_->IsEnabled(llTrace)) logger_->Trace("PUBLISH: " + call->GetContent());
  RequestAsync<IPublishReturnQosPtr>(
      call,
      [converter = converter_](const IRpcResult& result) {
        return converter->XmlToPublishReturnQos(result.GetMsgUnit(0)->GetQos());
      },
      std::move(done));
}

void TxbProtocolHandlerIndy::SubscribeAsync(const ISubscribeKeyPtr& key, const ISubscribeQosPtr& qos,
                                            TAsyncDone<ISubscribeReturnQosPtr> done) {
  RequestAsync<ISubscribeReturnQosPtr>(
      NewCall("subscribe", converter_->SubscribeKeyToXml(key), converter_->SubscribeQosToXml(qos)),
      [converter = converter_](const IRpcResult& result) {
        return converter->XmlToSubscribeReturnQos(result.GetMsgUnit(0)->GetQos());
      },
      std::move(done));
}

void TxbProtocolHandlerIndy::UnSubscribeAsync(const IUnSubscribeKeyPtr& key,
                                              TAsyncDone<TUnSubscribeReturnQosList> done) {
  RequestAsync<TUnSubscribeReturnQosList>(
      NewCall("unSubscribe", converter_->UnSubscribeKeyToXml(key), "<qos/>"),
      [converter = converter_](const IRpcResult& result) {
        TUnSubscribeReturnQosList list;
        for (int i = 0; i < result.GetCount(); ++i) {
          list.push_back(converter->XmlToUnSubscribeReturnQos(result.GetMsgUnit(i)->GetQos()));
        }
        return list;
      },
      std::move(done));
}

IXmlConverterPtr TxbProtocolHandlerIndy::GetXmlConverter() const { return converter_; }

void TxbProtocolHandlerIndy::HandleUpdate(const IRpcResultPtr& frame, const TDeliveryGate& gate) {
  const TUpdateEvent onUpdate = GetOnUpdate();
  if (!onUpdate) return;  // nothing delivered, nothing confirmed
  const std::string sessionId = SessionId();
  for (int i = 0; i < frame->GetCount(); ++i) {
    const IMsgUnitPtr unit = frame->GetMsgUnit(i);
    // The parsed unit lends its content, so a large update is not copied once more.
    const auto* parsed = dynamic_cast<const TMsgUnit*>(unit.get());
    const std::string copied = parsed ? std::string() : unit->GetContent();
    try {
      onUpdate(sessionId, unit->GetKey(), parsed ? parsed->ContentRef() : copied, unit->GetQos());
    } catch (const std::exception& e) {
      // Ends the reader, which makes it a lost connection with this message as reason.
      if (!gate.ClosedHere()) logger_->Error(std::string("ONMESSAGE: OnUpdate failed: ") + e.what());
      throw;
    }
    if (gate.ClosedHere()) return;
    if (logger_->IsEnabled(llTrace)) logger_->Trace("ONMESSAGE: confirm update");
    ExecuteReply(NewConfirmation("update"), frame);
  }
}

bool TxbProtocolHandlerIndy::AnswerPingOnReader(const std::string& data) {
  if (FrameKind(data) != "INVOKE") return false;
  IRpcResultPtr frame;
  try {
    frame = ParseMessage(data);
  } catch (...) {
    return false;  // OnMessage meets the same error where it always did
  }
  if (frame->GetMethodName() != "ping") return false;
  // With an OnPing handler the frame still goes to the main thread, which then only runs it.
  const bool forOnPing = static_cast<bool>(GetOnPing());
  if (forOnPing) {
    pingsAnswered_.fetch_add(1);
  } else if (logger_->IsEnabled(llTrace)) {
    logger_->Trace("ONMESSAGE: Received \"ping\" INVOKE");
  }
  logger_->Trace("ONMESSAGE: CONFIRM PING");
  ExecuteReply(NewConfirmation("ping"), frame);
  return !forOnPing;
}

void TxbProtocolHandlerIndy::HandlePing(const IRpcResultPtr& frame, const TDeliveryGate& gate) {
  // Taken first: the reader answered this ping already.
  std::uint32_t answered = pingsAnswered_.load();
  while (answered > 0 && !pingsAnswered_.compare_exchange_weak(answered, answered - 1)) {
  }
  if (const TPingEvent onPing = GetOnPing()) {
    for (int i = 0; i < frame->GetCount(); ++i) {
      try {
        onPing(frame->GetMsgUnit(i)->GetContent());
      } catch (const std::exception& e) {
        if (!gate.ClosedHere()) logger_->Error(std::string("ONMESSAGE: OnPing failed: ") + e.what());
        throw;
      }
      if (gate.ClosedHere()) return;
    }
  }
  if (answered > 0) return;
  logger_->Trace("ONMESSAGE: CONFIRM PING");
  ExecuteReply(NewConfirmation("ping"), frame);
}

}  // namespace ondrelxb
