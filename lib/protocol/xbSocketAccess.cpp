// The blocking operations: each a request and its wait, the reply read by the converter.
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
#include "protocol/xbSocketInternal.h"
#include "qos/ZvXmlConverter.h"
#include "qos/xbQosTypes.h"

namespace ondrelxb {

using namespace socket_detail;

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

void TxbProtocolHandlerIndy::SetOnUpdateHeld(THeldUpdateEvent event) {
  std::lock_guard lock(stateMutex_);
  onUpdateHeld_ = std::move(event);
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
  adapter->SetConnectTimeout(GetConnectTimeout());
  // No write of this connection outlasts a request's time-out: a server that stops
  // reading ends the connection instead of holding every caller.
  adapter->SetWriteTimeout(GetWaitIterations());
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


}  // namespace ondrelxb
