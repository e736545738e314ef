// The handler's requests and its pending table: they share the table's lock and the
// lost-connection state, which must change together.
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
#include "protocol/xbRequestDeadlines.h"
#include "protocol/xbRpc.h"
#include "protocol/xbSocketInternal.h"
#include "qos/ZvXmlConverter.h"
#include "qos/xbQosTypes.h"
#include "transport/ZvCommAdapterIndy.h"

namespace ondrelxb {

using namespace socket_detail;

namespace {
// How long past its time-out a blocking request waits for the deadline service.
constexpr auto kWaitGrace = std::chrono::milliseconds(1000);
}  // namespace

void TResponseListener::SetResult(const std::string& /*requestId*/, IRpcResultPtr result) {
  bool complete = false;
  {
    std::lock_guard lock(mutex_);
    if (completes_) {
      complete = !std::exchange(completed_, true);
    } else {
      result_ = std::move(result);
    }
    waiting_.store(false);
  }
  // Nobody waits for a request with a completion: that completion wakes its own waiters.
  if (!completes_) {
    TEventHost::WakeWaiters();
  } else if (complete) {
    Complete(result);
  }
}

bool TResponseListener::GetWaiting() const { return waiting_.load(); }

namespace {
thread_local int t_requestTimeoutMs = 0;  // 0: none set
}  // namespace

TxbProtocolHandlerIndy::TRequestTimeout::TRequestTimeout(int milliseconds) noexcept : before_(t_requestTimeoutMs) {
  t_requestTimeoutMs = milliseconds;
}

TxbProtocolHandlerIndy::TRequestTimeout::~TRequestTimeout() { t_requestTimeoutMs = before_; }

int TxbProtocolHandlerIndy::RequestLimit() const noexcept {
  return t_requestTimeoutMs > 0 ? t_requestTimeoutMs : GetWaitIterations();
}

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
  adapter_->SetOnReaderFrame({});
  adapter_->SetOnReaderEnd({});
  // Released last; when this was the only reference, its destructor ends the reader.
  adapter_.reset();
}

IRpcResultPtr TxbProtocolHandlerIndy::ParseMessage(std::string_view frame) { return ParseFrame(frame); }

std::uint32_t TxbProtocolHandlerIndy::RequestTick() const { return GetTickCount32(); }

std::string TxbProtocolHandlerIndy::NewRequestId() const {
  const std::uint64_t tick = RequestTick();
  std::uint64_t last = lastRequestId_.load();
  std::uint64_t next;
  do {
    next = std::max<std::uint64_t>(tick, last + 1);
  } while (!lastRequestId_.compare_exchange_weak(last, next));
  return std::to_string(next);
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

  // A blocking request is an asynchronous one and a wait for its outcome.
  TResponseListenerPtr listener;
  if (expectReply) {
    if (DispatchingHere()) {
      const std::string text =
          "The " + method + " request was refused: a request cannot wait for its reply on the reader thread";
      logger_->Error("EXECUTE: " + text);
      return ErrorResult(text, TLocalError::readerThread);
    }
    listener = std::make_shared<TResponseListener>();
  }

  const int limit = RequestLimit();
  try {
    if (!expectReply) {
      if (!adapter) throw ClosedSocketError("No transport adapter");
      adapter->Send(frame);
      return nullptr;
    }
    std::string lostReason;
    if (!StartRequest(reqId, method, frame, listener, limit, false, lostReason)) return LostResult(method, lostReason);
    WaitForReply(reqId, method, listener, limit);
  } catch (const ClosedSocketError& e) {
    logger_->Trace("EXECUTE: EIdClosedSocket");
    if (method != "disconnect") logger_->Error(std::string("EXECUTE: ") + e.what());
    if (listener) DropEntry(reqId, listener.get());
    return nullptr;
  } catch (...) {
    if (listener) DropEntry(reqId, listener.get());
    throw;
  }

  IRpcResultPtr result = listener->GetResult();
  if (!result) return ErrorResult("Request complete but no Result received");
  if (const TLocalErrorResult* local = LocalError(result); local && local->Kind() == TLocalError::timedOut) {
    if (method != "disconnect") return result;
    logger_->Warn("no response for disconnect");
    return std::make_shared<TRpcResult>();
  }
  if (const TLocalErrorResult* local = LocalError(result); local && local->Kind() == TLocalError::connectionLost) {
    return LostResult(method, local->GetErrorText());
  }
  if (result->GetRequestId() != reqId) {
    return ErrorResult("Request ID mismatch " + reqId + " " + result->GetRequestId());
  }
  return result;
}

bool TxbProtocolHandlerIndy::StartRequest(const std::string& requestId, const std::string& method,
                                          const std::string& frame, const TResponseListenerPtr& listener, int limitMs,
                                          bool mayHold, std::string& lostReason) {
  // Registered before sending, so that an immediate reply finds it.
  if (!RegisterUnlessLost(requestId, listener, lostReason)) return false;
  Deadlines().Add({TEventHost::Clock::now() + std::chrono::milliseconds(limitMs), requestId, method, limitMs, listener});
  const ISocketCommAdapterPtr adapter = adapter_;
  if (!adapter) throw ClosedSocketError("No transport adapter");
  // With many requests sent and unanswered, replies are under way and the reader
  // writes this one with the others held meanwhile, before it waits again: one
  // write for a burst. A full window writes them before it waits. kHoldAfter
  // unanswered make replies sure to come, whatever the window's size.
  const std::size_t most = static_cast<std::size_t>(std::max(1, maxInFlight_.load()));
  const std::size_t held = adapter->HeldCount();
  const std::size_t pending = pendingCount_.load();
  if (mayHold && most >= 4 && pending > held + std::min<std::size_t>(most / 4, kHoldAfter)) {
    adapter->SendHeld(frame);
    // The replies counted on may all have been read since, and the reader then waits
    // with nothing under way to wake it: with no request out but held ones, they go now.
    if (pendingCount_.load() <= adapter->HeldCount()) adapter->Flush();
  } else if (method == "disconnect") {
    // A logout keeps to its time-out even behind a stuck write; the close that follows
    // shuts that write down.
    adapter->SendWithin(frame, limitMs);
  } else {
    adapter->SendBounded(frame, limitMs);  // no longer than the request may take
  }
  return true;
}

void TxbProtocolHandlerIndy::WaitForReply(const std::string& requestId, const std::string& method,
                                          const TResponseListenerPtr& listenerPtr, int limitMs) {
  using Clock = TEventHost::Clock;
  const TResponseListener& listener = *listenerPtr;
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

  // Each pass pumps the events once; the pause between passes ends at once when the
  // outcome is stored or a call is handed to this thread. The deadline service ends
  // the wait at the request's time-out; the bound here only guards against its loss.
  // Inside the service's own expiry (on its thread, or handed over from it) the service
  // waits for this call: the wait then ends itself at the time-out.
  const auto grace = Deadlines().CanWaitHere() ? kWaitGrace : Clock::duration::zero();
  const auto deadline = Clock::now() + std::chrono::milliseconds(limitMs) + grace;
  while (listener.GetWaiting()) {
    const auto now = Clock::now();
    if (now >= deadline) {
      ExpireRequest(requestId, method, limitMs, listenerPtr);
      return;
    }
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
  const bool duplicate = pending_.Append(requestId, listener);
  pendingCount_.store(pending_.Size());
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

void TxbProtocolHandlerIndy::EndWaitingCalls(const std::string& reason) {
  std::vector<TPendingTable::TPair> ended;
  {
    std::lock_guard lock(tableMutex_);
    pending_.TakeUnless([](const TResponseListener& listener) { return listener.HasOnResult(); }, ended);
    pendingCount_.store(pending_.Size());
  }
  if (ended.empty()) return;
  WakeRoomWaiters();
  for (auto& [requestId, listener] : ended) listener->SetResult(requestId, LostMarker(requestId, reason));
}

bool TxbProtocolHandlerIndy::EndPending(const std::string& reason, bool atDestruction) {
  const std::shared_ptr<TDeliveryGate> gate = gate_;
  for (;;) {
    TPendingTable::TPair entry;
    {
      std::lock_guard lock(tableMutex_);
      if (!pending_.TakeFront(entry)) return true;
      pendingCount_.store(pending_.Size());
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
  return pending_.Find(requestId);
}

void TxbProtocolHandlerIndy::RemoveResponseListener(const std::string& requestId) {
  if (requestId.empty()) throw AssertionError("RemoveResponseListener() with requestId=''", kSource);
  if (!TakeResponseListener(requestId)) {
    logger_->Fatal("RemoveResponseListener entry requestId=" + requestId + " not found");
  }
}

TResponseListenerPtr TxbProtocolHandlerIndy::TakeResponseListener(const std::string& requestId) {
  TResponseListenerPtr listener;
  {
    std::lock_guard lock(tableMutex_);
    listener = pending_.Take(requestId);
    if (!listener) return nullptr;
    pendingCount_.store(pending_.Size());
  }
  WakeRoomWaiters();
  return listener;
}

bool TxbProtocolHandlerIndy::DropEntry(const std::string& requestId, const TResponseListener* listener) {
  {
    std::lock_guard lock(tableMutex_);
    if (!pending_.Drop(requestId, listener)) return false;
    pendingCount_.store(pending_.Size());
  }
  TEventHost::WakeWaiters();  // a request waiting for room
  return true;
}


}  // namespace ondrelxb
