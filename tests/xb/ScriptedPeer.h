#pragma once

// The server's side of a scripted exchange with an xb::Client on a loopback peer: each
// request read is answered with the units given.

#include <string>

#include "support/LoopbackPeer.h"
#include "support/WireHelpers.h"

namespace xbtest {

// Reads the next request and replies with these units; false when none came.
inline bool AnswerNext(ondrelxb::testing::LoopbackPeer& peer, const std::string& units) {
  const std::string frame = peer.ReadFrame();
  if (frame.empty()) return false;
  const auto request = ondrelxb::testing::SplitFrame(frame);
  peer.Send(ondrelxb::testing::ServerFrame('R', request.requestId, request.method, "", units));
  return true;
}

// Accepts the client and answers its login.
inline bool AcceptLogin(ondrelxb::testing::LoopbackPeer& peer) {
  return peer.Accept() && AnswerNext(peer, ondrelxb::testing::Unit("<qos><session sessionId='s-1'/></qos>", "", ""));
}

}  // namespace xbtest
