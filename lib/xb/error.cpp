#include "ondrelxb/xb/error.hpp"

namespace xb {

namespace {

class Category final : public std::error_category {
 public:
  const char* name() const noexcept override { return "ondrelxb"; }
  std::string message(int value) const override {
    switch (static_cast<errc>(value)) {
      case errc::no_server: return "no server at the address";
      case errc::login_refused: return "login refused";
      case errc::timeout: return "no reply within the time-out";
      case errc::connection_lost: return "connection lost";
      case errc::server_error: return "the server refused the request";
      case errc::not_connected: return "not connected";
      case errc::bad_argument: return "bad argument";
      case errc::protocol_error: return "unreadable reply";
      case errc::unclaimed: return "a message no handler claimed";
    }
    return "unknown error";
  }
};

}  // namespace

const std::error_category& category() noexcept {
  // Standard error categories compare by address, so every call must return this same object.
  static const Category instance;
  return instance;
}

}  // namespace xb
