#include "protocol/xbSocket.h"

namespace ondrelxb {

// The protocol handler a client component logs in with.
IXmlBlasterAccessPtr NewProtocolHandler() { return std::make_shared<TxbProtocolHandlerIndy>(); }

// Other handlers (fakes in tests) have no connect time-out.
void ApplyConnectTimeout(IXmlBlasterAccess& access, int milliseconds) {
  if (auto* handler = dynamic_cast<TxbProtocolHandlerIndy*>(&access)) handler->SetConnectTimeout(milliseconds);
}

}  // namespace ondrelxb
