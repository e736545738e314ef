#pragma once

#include <string>

using SSL_CTX = struct ssl_ctx_st;
using SSL = struct ssl_st;

namespace ondrelxb::xbsim {

// The server side of TLS: certificate and key, and when a client CA is given,
// a client certificate from that CA required of every connection.
class ServerTls {
 public:
  // version: "" (TLS 1.2 and 1.3), "1.2" or "1.3". Throws std::runtime_error naming the file.
  ServerTls(const std::string& certFile, const std::string& keyFile, const std::string& clientCaFile,
            const std::string& version);
  ~ServerTls();
  ServerTls(const ServerTls&) = delete;
  ServerTls& operator=(const ServerTls&) = delete;

  // A server session over a non-blocking socket; the caller frees it.
  SSL* NewSession(int fd) const;

 private:
  SSL_CTX* ctx_ = nullptr;
};

// OpenSSL's reason for the last failure on this thread, "" when none.
std::string TlsErrorText();

}  // namespace ondrelxb::xbsim
