#include "protocol/xbSocket.h"

#include <chrono>
#include <exception>
#include <stdexcept>

#include "log/ZvLogFactory.h"
#include "platform/Errors.h"
#include "platform/EventHost.h"
#include "platform/TickCount.h"
#include "protocol/xbRpc.h"
#include "transport/ZvCommAdapterIndy.h"

namespace ondrelxb {

namespace {

constexpr int kLocalErrorNumber = 1;
const char* const kSource = "xbSocket";
const char* const kConfirmQos = "<qos><state id='OK'/></qos>";

IRpcResultPtr ErrorResult(const std::string& text) {
  auto result = std::make_shared<TRpcResult>();
  result->SetError(kLocalErrorNumber, text);
  return result;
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

}  // namespace

void TResponseListener::SetResult(const std::string& /*requestId*/, IRpcResultPtr result) {
  {
    std::lock_guard lock(mutex_);
    result_ = std::move(result);
    waiting_ = false;
  }
  TEventHost::WakeWaiters();
}

bool TResponseListener::GetWaiting() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}

IRpcResultPtr TResponseListener::GetResult() const {
  std::lock_guard lock(mutex_);
  return result_;
}

TxbProtocolHandlerIndy::TxbProtocolHandlerIndy()
    : TxbProtocolHandlerIndy(std::make_shared<TZvCommAdapterIndy>()) {}

TxbProtocolHandlerIndy::TxbProtocolHandlerIndy(ISocketCommAdapterPtr adapter)
    : logger_(TLogFactory::GetLogger("TxbProtocolHandlerIndy")), adapter_(std::move(adapter)) {
  adapter_->SetOnRead([this](ISocketCommAdapter& sender, const std::string& data) { OnMessage(sender, data); });
}

TxbProtocolHandlerIndy::~TxbProtocolHandlerIndy() {
  // The reader must not deliver into a handler that is going away: end it while this
  // object is still whole (the adapter's destructor joins it).
  if (!adapter_) return;
  if (adapter_.use_count() == 1) {
    adapter_.reset();
  } else {
    adapter_->SetOnRead({});
  }
}

IRpcResultPtr TxbProtocolHandlerIndy::ParseMessage(std::string_view frame) { return ParseFrame(frame); }

std::string TxbProtocolHandlerIndy::NewRequestId() const { return std::to_string(GetTickCount32()); }

IRpcFunctionPtr TxbProtocolHandlerIndy::NewConfirmation(const std::string& methodName) {
  auto call = std::make_shared<TRpcFunction>();
  call->SetMethodName(methodName);
  call->SetQos(kConfirmQos);
  return call;
}

IRpcResultPtr TxbProtocolHandlerIndy::Execute(const IRpcFunctionPtr& call, const std::string& requestId,
                                              bool expectReply) {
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
    listener = std::make_shared<TResponseListener>();
    AddResponseListener(reqId, listener);
  }

  int counter = 0;
  try {
    adapter_->Send(frame);
    if (!expectReply) return nullptr;
    counter = WaitForReply(*listener);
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
    logger_->Warn("EXECUTE: WAIT LOOP TIMED OUT AFTER " + std::to_string(counter) + " msec, ReqId: " + reqId + " ");
    DropEntry(reqId, listener.get());
  }

  // The outcome follows the pass count, not the flag: a reply stored in the last pass is late.
  if (counter >= GetWaitIterations()) {
    auto result = std::make_shared<TRpcResult>();
    if (method != "disconnect") {
      result->SetError(kLocalErrorNumber,
                       "The " + method + " request timed out after " + std::to_string(counter) + " msec");
    } else {
      logger_->Warn("no response for disconnect");
    }
    return result;
  }
  IRpcResultPtr result = listener->GetResult();
  if (!result) return ErrorResult("Request complete but no Result received");
  if (result->GetRequestId() != reqId) {
    return ErrorResult("Request ID mismatch " + reqId + " " + result->GetRequestId());
  }
  return result;
}

int TxbProtocolHandlerIndy::WaitForReply(const TResponseListener& listener) {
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

  const int limit = GetWaitIterations();
  int counter = 0;
  while (listener.GetWaiting() && counter < limit) {
    pump();
    ++counter;
    // The 1 ms pause ends at once when the reply is stored; a call handed to this
    // thread meanwhile is run without shortening the pause, so time-outs keep their length.
    const auto end = Clock::now() + std::chrono::milliseconds(1);
    while (!TEventHost::WaitUntil(end, replied) && Clock::now() < end) {
      if (TEventHost::HasPendingCalls()) pump();
    }
  }
  return counter;
}

void TxbProtocolHandlerIndy::AddResponseListener(const std::string& requestId,
                                                 const TResponseListenerPtr& listener) {
  if (requestId.empty()) throw AssertionError("AddResponseListener() with requestId=''", kSource);
  bool duplicate = false;
  {
    std::lock_guard lock(tableMutex_);
    for (const auto& entry : pending_) {
      if (entry.first == requestId) {
        duplicate = true;
        break;
      }
    }
    pending_.emplace_back(requestId, listener);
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
  std::lock_guard lock(tableMutex_);
  for (auto it = pending_.begin(); it != pending_.end(); ++it) {
    if (it->first == requestId) {
      TResponseListenerPtr listener = std::move(it->second);
      pending_.erase(it);
      return listener;
    }
  }
  return nullptr;
}

void TxbProtocolHandlerIndy::DropEntry(const std::string& requestId, const TResponseListener* listener) {
  std::lock_guard lock(tableMutex_);
  for (auto it = pending_.begin(); it != pending_.end(); ++it) {
    if (it->first == requestId && it->second.get() == listener) {
      pending_.erase(it);
      return;
    }
  }
}

void TxbProtocolHandlerIndy::OnMessage(ISocketCommAdapter& /*sender*/, const std::string& data) {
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
    HandleUpdate(frame);
  } else if (method == "ping") {
    HandlePing(frame);
  }
}

void TxbProtocolHandlerIndy::ExecuteReply(const IRpcFunctionPtr& reply, const IRpcResultPtr& incoming) {
  Execute(reply, incoming->GetRequestId(), false);
}

void TxbProtocolHandlerIndy::HandleUpdate(const IRpcResultPtr& /*frame*/) {
  // Without an update event nothing is delivered and nothing is confirmed.
}

void TxbProtocolHandlerIndy::HandlePing(const IRpcResultPtr& frame) {
  logger_->Trace("ONMESSAGE: CONFIRM PING");
  ExecuteReply(NewConfirmation("ping"), frame);
}

}  // namespace ondrelxb
