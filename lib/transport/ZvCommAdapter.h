#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "log/ZvLog.h"
#include "transport/ZvCommInterfaces.h"

namespace ondrelxb {

// Base of every adapter: the frame handler slot, the dispatch flag, the logger and
// the guard against reconfiguring a live connection. The network is the subclass's.
class TZvCommAdapter : public ISocketCommAdapter {
 public:
  TZvCommAdapter();

  void SetOnRead(TReadEvent handler) override;
  TReadEvent GetOnRead() const override;
  void SetOnReaderEnd(TReaderEndEvent handler) override;
  TReaderEndEvent GetOnReaderEnd() const override;
  void SetOnReaderFrame(TReaderFrameEvent handler) override;
  // Runs OnReaderFrame; false when none is set.
  bool DoReaderFrame(const std::string& data) const;
  // Read anew for every frame, so a change takes effect with the next one.
  bool GetDirectDispatch() const override { return directDispatch_.load(); }
  void SetDirectDispatch(bool direct) override { directDispatch_.store(direct); }
  void StartReading() override {}
  void StopReading() override {}

  // OnRead as it is now, shared rather than copied: a frame does not copy the handler.
  std::shared_ptr<const TReadEvent> OnReadHandler() const;

  // Class name, ": " and the text, at trace level.
  virtual void LogTrace(const std::string& text);
  // "Transport layer is already connected" while Connected().
  void CheckNotConnected();

 protected:
  ILoggingPtr logger_;

 private:
  mutable std::mutex onReadMutex_;  // the reader takes the handler on its own thread
  std::shared_ptr<const TReadEvent> onRead_;
  TReaderEndEvent onReaderEnd_;
  std::shared_ptr<const TReaderFrameEvent> onReaderFrame_;
  std::atomic<bool> directDispatch_;
};

}  // namespace ondrelxb
