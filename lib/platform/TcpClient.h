#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace ondrelxb {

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

  void SetHost(std::string host) { host_ = std::move(host); }
  const std::string& GetHost() const noexcept { return host_; }
  void SetPort(std::uint16_t port) noexcept { port_ = port; }
  std::uint16_t GetPort() const noexcept { return port_; }

  // Resolves the host and connects, blocking, with TCP_NODELAY set. Any socket held
  // before is closed first. SocketError on failure; the client stays closed then.
  void Connect();
  // Closes without sending anything; closing a closed client does nothing.
  void Close() noexcept;
  // Shuts both directions down so that a blocked read or wait returns at once.
  // Safe from any thread while the socket exists.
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

  // ConnectionClosedError when the connection is closed and no buffered bytes remain.
  void CheckForDisconnect();

  // Writes every byte, blocking. ClosedSocketError when closed on this side.
  void Write(std::string_view data);

 private:
  [[noreturn]] void RaiseReadFailure(long result, int error);
  void MakeRoom();

  std::string host_;
  std::uint16_t port_ = 0;
  std::atomic<int> fd_{-1};
  std::atomic<bool> peerClosed_{false};
  std::atomic<bool> localClosed_{false};
  // Owned by the reading thread. A plain array, so that making room for a receive
  // does not clear it first.
  std::unique_ptr<char[]> buffer_;
  std::size_t bufferCapacity_ = 0;
  std::size_t bufferPos_ = 0;
  std::size_t bufferEnd_ = 0;
  int receiveTimeoutMs_ = 0;  // the socket's receive time-out; 0 is none
};

}  // namespace ondrelxb
