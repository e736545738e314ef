// The frames the server sends: replies to the pending table, updates and pings to the
// application's events, each confirmed.
#include "protocol/xbSocket.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <stdexcept>
#include <thread>
#include <utility>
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
#include "transport/ZvCommAdapterIndy.h"

namespace ondrelxb {

using namespace socket_detail;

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

void TxbProtocolHandlerIndy::HandleUpdate(const IRpcResultPtr& frame, const TDeliveryGate& gate) {
  THeldUpdateEvent held;
  {
    std::lock_guard lock(stateMutex_);
    held = onUpdateHeld_;
  }
  if (held) return HandleHeldUpdate(frame, held);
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

void TxbProtocolHandlerIndy::HandleHeldUpdate(const IRpcResultPtr& frame, const THeldUpdateEvent& held) {
  const int count = frame->GetCount();
  if (count == 0) return;
  // The server takes the first reply as the answer for every message of the frame:
  // it goes once each of them has been confirmed.
  struct Frame {
    std::weak_ptr<TxbProtocolHandlerIndy> handler;
    std::string requestId;
    std::uint64_t connection = 0;
    std::atomic<int> left{0};
  };
  const auto shared = std::make_shared<Frame>();
  shared->handler = weak_from_this();
  shared->requestId = frame->GetRequestId();
  shared->connection = connection_.load();
  shared->left.store(count);
  for (int i = 0; i < count; ++i) {
    const IMsgUnitPtr unit = frame->GetMsgUnit(i);
    const auto* parsed = dynamic_cast<const TMsgUnit*>(unit.get());
    const std::string copied = parsed ? std::string() : unit->GetContent();
    // Small enough to sit inside the function object: no allocation per message.
    auto confirm = [shared]() {
      if (shared->left.fetch_sub(1) != 1) return;
      const std::shared_ptr<TxbProtocolHandlerIndy> self = shared->handler.lock();
      // A confirmation on a later connection would answer a request it never saw. The
      // login's reply may still be on its way: a kept session's updates come first.
      if (!self || self->connection_.load() != shared->connection) return;
      try {
        if (self->logger_->IsEnabled(llTrace)) self->logger_->Trace("ONMESSAGE: confirm update");
        self->Execute(NewConfirmation("update"), shared->requestId, false);
      } catch (const std::exception& e) {
        self->logger_->Error(std::string("ONMESSAGE: confirm update failed: ") + e.what());
      }
    };
    held(unit->GetKey(), parsed ? parsed->ContentRef() : copied, unit->GetQos(), std::move(confirm));
  }
}

bool TxbProtocolHandlerIndy::AnswerPingOnReader(const std::string& data) {
  // An update may be large and is parsed on the main thread anyway: only a ping is parsed here.
  if (FrameKind(data) != "INVOKE" || FrameMethod(data) != "ping") return false;
  IRpcResultPtr frame;
  try {
    frame = ParseMessage(data);
  } catch (...) {
    return false;  // OnMessage meets the same error where it always did
  }
  if (frame->GetMethodName() != "ping") return false;
  // With an OnPing handler the frame still goes to the main thread, which then only runs it.
  // Not through the virtual getter: on this thread a subclass's destructor may have begun.
  const bool forOnPing = static_cast<bool>(TxbProtocolHandlerIndy::GetOnPing());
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
