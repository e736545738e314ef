#include "protocol/xbSocket.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <stdexcept>
#include <thread>
#include <vector>

#include "log/ZvLogFactory.h"
#include "platform/DeliveryGate.h"
#include "platform/Errors.h"
#include "platform/EventHost.h"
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
    waiting_.store(false);
  }
  TEventHost::WakeWaiters();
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
}

TxbProtocolHandlerIndy::~TxbProtocolHandlerIndy() {
  // No frame may reach a handler that is going away, nor find its adapter gone: first
  // let the frames under way finish, with every member still in place.
  gate_->CloseAndWait();
  if (!adapter_) return;
  adapter_->SetOnRead({});
  // Released last; when this was the only reference, its destructor ends the reader.
  adapter_.reset();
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
    if (!adapter_) throw ClosedSocketError("No transport adapter");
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
  // Held here: an event handler may destroy this object, and the gate says so.
  const std::shared_ptr<TDeliveryGate> gate = gate_;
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

std::string TxbProtocolHandlerIndy::SessionId() const {
  std::lock_guard lock(stateMutex_);
  return connectReturnQos_ ? connectReturnQos_->GetSessionId() : std::string();
}

IRpcResultPtr TxbProtocolHandlerIndy::Request(const IRpcFunctionPtr& call) {
  const IRpcResultPtr result = Execute(call, std::string(), true);
  if (!result) {
    // Execute gives up without a result only when the socket is closed on this side.
    throw XmlBlasterException("Error: (" + std::to_string(kLocalErrorNumber) + ") The " + call->GetMethodName() +
                              " request got no reply: the connection is closed");
  }
  if (result->HasError()) {
    throw XmlBlasterException("Error: (" + std::to_string(result->GetErrorCode()) + ") " + result->GetErrorText());
  }
  return result;
}

IRpcResultPtr TxbProtocolHandlerIndy::Request(const std::string& method, const std::string& key,
                                              const std::string& qos) {
  auto call = std::make_shared<TRpcFunction>();
  call->SetMethodName(method);
  call->SetSessionId(SessionId());
  call->SetKey(key);
  call->SetQos(qos);
  return Request(call);
}

IConnectReturnQosPtr TxbProtocolHandlerIndy::Connect(const IConnectQosPtr& qos) {
  connected_.store(false);
  adapter_->SetHost(GetHost());
  adapter_->SetPort(GetPort());
  if (auto* tcp = dynamic_cast<TZvCommAdapterIndy*>(adapter_.get())) tcp->SetConnectTimeout(GetConnectTimeout());
  adapter_->Connect();
  adapter_->StartReading();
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
  connected_.store(false);
  auto call = std::make_shared<TRpcFunction>();
  call->SetMethodName("disconnect");
  call->SetSessionId(SessionId());
  call->SetQos(converter_->DisconnectQosToXml(qos));
  std::exception_ptr failure;
  try {
    Execute(call, std::string(), true);  // neither an error reply nor a time-out stops the logout
  } catch (...) {
    failure = std::current_exception();
  }
  logger_->Trace("StopReading / SocketDisconnect");
  adapter_->StopReading();
  adapter_->SocketDisconnect();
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
  return UnitsOf(*Request("get", converter_->GetKeyToXml(key), converter_->GetQosToXml(qos)));
}

IMsgUnitListPtr TxbProtocolHandlerIndy::Erase(const IEraseKeyPtr& key, const IEraseQosPtr& qos) {
  return UnitsOf(*Request("erase", converter_->EraseKeyToXml(key), converter_->EraseQosToXml(qos)));
}

IPublishReturnQosPtr TxbProtocolHandlerIndy::Publish(const IMsgUnitPtr& msgUnit) {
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
  auto call = std::make_shared<TRpcFunction>();
  call->SetMethodName("publish");
  call->SetSessionId(SessionId());
  call->SetMsgUnits(msgUnits);
  if (logger_->IsEnabled(llTrace)) {
    logger_->Trace("PublishOneway: " + std::to_string(msgUnits->GetCount()) + " messages");
  }
  Execute(call, std::string(), false);
}

ISubscribeReturnQosPtr TxbProtocolHandlerIndy::Subscribe(const ISubscribeKeyPtr& key, const ISubscribeQosPtr& qos) {
  const IRpcResultPtr result = Request("subscribe", converter_->SubscribeKeyToXml(key), converter_->SubscribeQosToXml(qos));
  return converter_->XmlToSubscribeReturnQos(result->GetMsgUnit(0)->GetQos());
}

TUnSubscribeReturnQosList TxbProtocolHandlerIndy::UnSubscribe(const IUnSubscribeKeyPtr& key) {
  const IRpcResultPtr result = Request("unSubscribe", converter_->UnSubscribeKeyToXml(key), "<qos/>");
  TUnSubscribeReturnQosList list;
  for (int i = 0; i < result->GetCount(); ++i) {
    list.push_back(converter_->XmlToUnSubscribeReturnQos(result->GetMsgUnit(i)->GetQos()));
  }
  return list;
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
    onUpdate(sessionId, unit->GetKey(), parsed ? parsed->ContentRef() : copied, unit->GetQos());
    if (gate.ClosedHere()) return;
    if (logger_->IsEnabled(llTrace)) logger_->Trace("ONMESSAGE: confirm update");
    ExecuteReply(NewConfirmation("update"), frame);
  }
}

void TxbProtocolHandlerIndy::HandlePing(const IRpcResultPtr& frame, const TDeliveryGate& gate) {
  if (const TPingEvent onPing = GetOnPing()) {
    for (int i = 0; i < frame->GetCount(); ++i) {
      onPing(frame->GetMsgUnit(i)->GetContent());
      if (gate.ClosedHere()) return;
    }
  }
  logger_->Trace("ONMESSAGE: CONFIRM PING");
  ExecuteReply(NewConfirmation("ping"), frame);
}

}  // namespace ondrelxb
