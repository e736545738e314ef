#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "FuzzEntries.h"
#include "log/ZvLogFactory.h"
#include "platform/Errors.h"
#include "protocol/xbRpc.h"
#include "protocol/xbSocket.h"
#include "transport/ZvNullAdapter.h"

namespace ondrelxb::fuzz {

namespace {

// No network: what the handler sends is counted, and the reader's end is called by hand.
class QuietAdapter : public TZvNullAdapter {
 public:
  void Send(const std::string&) override { ++sent; }
  std::string GetName() const override { return "QuietAdapter"; }
  int sent = 0;
};

struct Pending {
  std::string id;
  TResponseListenerPtr listener;
  bool taken = false;  // its entry has left the table
};

constexpr const char* kIds[] = {"1", "2", "3", "2", "17"};  // "2" twice: the older is served first

}  // namespace

// Input: frames, each preceded by a one-byte length (a length byte of 0 ends the
// connection instead, as the reader's end would). With five requests pending, every
// frame may complete at most the oldest pending request with its own id, with exactly
// that frame; nothing else changes, and the end of the connection completes every
// request still pending with an error, once.
void OnMessageEntry(std::string_view data) {
  static const bool quiet = [] {
    TLogFactory::GetLogger()->SetConsoleOutput(false);
    TLogFactory::GetLogger()->SetLevel(llFatal);
    return true;
  }();
  (void)quiet;
  auto adapter = std::make_shared<QuietAdapter>();
  auto handler = std::make_shared<TxbProtocolHandlerIndy>(adapter);
  int updates = 0, pings = 0, lostCalls = 0;
  handler->SetOnUpdate([&](const std::string&, const std::string&, const std::string&, const std::string&) { ++updates; });
  handler->SetOnPing([&](const std::string&) { ++pings; });
  handler->SetOnConnectionLost([&](const std::string&) { ++lostCalls; });

  std::vector<Pending> pending;
  for (const char* id : kIds) {
    pending.push_back({id, std::make_shared<TResponseListener>()});
    handler->AddResponseListener(id, pending.back().listener);
  }

  while (!data.empty()) {
    const std::size_t size = static_cast<unsigned char>(data[0]);
    data.remove_prefix(1);
    if (size == 0) {
      if (const TReaderEndEvent end = adapter->GetOnReaderEnd()) end(*adapter, "fuzz end");
      Require(lostCalls == 1, "the loss was not told exactly once");
      Require(!handler->GetConnectionLostReason().empty(), "no reason kept for the loss");
      for (Pending& p : pending) {
        if (p.taken) continue;
        Require(!p.listener->GetWaiting(), "a pending request was not ended by the loss");
        const IRpcResultPtr result = p.listener->GetResult();
        Require(result && result->HasError(), "a request ended by the loss without an error");
        Require(result->GetRequestId() == p.id, "the loss's result carries another request id");
        p.taken = true;
      }
      continue;
    }
    const std::string_view frame = data.substr(0, size);
    data.remove_prefix(frame.size());

    // What the frame should do, by the codec alone.
    IRpcResultPtr parsed;
    try {
      parsed = TxbProtocolHandlerIndy::ParseMessage(frame);
    } catch (const ConversionError&) {
    }
    const char type = frame.size() > 2 ? frame[2] : '\0';
    Pending* target = nullptr;
    if (parsed && type != 'I') {
      for (Pending& p : pending) {
        if (!p.taken && p.id == parsed->GetRequestId()) {
          target = &p;
          break;
        }
      }
    }
    std::vector<bool> waitingBefore;
    for (const Pending& p : pending) waitingBefore.push_back(p.listener->GetWaiting());
    const int sentBefore = adapter->sent, updatesBefore = updates, pingsBefore = pings;

    bool failed = false;
    try {
      handler->OnMessage(*adapter, std::string(frame));
    } catch (const ConversionError&) {
      failed = true;
    }
    Require(failed == !parsed, "OnMessage and ParseMessage disagree on the frame");

    for (std::size_t i = 0; i < pending.size(); ++i) {
      Pending& p = pending[i];
      if (&p != target) {
        Require(p.listener->GetWaiting() == waitingBefore[i], "a reply completed a request it was not for");
        continue;
      }
      p.taken = true;
      const bool delivers = type == 'R' || type == 'E';
      Require(p.listener->GetWaiting() == !delivers, "a reply did not reach its request");
      if (delivers) {
        const IRpcResultPtr result = p.listener->GetResult();
        Require(result && result->GetRequestId() == p.id, "a request got a reply with another id");
        Require(result->GetCount() == parsed->GetCount(), "a request got other units than its reply carried");
      }
    }
    for (const Pending& p : pending) {
      if (!p.taken) Require(handler->FindResponseListener(p.id) != nullptr, "a pending entry went missing");
    }

    // Invocations reach the events and are confirmed; replies send nothing.
    if (parsed && type == 'I' && parsed->GetMethodName() == "update") {
      Require(updates - updatesBefore == parsed->GetCount(), "not every unit of an update reached the event");
      Require(adapter->sent - sentBefore == parsed->GetCount(), "not every unit of an update was confirmed");
    } else if (parsed && type == 'I' && parsed->GetMethodName() == "ping") {
      Require(pings - pingsBefore == parsed->GetCount(), "not every unit of a ping reached the event");
      Require(adapter->sent - sentBefore == 1, "a ping was not confirmed once");
    } else {
      Require(adapter->sent == sentBefore && updates == updatesBefore && pings == pingsBefore,
              "a frame that is no invocation was answered");
    }
  }
}

}  // namespace ondrelxb::fuzz
