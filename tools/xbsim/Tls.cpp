/*
 * Builds one OpenSSL server context from PEM files and makes sessions from it for connected
 * sockets. The constructor loads the certificate, then the key, then the optional client CA, and
 * throws with OpenSSL's reason at the first load that fails. Sessions share the context's settings
 * and each holds its own reference to it.
 */
#include "Tls.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <stdexcept>

namespace ondrelxb::xbsim {

// Takes the oldest queued error and drops the rest, so a later failure cannot report a stale
// reason.
std::string TlsErrorText() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return {};
  const char* reason = ERR_reason_error_string(code);
  return reason != nullptr ? reason : "error " + std::to_string(code);
}

ServerTls::ServerTls(const std::string& certFile, const std::string& keyFile, const std::string& clientCaFile,
                     const std::string& version) {
  ctx_ = SSL_CTX_new(TLS_server_method());
  if (ctx_ == nullptr) throw std::runtime_error("cannot set up TLS: " + TlsErrorText());
  // The destructor does not run when the constructor throws, so the context is freed here.
  const auto fail = [this](const std::string& what) {
    const std::string reason = TlsErrorText();
    SSL_CTX_free(ctx_);
    ctx_ = nullptr;
    throw std::runtime_error(what + ": " + reason);
  };
  // "1.2" sets both bounds to TLS 1.2 and "1.3" both to 1.3; any other text allows 1.2 to 1.3.
  const int min = version == "1.3" ? TLS1_3_VERSION : TLS1_2_VERSION;
  const int max = version == "1.2" ? TLS1_2_VERSION : TLS1_3_VERSION;
  SSL_CTX_set_min_proto_version(ctx_, min);
  SSL_CTX_set_max_proto_version(ctx_, max);
  // Replies are appended to the output between retries of a write.
  SSL_CTX_set_mode(ctx_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // One receive takes every record that has arrived, not a header and a body each.
  SSL_CTX_set_read_ahead(ctx_, 1);
  SSL_CTX_set_default_read_buffer_len(ctx_, 64 * 1024);
  if (SSL_CTX_use_certificate_chain_file(ctx_, certFile.c_str()) != 1) fail("cannot load --tls-cert '" + certFile + "'");
  if (SSL_CTX_use_PrivateKey_file(ctx_, keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
    fail("cannot load --tls-key '" + keyFile + "'");
  }
  if (SSL_CTX_check_private_key(ctx_) != 1) fail("--tls-key does not match --tls-cert");
  if (!clientCaFile.empty()) {
    if (SSL_CTX_load_verify_locations(ctx_, clientCaFile.c_str(), nullptr) != 1) {
      fail("cannot load --tls-client-ca '" + clientCaFile + "'");
    }
    STACK_OF(X509_NAME)* names = SSL_load_client_CA_file(clientCaFile.c_str());
    // The context takes ownership of the list, which only tells clients which CAs are accepted.
    if (names != nullptr) SSL_CTX_set_client_CA_list(ctx_, names);
    // Without the second flag a client that sends no certificate would still be accepted.
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  }
}

ServerTls::~ServerTls() { SSL_CTX_free(ctx_); }

SSL* ServerTls::NewSession(int fd) const {
  SSL* ssl = SSL_new(ctx_);
  if (ssl == nullptr) return nullptr;
  // The session does not own fd: freeing the session leaves the socket open.
  SSL_set_fd(ssl, fd);
  SSL_set_accept_state(ssl);
  return ssl;
}

}  // namespace ondrelxb::xbsim
