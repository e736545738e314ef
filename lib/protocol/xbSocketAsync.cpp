// The asynchronous requests: a window of requests in flight, each with its own deadline.
#include "protocol/xbSocket.h"

#include <algorithm>
#include <type_traits>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <optional>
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

namespace ondrelxb {

using namespace socket_detail;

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
  if (roomWaiters_.load() > 0 && pendingCount_.load() <= RoomMark() && !roomWoken_.exchange(true)) {
    TEventHost::WakeWaiters();
  }
}

IRpcResultPtr TxbProtocolHandlerIndy::WaitForRoom(const std::string& method, int limitMs) {
  const std::size_t most = static_cast<std::size_t>(std::max(1, maxInFlight_.load()));
  if (pendingCount_.load() < most) return nullptr;
  // A full window waits until a quarter of it is free: one wake-up per burst of
  // replies rather than one per reply. The flag is cleared before each look, so a
  // reply that makes room after it wakes the wait.
  const auto room = [this] {
    roomWoken_.store(false);
    return pendingCount_.load() <= RoomMark();
  };
  if (DispatchingHere()) {
    const std::string text = "The " + method + " request was refused: " + std::to_string(most) +
                             " requests are in flight and a request cannot wait for room on the reader thread";
    logger_->Error("EXECUTE: " + text);
    return ErrorResult(text, TLocalError::readerThread);
  }
  // What waits for one write goes now: the room comes from its replies. Not behind a
  // write under way (the reader's, which took them), nor waiting for it.
  if (const ISocketCommAdapterPtr adapter = adapter_) {
    try {
      adapter->FlushUnlessWriting();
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

namespace {

// The listener of an asynchronous request, its completion inside: one allocation.
template <class OnOutcome>
class TAsyncListener final : public TResponseListener {
 public:
  TAsyncListener(std::string method, OnOutcome onOutcome)
      : TResponseListener(TCompletes{}), method_(std::move(method)), onOutcome_(std::move(onOutcome)) {}
  // Before the request is registered.
  void SetRequestId(std::string requestId) { requestId_ = std::move(requestId); }

 private:
  void Complete(const IRpcResultPtr& result) override {
    // What Execute makes of a stored result.
    if (const TLocalErrorResult* local = LocalError(result); local && local->Kind() == TLocalError::connectionLost) {
      Finish(LostResult(method_, local->GetErrorText()));
    } else if (result && !local && result->GetRequestId() != requestId_) {
      Finish(ErrorResult("Request ID mismatch " + requestId_ + " " + result->GetRequestId()));
    } else {
      Finish(result);
    }
  }
  // The completion's captures go with it, here and now.
  void Finish(const IRpcResultPtr& outcome) {
    std::optional<OnOutcome> onOutcome(std::move(onOutcome_));
    onOutcome_.reset();
    (*onOutcome)(outcome);
  }

  std::string method_;
  std::string requestId_;
  std::optional<OnOutcome> onOutcome_;
};

}  // namespace

template <class BuildFrameFn, class OnOutcome>
void TxbProtocolHandlerIndy::ExecuteAsync(const std::string& method, const BuildFrameFn& buildFrame,
                                          OnOutcome onOutcome) {
  const std::shared_ptr<TxbProtocolHandlerIndy> self = weak_from_this().lock();
  const ISocketCommAdapterPtr adapter = adapter_;
  const int limit = RequestLimit();
  const auto listener = std::make_shared<TAsyncListener<OnOutcome>>(method, std::move(onOutcome));
  if (const IRpcResultPtr refused = WaitForRoom(method, limit)) {
    listener->SetResult({}, refused);
    return;
  }
  const std::string reqId = NewRequestId();
  listener->SetRequestId(reqId);
  if (logger_->IsEnabled(llTrace)) logger_->Trace("EXECUTE: Invoke \"" + method + "\" ");
  const std::string frame = buildFrame(reqId);
  try {
    std::string lostReason;
    if (!StartRequest(reqId, method, frame, listener, limit, true, lostReason)) {
      listener->SetResult(reqId, LostMarker(reqId, lostReason));
      return;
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

template <class T, class BuildFrameFn, class Convert>
void TxbProtocolHandlerIndy::RequestAsync(const std::string& method, const BuildFrameFn& buildFrame, Convert convert,
                                          TAsyncDone<T> done) {
  ExecuteAsync(method, buildFrame, [method, convert = std::move(convert), done = std::move(done),
                                    logger = logger_](const IRpcResultPtr& result) {
    TAsyncResult<T> outcome;
    try {
      const IRpcResultPtr checked = CheckedResult(method, result);
      if constexpr (std::is_invocable_v<Convert, const IRpcResultPtr&>) {
        outcome = TAsyncResult<T>::Success(convert(checked));
      } else {
        outcome = TAsyncResult<T>::Success(convert(*checked));
      }
    } catch (...) {
      outcome = TAsyncResult<T>::Failure(std::current_exception());
    }
    RunCompletion(done, outcome, [&logger, &method](const std::string& text) {
      logger->Error("EXECUTE: completion of " + method + " failed: " + text);
    });
  });
}

template <class T, class Convert>
void TxbProtocolHandlerIndy::RequestAsync(const IRpcFunctionPtr& call, Convert convert, TAsyncDone<T> done) {
  RequestAsync<T>(
      call->GetMethodName(), [&call](const std::string& requestId) { return BuildFrame(*call, requestId, 'I'); },
      std::move(convert), std::move(done));
}

void TxbProtocolHandlerIndy::RequestRawAsync(const IRpcFunctionPtr& call, TAsyncDone<IRpcResultPtr> done) {
  RequestAsync<IRpcResultPtr>(call, [](const IRpcResultPtr& result) { return result; }, std::move(done));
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
  // The unit's texts go into the frame straight, without a call record between.
  std::string ownKey, ownQos, ownContent;
  std::string_view key, qos, content;
  if (const auto* own = dynamic_cast<const TMsgUnit*>(msgUnit.get())) {
    key = own->KeyRef();
    qos = own->QosRef();
    content = own->ContentRef();
  } else {
    key = ownKey = msgUnit->GetKey();
    qos = ownQos = msgUnit->GetQos();
    content = ownContent = msgUnit->GetContent();
  }
  if (logger_->IsEnabled(llTrace)) logger_->Trace("PUBLISH: " + std::string(content));
  const std::string sessionId = SessionId();
  RequestAsync<IPublishReturnQosPtr>(
      "publish",
      [&](const std::string& requestId) { return BuildFrame("publish", sessionId, requestId, 'I', qos, key, content); },
      [converter = converter_](const IRpcResult& result) {
        std::string scratch;
        return converter->XmlToPublishReturnQos(QosText(*result.GetMsgUnit(0), scratch));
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


}  // namespace ondrelxb
