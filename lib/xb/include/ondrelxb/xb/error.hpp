#pragma once

#include <string>
#include <system_error>

namespace xb {

// What went wrong, by what the caller can do about it.
enum class errc {
  no_server = 1,     // nothing answered at the address (refused, unreachable, lookup failed,
                     // dial timed out), or a TLS server failed its verification
  login_refused,     // the server answered the login with an error (user, password, session limit)
  timeout,           // the connection stands but no reply came within the time-out
  connection_lost,   // the connection ended before the reply came, or had ended before the call
  server_error,      // the server answered the request with an error; see error::server_code()
  not_connected,     // the client was closed
  bad_argument,      // the call was refused before anything was sent
  protocol_error,    // the server's reply could not be read
  unclaimed,         // a message reached no handler (see Client::on_message)
};

const std::error_category& category() noexcept;

inline std::error_code make_error_code(errc e) noexcept { return {static_cast<int>(e), category()}; }

// Every failure of this layer. code() compares equal to an errc value; what() is the
// library's message followed by the code's; text() is the library's message alone
// (with the server's text for server_error and login_refused); server_code() is the
// server's own error code text ("user.illegalArgument", ...) for server_error and
// login_refused, else empty.
class error : public std::system_error {
 public:
  error(errc code, const std::string& message, std::string server_code = {})
      : std::system_error(make_error_code(code), message), text_(message), server_code_(std::move(server_code)) {}
  const std::string& text() const noexcept { return text_; }
  const std::string& server_code() const noexcept { return server_code_; }

 private:
  std::string text_;
  std::string server_code_;
};

}  // namespace xb

template <>
struct std::is_error_code_enum<xb::errc> : std::true_type {};
