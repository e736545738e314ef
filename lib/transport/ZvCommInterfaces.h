#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "platform/TlsSession.h"

namespace ondrelxb {

class ISocketCommAdapter;

// Every frame starts with its whole length, this many decimal digits; the adapter reads
// by it and the frame unit writes it.
inline constexpr std::size_t kLengthFieldSize = 10;

// Frame handler: the adapter that read the frame and the frame body (the frame
// without its length field).
using TReadEvent = std::function<void(ISocketCommAdapter& sender, const std::string& data)>;

// Reader end: the adapter and why its reader ended without being asked to (the peer
// closed, a read failed, a frame was too long, OnRead raised). Called once per reader,
// on the thread OnRead runs on: the reader thread with DirectDispatch, else the main
// thread through the event host.
using TReaderEndEvent = std::function<void(ISocketCommAdapter& sender, const std::string& reason)>;

// Early look at a frame, on the reader thread, before a windowed program hands it to
// the main thread: true means it was handled there and is not handed over. So a busy
// main thread does not keep a frame the server waits for (a ping) unanswered.
using TReaderFrameEvent = std::function<bool(const std::string& data)>;

// What the protocol handler sees of the network: whole frames out, whole frames in.
class ISocketCommAdapter {
 public:
  virtual ~ISocketCommAdapter() = default;
  virtual void SetOnRead(TReadEvent handler) = 0;
  virtual TReadEvent GetOnRead() const = 0;
  virtual void SetPort(int port) = 0;
  virtual int GetPort() const = 0;
  virtual void SetHost(const std::string& host) = 0;
  virtual std::string GetHost() const = 0;
  virtual bool GetDirectDispatch() const = 0;
  virtual void SetDirectDispatch(bool direct) = 0;
  virtual void Connect() = 0;
  virtual void SocketDisconnect() = 0;
  virtual bool Connected() = 0;
  virtual void StartReading() = 0;
  virtual void StopReading() = 0;
  virtual void Send(const std::string& data) = 0;
  virtual std::string GetName() const = 0;
  // An adapter whose reader never ends on its own may keep the defaults.
  virtual void SetOnReaderEnd(TReaderEndEvent /*handler*/) {}
  virtual TReaderEndEvent GetOnReaderEnd() const { return {}; }
  // Only an adapter that hands frames to the main thread needs it.
  virtual void SetOnReaderFrame(TReaderFrameEvent /*handler*/) {}
  // A frame that may wait to travel with the next ones in one write: it leaves with the
  // next Send or Flush, or before the reader waits for data again. Only for a caller
  // that knows replies are under way, which wake the reader. Default: sent at once.
  virtual void SendHeld(const std::string& data) { Send(data); }
  // Writes what SendHeld holds.
  virtual void Flush() {}
  // Flush, unless another write holds the connection now: that one took the held
  // frames with it, and any held since leave before the reader waits for data again.
  // For a caller about to wait for replies, which wake the reader.
  virtual void FlushUnlessWriting() { Flush(); }
  // The number of frames SendHeld holds now.
  virtual std::size_t HeldCount() const { return 0; }
  // SocketDisconnect without its pause, for a logout whose reply has come: the server
  // has nothing left to see.
  virtual void SocketDisconnectAtOnce() { SocketDisconnect(); }
  // Send, but when another write holds the connection longer than waitMs, raise
  // ClosedSocketError instead of waiting for it: for a logout that must keep to its
  // time-out while a write is stuck. Default: Send.
  virtual void SendWithin(const std::string& data, int /*waitMs*/) { Send(data); }
  // Send, the write bounded by limitMs (a request's own time-out) in place of the
  // connection's write time-out.
  virtual void SendBounded(const std::string& data, int /*limitMs*/) { Send(data); }
  // Milliseconds a write may take before it ends the connection as one whose peer
  // stopped reading; 0: no bound.
  virtual void SetWriteTimeout(int /*milliseconds*/) {}
  // Taken at the next Connect: the bound of the dial (ms; 0: none) and TLS. An adapter
  // without a network of its own keeps the defaults.
  virtual void SetConnectTimeout(int /*milliseconds*/) {}
  virtual void SetTls(const TTlsSettings& /*settings*/) {}
  // From any thread: wakes a dial or a read under way; the reader then ends as lost.
  virtual void Interrupt() {}
};
using ISocketCommAdapterPtr = std::shared_ptr<ISocketCommAdapter>;

}  // namespace ondrelxb
