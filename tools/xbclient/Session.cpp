#include "Session.h"

#include <cmath>
#include <utility>
#include <vector>

namespace ondrelxb::xbclient {
namespace {

// After Ctrl-C the logout waits this long at most.
constexpr std::chrono::milliseconds kInterruptedLogout(200);

std::chrono::milliseconds Millis(double seconds) {
  return std::chrono::milliseconds(static_cast<long long>(std::ceil(seconds * 1000)));
}

// The administrative loader's units: the texts of the messages, as they came.
TAdminUnits ToAdminUnits(std::vector<xb::Message> messages) {
  TAdminUnits units;
  units.reserve(messages.size());
  for (xb::Message& m : messages) units.push_back({std::move(m.key_xml), std::move(m.content), std::move(m.qos_xml)});
  return units;
}

}  // namespace

bool IsServerError(const xb::error& e) { return e.code() == xb::errc::server_error; }

bool FromServer(const xb::error& e) { return IsServerError(e) || e.code() == xb::errc::login_refused; }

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
      // A request's own time-out bounds the logout too.
      .request_timeout = Millis(args_.requestTimeoutSeconds),
      .connect_timeout = Millis(args_.connectTimeoutSeconds),
      .logout_timeout = Millis(args_.requestTimeoutSeconds),
      .tls = {args_.tls, args_.caFile, args_.certFile, args_.keyFile},
      .stop = stop_.get_token(),
      .reconnect = {.enabled = args_.reconnect},
      .resumable = args_.reconnect,
  });
}

void Session::LogOut() {
  if (!client_) return;
  Interrupted() ? client_->close(kInterruptedLogout) : client_->close();
}

AdminGet Session::AdminGetter() {
  return [this](const std::string& oid) { return ToAdminUnits(Xb().get(oid)); };
}

AdminGetAsync Session::AsyncAdminGetter() {
  return [this](const std::string& oid, AdminDone done) {
    Xb().get_async(oid, {},
                   xb::Client::Completion<std::vector<xb::Message>>(
                       [done = std::move(done)](std::exception_ptr failure, std::vector<xb::Message> messages) {
                         done(std::move(failure), ToAdminUnits(std::move(messages)));
                       }));
  };
}

bool IsServerRefusal(const std::exception_ptr& error) {
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const xb::error& e) {
    return IsServerError(e);
  } catch (...) {
    return false;
  }
}

// Watcher thread. A wait of our own (between updates, between refreshes) is woken;
// a wait inside the library ends through its lost-connection path.
void Session::OnInterrupt() {
  Notify([] {});
  if (!ownWait_.load()) stop_.request_stop();
}

}  // namespace ondrelxb::xbclient
