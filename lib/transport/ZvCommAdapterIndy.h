#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <limits>
#include <memory>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "log/ZvLog.h"
#include "platform/LoopingThread.h"
#include "platform/TcpClient.h"
#include "transport/ZvCommAdapter.h"

namespace ondrelxb {

class TxbTCPClient : public TTcpClient {};

class TZvCommAdapterIndy;

// What one reader step took from its byte source.
enum TFrameRead : std::uint8_t { frNothing, frSkipped, frBody };

// Cuts the incoming byte stream into frames by their 10-byte length field and hands
// each body to the adapter's OnRead, on this thread or on the main thread.
class TZvReadThread : public TLoopingThread {
 public:
  explicit TZvReadThread(TZvCommAdapterIndy& adapter);
  ~TZvReadThread() override;

  void DeliverFrame();
  // DeliverFrame on the main thread, with the whole frames buffered behind it.
  void DeliverBurst(TxbTCPClient& client);
  // While the main thread has frames in hand: takes in what has arrived, answers pings
  // at once and keeps every other frame, in order, for the next delivery.
  void ReadAhead(TxbTCPClient& client);
  // The frames ReadAhead kept, on the main thread, in one hand-over.
  void DeliverAhead(TxbTCPClient& client);
  // Main thread, inside a delivery that ends this reader: terminates it and returns once
  // ReadAhead has left the connection for good.
  void EndReadAhead();
  // Logs a failed step and tells the adapter's OnReaderEnd, on the thread frames are
  // delivered on; an end that was asked for is neither logged nor told.
  void OnReaderException(TLoopingThread& thread, std::exception_ptr error);

  // The length field's value: blanks and control bytes trimmed, a signed decimal;
  // anything else counts as 0. Digits beyond 32 bits keep their value, so that the
  // reader ends the connection on them rather than falling out of step.
  static long long ParseLengthField(std::string_view field);
  // Whether the bytes begin with a whole frame; a length field of kLengthFieldSize or less is one.
  static bool HoldsWholeFrame(std::string_view buffered);

 protected:
  void Step() override;

 private:
  // ReadFrameBody; a length beyond the maximum also shuts the connection down.
  TFrameRead ReadFrame(TxbTCPClient& client, int waitMs, std::string& body);

  ILoggingPtr logger_;
  TZvCommAdapterIndy& adapter_;
  std::string frameData_;
  std::vector<std::string> burst_;  // bodies behind frameData_, kept for their capacity
  std::deque<std::string> ahead_;   // read while a hand-over waited, not yet delivered
  std::size_t aheadBytes_ = 0;
  std::exception_ptr aheadFailure_;  // raised once the frames read before it are delivered
  std::atomic<bool> readingAhead_{false};
};

class TZvCommAdapterIndy : public TZvCommAdapter {
 public:
  // Total frame length (length field included) above which the reader gives up.
  // Room for the 64 MiB contents the benchmark sends, yet a garbled length is refused.
  static constexpr std::size_t kDefaultMaxFrameSize = std::size_t{256} << 20;

  TZvCommAdapterIndy();
  ~TZvCommAdapterIndy() override;  // stops and joins a live reader, closes the socket

  void SetPort(int port) override;
  int GetPort() const override;
  void SetHost(const std::string& host) override;
  std::string GetHost() const override;
  void Connect() override;
  void StartReading() override;
  void StopReading() override;
  void SocketDisconnect() override;
  void SocketDisconnectAtOnce() override;
  void SetWriteTimeout(int milliseconds) override;
  // Why a write ended the connection ("The server stopped reading: ..."); empty if none did.
  std::string WriteFailure() const;
  void Send(const std::string& data) override;
  void SendWithin(const std::string& data, int waitMs) override;
  void SendBounded(const std::string& data, int limitMs) override;
  void SendHeld(const std::string& data) override;
  void Flush() override;
  std::size_t HeldCount() const override { return heldCount_.load(); }
  void FlushUnlessWriting() override;
  bool Connected() override;
  std::string GetName() const override { return "TZvCommAdapterIndy"; }

  // Bounds Connect's host lookup and handshake together; 0 or less: the system's own limit.
  void SetConnectTimeout(int milliseconds) override { client_->SetConnectTimeout(milliseconds); }
  void Interrupt() override { client_->Shutdown(); }
  int GetConnectTimeout() const noexcept { return client_->GetConnectTimeout(); }

  // TLS for the next Connect (off by default); refused while connected.
  void SetTls(const TTlsSettings& settings) override;
  const TTlsSettings& GetTls() const noexcept { return client_->GetTls(); }

  void SetMaxFrameSize(std::size_t bytes) noexcept { maxFrameSize_.store(bytes); }
  std::size_t GetMaxFrameSize() const noexcept { return maxFrameSize_.load(); }

  // Calls OnRead with this adapter and the frame body.
  void DoRead(const std::string& data);
  // Calls OnReaderEnd with this adapter and the reason.
  void DoReaderEnd(const std::string& reason);
  TxbTCPClient& GetClient() noexcept { return *client_; }
  const ILoggingPtr& GetLogger() const noexcept { return logger_; }

 private:
  // Terminates the reader, wakes it if asked, waits for it and releases it. A reader
  // that cannot be waited for (this runs inside its delivery) is let go to finish alone.
  void EndReader(bool wakeSocket);
  void Disconnect(bool pause);
  // Frames held for a connection that is over never go out on the next one.
  // Moves the held frames to writing_; the caller holds writeMutex_.
  void TakeHeld();
  // Writes writing_ and empties it; the caller holds writeMutex_.
  void WriteTaken(int limitMs);
  void DropHeld();
  void WriteHeld(std::unique_lock<std::mutex>& writing);
  // Writes the held frames and then data; the caller holds writeMutex_.
  void WriteWithHeld(const std::string& data, int limitMs = 0);

  std::unique_ptr<TxbTCPClient> client_;
  // Written on the controlling thread only, under the lock: Send reads it on any thread.
  std::shared_ptr<TZvReadThread> reader_;
  mutable std::mutex readerMutex_;
  mutable std::mutex writeFailureMutex_;
  std::string writeFailure_;
  // Every write goes here: a timed-out one ends the connection.
  void Write(const std::string& bytes, int limitMs = 0);
  std::shared_ptr<TZvReadThread> Reader() const;
  void SetReader(std::shared_ptr<TZvReadThread> reader);
  // The disconnect pause: pumping on a window's main thread, a sleep elsewhere.
  void Pause();
  std::atomic<std::uint64_t> connects_{0};
  std::mutex writeMutex_;  // a reply from the reader and a request never interleave
  // Frames of SendHeld, written ahead of the next write; taken under writeMutex_ so
  // that they leave in order.
  std::mutex heldMutex_;
  std::string held_;
  std::string writing_;  // guarded by writeMutex_: what TakeHeld took
  std::atomic<std::size_t> heldCount_{0};
  std::atomic<std::size_t> maxFrameSize_{kDefaultMaxFrameSize};
};


// The framing of one reader step over any byte source with the TCP client's read
// operations, so that it can also be driven without a socket (fuzzing). A length
// field above maxFrameSize raises std::length_error (the reader's failure handler logs it).
template <class Source>
TFrameRead ReadFrameBody(Source& source, int waitMs, std::size_t maxFrameSize, std::string& body) {
  // A frame already whole in the buffer needs no system call; with only part of one
  // buffered there is nothing to wait for: only collect what is there.
  bool whole = false;
  if constexpr (requires { source.BufferedBytes(); }) whole = TZvReadThread::HoldsWholeFrame(source.BufferedBytes());
  if (!whole) source.WaitForData(source.InputBufferIsEmpty() ? waitMs : 0);
  if (source.InputBufferIsEmpty()) return frNothing;
  const std::string field = source.ReadExact(kLengthFieldSize);
  const long long total = TZvReadThread::ParseLengthField(field);
  if (total <= static_cast<long long>(kLengthFieldSize)) {
    body.clear();
    return frSkipped;
  }
  // Beyond 32 bits is out of step with the stream, whatever maximum was set.
  const std::size_t limit = std::min<std::size_t>(maxFrameSize, std::numeric_limits<std::int32_t>::max());
  if (static_cast<unsigned long long>(total) > limit) {
    throw std::length_error("Frame length " + std::to_string(total) + " exceeds the maximum frame size of " +
                            std::to_string(limit));
  }
  source.ReadExactInto(body, static_cast<std::size_t>(total) - kLengthFieldSize);
  return frBody;
}

}  // namespace ondrelxb
