#include "protocol/xbSocket.h"
#include "transport/ZvCommAdapterIndy.h"

namespace ondrelxb {

// The protocol handler a client component logs in with.
IXmlBlasterAccessPtr NewProtocolHandler() { return std::make_shared<TxbProtocolHandlerIndy>(); }

// Other handlers (fakes in tests) have no connect time-out.
void ApplyConnectTimeout(IXmlBlasterAccess& access, int milliseconds) {
  if (auto* handler = dynamic_cast<TxbProtocolHandlerIndy*>(&access)) handler->SetConnectTimeout(milliseconds);
}

void ApplyTls(IXmlBlasterAccess& access, const TTlsSettings& settings) {
  auto* handler = dynamic_cast<TxbProtocolHandlerIndy*>(&access);
  if (handler == nullptr) return;
  if (auto* tcp = dynamic_cast<TZvCommAdapterIndy*>(handler->GetAdapter().get())) tcp->SetTls(settings);
}

}  // namespace ondrelxb
