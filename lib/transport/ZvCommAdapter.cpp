#include "transport/ZvCommAdapter.h"

#include <stdexcept>

#include "log/ZvLogFactory.h"
#include "platform/AppKind.h"

namespace ondrelxb {

TZvCommAdapter::TZvCommAdapter()
    : logger_(TLogFactory::GetLogger("TZvCommAdapter")), directDispatch_(IsConsoleProgram()) {}

void TZvCommAdapter::SetOnRead(TReadEvent handler) {
  auto held = handler ? std::make_shared<const TReadEvent>(std::move(handler)) : nullptr;
  std::lock_guard lock(onReadMutex_);
  onRead_ = std::move(held);
}

TReadEvent TZvCommAdapter::GetOnRead() const {
  const auto handler = OnReadHandler();
  return handler ? *handler : TReadEvent();
}

std::shared_ptr<const TReadEvent> TZvCommAdapter::OnReadHandler() const {
  std::lock_guard lock(onReadMutex_);
  return onRead_;
}

void TZvCommAdapter::SetOnReaderEnd(TReaderEndEvent handler) {
  std::lock_guard lock(onReadMutex_);
  onReaderEnd_ = std::move(handler);
}

TReaderEndEvent TZvCommAdapter::GetOnReaderEnd() const {
  std::lock_guard lock(onReadMutex_);
  return onReaderEnd_;
}

void TZvCommAdapter::SetOnReaderFrame(TReaderFrameEvent handler) {
  auto held = handler ? std::make_shared<const TReaderFrameEvent>(std::move(handler)) : nullptr;
  std::lock_guard lock(onReadMutex_);
  onReaderFrame_ = std::move(held);
}

bool TZvCommAdapter::DoReaderFrame(const std::string& data) const {
  std::shared_ptr<const TReaderFrameEvent> handler;
  {
    std::lock_guard lock(onReadMutex_);
    handler = onReaderFrame_;
  }
  return handler && (*handler)(data);
}

void TZvCommAdapter::LogTrace(const std::string& text) {
  // The text is built only when trace is enabled.
  if (logger_->IsEnabled(llTrace)) logger_->Trace(GetName() + ": " + text);
}

void TZvCommAdapter::CheckNotConnected() {
  if (Connected()) throw std::runtime_error("Transport layer is already connected");
}

}  // namespace ondrelxb
