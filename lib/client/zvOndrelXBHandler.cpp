#include <stdexcept>

#include "protocol/xbAccessTypes.h"

namespace ondrelxb {

// The protocol handler a client component logs in with.
IXmlBlasterAccessPtr NewProtocolHandler() {
  // Until the SOCKET handler offers IXmlBlasterAccess.
  throw std::runtime_error("No protocol handler available");
}

}  // namespace ondrelxb
