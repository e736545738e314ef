#include "protocol/xbSocket.h"

namespace ondrelxb {

// The protocol handler a client component logs in with.
IXmlBlasterAccessPtr NewProtocolHandler() { return std::make_shared<TxbProtocolHandlerIndy>(); }

}  // namespace ondrelxb
