#pragma once

#include <atomic>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "log/ZvLog.h"
#include "platform/LoopingThread.h"
#include "platform/TcpClient.h"
#include "transport/ZvCommAdapter.h"

namespace ondrelxb {

class TxbTCPClient : public TTcpClient {};

class TZvCommAdapterIndy;

// Cuts the incoming byte stream into frames by their 10-byte length field and hands
// each body to the adapter's OnRead, on this thread or on the main thread.
class TZvReadThread : public TLoopingThread {
 public:
  explicit TZvReadThread(TZvCommAdapterIndy& adapter);
  ~TZvReadThread() override;

  void DeliverFrame();
  void OnReaderException(TLoopingThread& thread, std::exception_ptr error);

  // The length field's value: blanks and control bytes trimmed, a signed 32-bit
  // decimal; anything else counts as 0.
  static long long ParseLengthField(const std::string& field);

 protected:
  void Step() override;

 private:
  ILoggingPtr logger_;
  TZvCommAdapterIndy& adapter_;
  std::string frameData_;
};

class TZvCommAdapterIndy : public TZvCommAdapter {
 public:
  // Total frame length (length field included) above which the reader gives up.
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
  void Send(const std::string& data) override;
  bool Connected() override;
  std::string GetName() const override { return "TZvCommAdapterIndy"; }

  void SetMaxFrameSize(std::size_t bytes) noexcept { maxFrameSize_.store(bytes); }
  std::size_t GetMaxFrameSize() const noexcept { return maxFrameSize_.load(); }

  // Calls OnRead with this adapter and the frame body.
  void DoRead(const std::string& data);
  TxbTCPClient& GetClient() noexcept { return *client_; }
  const ILoggingPtr& GetLogger() const noexcept { return logger_; }

 private:
  // Terminates the reader, wakes it if asked, waits for it and releases it. A reader
  // asking for its own end is kept until another thread can join it.
  void EndReader(bool wakeSocket);
  void JoinRetiredReaders();

  std::unique_ptr<TxbTCPClient> client_;
  std::unique_ptr<TZvReadThread> reader_;  // written on the controlling thread only
  std::vector<std::unique_ptr<TZvReadThread>> retired_;
  std::mutex writeMutex_;  // a reply from the reader and a request never interleave
  std::atomic<std::size_t> maxFrameSize_{kDefaultMaxFrameSize};
};

}  // namespace ondrelxb
