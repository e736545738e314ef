#include "admin/AdminAccess.h"

#include <memory>
#include <utility>

#include "protocol/xbAccessTypes.h"
#include "qos/xbQosTypes.h"

namespace ondrelxb {

namespace {

IGetKeyPtr KeyOf(const std::string& oid) { return std::make_shared<TGetKey>(oid, false); }

}  // namespace

TAdminUnits ToAdminUnits(const IMsgUnitListPtr& units) {
  TAdminUnits plain;
  if (!units) return plain;
  const int count = units->GetCount();
  plain.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const IMsgUnitPtr unit = units->Get(i);
    if (!unit) break;  // read as the end, so a missing first unit is no value
    plain.push_back({unit->GetKey(), unit->GetContent(), unit->GetQos()});
  }
  return plain;
}

AdminGet AdminGetOver(UnitListGet get) {
  return [get = std::move(get)](const std::string& oid) {
    return ToAdminUnits(get(KeyOf(oid), std::make_shared<TGetQos>()));
  };
}

AdminGetAsync AdminGetAsyncOver(UnitListGetAsync get) {
  return [get = std::move(get)](const std::string& oid, AdminDone done) {
    get(KeyOf(oid), std::make_shared<TGetQos>(),
        [done = std::move(done)](const TAsyncResult<IMsgUnitListPtr>& result) {
          if (result.Failed()) {
            done(result.GetError(), {});
          } else {
            done(nullptr, ToAdminUnits(result.Get()));
          }
        });
  };
}

bool IsServerRefusal(const std::exception_ptr& error) {
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const ServerError&) {
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace ondrelxb
