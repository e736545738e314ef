#pragma once

// An adapter without a socket: each request is answered from inside Send, so that a
// measurement through the protocol handler sees only the library's own work.

#include <string>
#include <string_view>

#include "protocol/xbRpc.h"
#include "transport/ZvNullAdapter.h"

namespace benchstats {

class InProcessAdapter : public ondrelxb::TZvNullAdapter {
 public:
  void Send(const std::string& data) override {
    constexpr std::size_t kIdStart = 16;  // length field and flags come first
    const std::string_view requestId = std::string_view(data).substr(kIdStart, data.find('\0', kIdStart) - kIdStart);
    const std::string frame = ondrelxb::BuildFrame(Reply(data), requestId, 'R');
    GetOnRead()(*this, frame.substr(10));
  }

 protected:
  // The reply to one request frame (as sent, length field included).
  virtual const ondrelxb::TRpcFunction& Reply(const std::string& request) = 0;
};

}  // namespace benchstats
