#pragma once

// A scripted server for an xb::Client on a loopback peer: it answers the login and every
// request, sends updates when told, and reports every frame the client sent.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <ondrelxb/xb.hpp>
#include <string>
#include <thread>
#include <vector>

#include "support/LoopbackPeer.h"
#include "support/WireHelpers.h"
#include "xb/Mailbox.h"
#include "xb/ScriptedPeer.h"

namespace xbtest {

inline xb::Options PeerOptions(const ondrelxb::testing::LoopbackPeer& peer) {
  using namespace std::chrono_literals;
  return {.port = static_cast<std::uint16_t>(peer.Port()),
          .password = "x",
          .request_timeout = 3s,
          .connect_timeout = 3s,
          .logout_timeout = 1s};
}

// One update unit for the subscription id (none when empty).
inline std::string Update(const std::string& subId, const std::string& oid, const std::string& content,
                          const std::string& extraQos = "") {
  const std::string sub = subId.empty() ? "" : "<subscribe id='" + subId + "'/>";
  return ondrelxb::testing::Unit("<qos>" + sub + extraQos + "</qos>", "<key oid='" + oid + "'/>", content);
}

inline bool Has(const std::vector<std::string>& values, const std::string& value) {
  return std::find(values.begin(), values.end(), value) != values.end();
}

// The server's side after the login: answers requests through `answer` (by default an
// empty OK, a subscribe with the id "sub-N"), and hands every frame the client sent to
// `seen` as "method requestId" (confirmations of updates read "R update u-N").
class UpdateServer {
 public:
  using LoopbackPeer = ondrelxb::testing::LoopbackPeer;
  using ParsedFrame = ondrelxb::testing::ParsedFrame;
  using Answer = std::function<bool(LoopbackPeer&, const ParsedFrame&)>;  // true: answered

  explicit UpdateServer(Answer answer = {}) : answer_(std::move(answer)) {
    thread_ = std::thread([this] { Run(); });
  }
  ~UpdateServer() {
    stop_ = true;
    thread_.join();
  }
  UpdateServer(const UpdateServer&) = delete;
  UpdateServer& operator=(const UpdateServer&) = delete;

  LoopbackPeer peer;
  Mailbox seen;
  Mailbox ready;  // "in" once the login is answered

  void SendUpdate(const std::string& requestId, const std::string& units) {
    Send(ondrelxb::testing::ServerFrame('I', requestId, "update", "cb", units));
  }
  // Any frame, for instance a reply that `answer` held back.
  void Send(const std::string& frame) {
    std::lock_guard lock(sendMutex_);
    peer.Send(frame);
  }

 private:
  void Run() {
    using namespace std::chrono_literals;
    if (!AcceptLogin(peer)) return;
    ready.Put("in");
    int subs = 0;
    while (!stop_) {
      const std::string frame = peer.ReadFrame(100ms);
      if (frame.empty()) continue;
      const ParsedFrame request = ondrelxb::testing::SplitFrame(frame);
      seen.Put(std::string(1, request.type) + " " + request.method + " " + request.requestId);
      if (request.type != 'I') continue;
      std::lock_guard lock(sendMutex_);
      if (answer_ && answer_(peer, request)) continue;
      const std::string qos = request.method == "subscribe"
                                  ? "<qos><subscribe id='sub-" + std::to_string(++subs) + "'/></qos>"
                                  : "<qos/>";
      peer.Send(ondrelxb::testing::ServerFrame('R', request.requestId, request.method, "",
                                               ondrelxb::testing::Unit(qos, "", "")));
    }
  }

  Answer answer_;
  std::mutex sendMutex_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace xbtest
