#include "Session.h"

#include <cmath>

#include "protocol/xbAccessTypes.h"
#include "qos/xbQosTypes.h"

namespace ondrelxb::xbclient {
namespace {

// After Ctrl-C the logout waits this long at most.
constexpr std::chrono::milliseconds kInterruptedLogout(200);
// How long a request, and the logout, wait for a reply otherwise.
constexpr std::chrono::milliseconds kRequestTimeout(5000);

// The administrative loader reads the old API's unit lists.
IMsgUnitListPtr ToUnitList(const std::vector<xb::Message>& messages) {
  auto units = std::make_shared<TMsgUnitList>();
  for (const xb::Message& m : messages) units->Add(std::make_shared<TMsgUnit>(m.key_xml, m.content, m.qos_xml));
  return units;
}

// The loader takes a refused query (a session gone meanwhile) by the old API's type.
std::exception_ptr ForLoader(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const xb::error& e) {
    if (IsServerError(e)) return std::make_exception_ptr(ServerError(e.text(), e.server_code()));
  } catch (...) {
  }
  return failure;
}

}  // namespace

bool IsServerError(const xb::error& e) { return e.code() == xb::errc::server_error; }

Session::Session(const Args& args, const std::string& password) : args_(args), password_(password) {
  SetInterruptHook([this] { OnInterrupt(); });
}

Session::~Session() {
  SetInterruptHook({});
  // Leave politely even after a failed command; the command's error is what counts.
  LogOut();
}

void Session::Open() {
  client_.emplace(xb::Options{
      .host = args_.host,
      .port = static_cast<std::uint16_t>(args_.port),
      .user = args_.user,
      .password = password_,
      .session_name = args_.session,
      .request_timeout = kRequestTimeout,
      .connect_timeout = std::chrono::milliseconds(static_cast<long long>(std::ceil(args_.connectTimeoutSeconds * 1000))),
      .logout_timeout = kRequestTimeout,
      .tls = {args_.tls, args_.caFile, args_.certFile, args_.keyFile},
      .stop = stop_.get_token(),
  });
}

void Session::LogOut() {
  if (!client_) return;
  Interrupted() ? client_->close(kInterruptedLogout) : client_->close();
}

AdminGet Session::AdminGetter() {
  return [this](const IGetKeyPtr& key, const IGetQosPtr&) { return ToUnitList(Xb().get(key->GetOid())); };
}

AdminGetAsync Session::AsyncAdminGetter() {
  return [this](const IGetKeyPtr& key, const IGetQosPtr&, TAsyncDone<IMsgUnitListPtr> done) {
    Xb().get_async(key->GetOid(), {},
                   xb::Client::Completion<std::vector<xb::Message>>(
                       [done = std::move(done)](std::exception_ptr failure, std::vector<xb::Message> messages) {
                         done(failure ? TAsyncResult<IMsgUnitListPtr>::Failure(ForLoader(failure))
                                      : TAsyncResult<IMsgUnitListPtr>::Success(ToUnitList(messages)));
                       }));
  };
}

// Watcher thread. A wait of our own (between updates, between refreshes) is woken;
// a wait inside the library ends through its lost-connection path.
void Session::OnInterrupt() {
  Notify([] {});
  if (!ownWait_.load()) stop_.request_stop();
}

}  // namespace ondrelxb::xbclient
