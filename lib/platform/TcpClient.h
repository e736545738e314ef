#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <sys/socket.h>

#include "platform/TlsSession.h"

namespace ondrelxb {

// One address that a host name resolved to.
struct TSocketAddress {
  sockaddr_storage address{};
  socklen_t length = 0;
};

// Resolves host and port to the addresses to try, in order; raises SocketError when
// the name does not resolve. It may block: Connect runs it on a thread of its own.
using TResolver = std::function<std::vector<TSocketAddress>(const std::string& host, int port)>;

// A blocking TCP client with an input buffer. One reading thread may use the read
// side (WaitForData, ReadExact, CheckForDisconnect) while another writes; Write is
// not serialised here. Connect/Close belong to the controlling thread and must not
// run while a read is in progress; Shutdown() is the way to wake a blocked reader.
// Failures raise the classes of platform/Errors.h.
class TTcpClient {
 public:
  TTcpClient() = default;
  virtual ~TTcpClient();
  TTcpClient(const TTcpClient&) = delete;
  TTcpClient& operator=(const TTcpClient&) = delete;

  static constexpr int kDefaultConnectTimeoutMs = 10000;

  void SetHost(std::string host) { host_ = std::move(host); }
  const std::string& GetHost() const noexcept { return host_; }
  // Kept as given; Connect refuses a port outside 1..65535.
  void SetPort(int port) noexcept { port_ = port; }
  int GetPort() const noexcept { return port_; }
  // Bounds the host lookup and the handshake together; 0 or less: the system's own limit.
  void SetConnectTimeout(int milliseconds) noexcept { connectTimeoutMs_ = milliseconds; }
  int GetConnectTimeout() const noexcept { return connectTimeoutMs_; }
  // Empty: the system's resolver (SystemResolve).
  void SetResolver(TResolver resolver) { resolver_ = std::move(resolver); }
  static std::vector<TSocketAddress> SystemResolve(const std::string& host, int port);
  // TLS for the next Connect; off by default. The handshake counts into the connect time-out.
  void SetTls(TTlsSettings settings) { tlsSettings_ = std::move(settings); }
  const TTlsSettings& GetTls() const noexcept { return tlsSettings_; }
  // The negotiated TLS version of the open connection, "" without TLS.
  std::string TlsVersion() const;

  // Resolves the host and connects with TCP_NODELAY set, within the connect time-out.
  // Any socket held before is closed first. Lookup and handshake run on a thread of
  // their own while the caller waits in TEventHost::PumpUntil (all events), so on the
  // main thread handed-over calls run and a window keeps repainting meanwhile.
  // SocketError on failure or time-out (naming the address and the time-out); the
  // client stays closed then.
  void Connect();
  // Closes without sending anything but TLS's closing alert; closing a closed client does nothing.
  void Close() noexcept;
  // Shuts both directions down (after TLS's closing alert) so that a blocked read or wait
  // returns at once. Safe from any thread while the socket exists.
  void Shutdown() noexcept;

  bool HasSocket() const noexcept { return fd_.load() >= 0; }
  // A socket exists and neither side has closed the connection.
  bool IsOpen() const noexcept;

  // Waits up to timeoutMs for incoming bytes and moves what arrived into the input
  // buffer. Raises nothing; no wait when the connection is no longer open.
  void WaitForData(int timeoutMs);
  bool InputBufferIsEmpty() const noexcept { return bufferPos_ == bufferEnd_; }
  std::size_t InputBufferSize() const noexcept { return bufferEnd_ - bufferPos_; }
  // The received bytes not yet consumed; valid until the next read or wait.
  std::string_view BufferedBytes() const noexcept {
    return {buffer_.get() + bufferPos_, bufferEnd_ - bufferPos_};
  }

  // Exactly n bytes (buffered ones first), waiting without time-out; "" for n <= 0.
  // ClosedSocketError when this side closed the socket, ConnectionClosedError when
  // the peer did, SocketError on other failures.
  std::string ReadExact(std::ptrdiff_t n);
  // The same into out (resized once to n), for large bodies.
  void ReadExactInto(std::string& out, std::size_t n);

  // ConnectionClosedError when the connection is closed and no buffered bytes remain;
  // SocketError with the reason when TLS failed (a refused client certificate, say).
  void CheckForDisconnect();

  // Writes every byte, blocking. ClosedSocketError when closed on this side;
  // WriteTimeoutError when the bytes are not all out within the write time-out.
  // limitMs > 0 bounds this write in place of the write time-out (a request's own).
  void Write(std::string_view data, int limitMs = 0);
  // Milliseconds a Write may take; 0: no bound.
  void SetWriteTimeout(int milliseconds) noexcept { writeTimeoutMs_.store(milliseconds); }

 private:
  [[noreturn]] void RaiseReadFailure(long result, int error);
  void MakeRoom();
  std::shared_ptr<TTlsSession> Tls() const;
  void WaitForTlsData(TTlsSession& tls, int timeoutMs);

  std::string host_;
  int port_ = 0;
  int connectTimeoutMs_ = kDefaultConnectTimeoutMs;
  TResolver resolver_;
  std::atomic<int> fd_{-1};
  std::mutex fdMutex_;  // Close and Shutdown: the descriptor is closed while nobody shuts it down
  std::atomic<bool> peerClosed_{false};
  std::atomic<int> readError_{0};  // the errno of a failed receive, 0 for an orderly close
  std::atomic<bool> localClosed_{false};
  std::atomic<int> writeTimeoutMs_{0};
  // Owned by the reading thread. A plain array, so that making room for a receive
  // does not clear it first.
  std::unique_ptr<char[]> buffer_;
  std::size_t bufferCapacity_ = 0;
  std::size_t bufferPos_ = 0;
  std::size_t bufferEnd_ = 0;
  int receiveTimeoutMs_ = 0;  // the socket's receive time-out; 0 is none
  TTlsSettings tlsSettings_;
  mutable std::mutex tlsMutex_;  // guards the pointer; the session guards itself
  std::shared_ptr<TTlsSession> tls_;
  std::string tlsReadFailure_;  // owned by the reading thread
};

}  // namespace ondrelxb
