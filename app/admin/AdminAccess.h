#pragma once

// The administrative getters over the library's own get: the client component's or an
// IXmlBlasterAccess's, with its key and QoS objects, unit lists and error types.

#include <exception>
#include <functional>

#include "admin/AdminView.h"
#include "protocol/xbAsync.h"
#include "qos/xbQosInterfaces.h"

namespace ondrelxb {

using UnitListGet = std::function<IMsgUnitListPtr(const IGetKeyPtr&, const IGetQosPtr&)>;
using UnitListGetAsync = std::function<void(const IGetKeyPtr&, const IGetQosPtr&, TAsyncDone<IMsgUnitListPtr>)>;

// Each get asks with a key holding the oid (not an XPath) and a get QoS with its
// defaults; a reply without a list has no units. Errors pass unchanged.
AdminGet AdminGetOver(UnitListGet get);
AdminGetAsync AdminGetAsyncOver(UnitListGetAsync get);

TAdminUnits ToAdminUnits(const IMsgUnitListPtr& units);

// The server refused the query: the library raises a ServerError for it.
bool IsServerRefusal(const std::exception_ptr& error);

}  // namespace ondrelxb
