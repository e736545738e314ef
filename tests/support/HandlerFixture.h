#pragma once

// A protocol handler with its real TCP adapter, logged in to a scripted peer on
// 127.0.0.1. The peer's part of each exchange runs on a thread of its own.

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>
#include <string>

#include "support/WireHelpers.h"
#include "support/LoopbackPeer.h"
#include "protocol/xbSocket.h"
#include "qos/xbQosTypes.h"
#include "support/LogCapture.h"

namespace ondrelxb::testing {

class HandlerFixture : public ::testing::Test {
 protected:
  static constexpr const char* kSessionId = "sessionId:127.0.0.1-null-1765800000000--1-7";

  // The reply to a request: a function of the request's fields.
  using Reply = std::function<std::string(const ParsedFrame&)>;

  static Reply ReturnWith(std::string units) {
    return [units](const ParsedFrame& request) {
      return ServerFrame('R', request.requestId, request.method, "", units);
    };
  }

  // Reads the next frame on a peer thread and sends the reply built for it (none
  // when reply is empty). Yields the frame read, "" when none came in time.
  std::future<std::string> Answer(Reply reply) {
    return std::async(std::launch::async, [this, reply] {
      std::string frame = peer.ReadFrame();
      if (!frame.empty() && reply) peer.Send(reply(SplitFrame(frame)));
      return frame;
    });
  }

  void Login() {
    handler->SetHost("127.0.0.1");
    handler->SetPort(peer.Port());
    const Reply reply = ReturnWith(Unit(std::string("<qos><session sessionId='") + kSessionId +
                                            "'/><reconnected>false</reconnected></qos>",
                                        "", ""));
    auto script = std::async(std::launch::async, [this, reply] {
      if (!peer.Accept()) return std::string();
      std::string frame = peer.ReadFrame();
      if (!frame.empty()) peer.Send(reply(SplitFrame(frame)));
      return frame;
    });
    auto qos = std::make_shared<TConnectQos>("joe", "secret");
    qos->SetSessionName("joe");
    connectReturn = handler->Connect(qos);
    connectFrame = script.get();
  }

  LogCapture log;
  LoopbackPeer peer;
  std::shared_ptr<TxbProtocolHandlerIndy> handler = std::make_shared<TxbProtocolHandlerIndy>();
  IConnectReturnQosPtr connectReturn;
  std::string connectFrame;
};

}  // namespace ondrelxb::testing
