#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "protocol/xbSocketInterfaces.h"
#include "qos/xbQosTypes.h"
#include "transport/ZvCommInterfaces.h"  // kLengthFieldSize

namespace ondrelxb {

class TRpcFunction : public IRpcFunction {
 public:
  TRpcFunction();

  std::string GetQos() const override { return qos_; }
  void SetQos(std::string qos) override { qos_ = std::move(qos); }
  std::string GetKey() const override { return key_; }
  void SetKey(std::string key) override { key_ = std::move(key); }
  std::string GetContent() const override { return content_; }
  void SetContent(std::string content) override { content_ = std::move(content); }
  IMsgUnitListPtr GetMsgUnits() const override { return msgUnits_; }
  void SetMsgUnits(IMsgUnitListPtr units) override { msgUnits_ = std::move(units); }
  std::string GetMethodName() const override { return methodName_; }
  void SetMethodName(std::string methodName) override { methodName_ = std::move(methodName); }
  std::string GetSessionId() const override { return sessionId_; }
  void SetSessionId(std::string sessionId) override { sessionId_ = std::move(sessionId); }

  // Borrowed views so that building a frame copies each text once.
  const std::string& QosRef() const noexcept { return qos_; }
  const std::string& KeyRef() const noexcept { return key_; }
  const std::string& ContentRef() const noexcept { return content_; }

 private:
  std::string qos_;
  std::string key_;
  std::string content_;
  IMsgUnitListPtr msgUnits_;
  std::string methodName_;
  std::string sessionId_;
};

// Every list operation takes the list's own lock; the other fields have a lock of their own.
class TRpcResult : public TMsgUnitList, public IRpcResult {
 public:
  TRpcResult() = default;
  TRpcResult(std::string flags, std::string requestId, std::string methodName)
      : flags_(std::move(flags)), requestId_(std::move(requestId)), methodName_(std::move(methodName)) {}

  std::int32_t GetErrorCode() const override;
  std::string GetErrorText() const override;
  void SetError(std::int32_t code, std::string text) override;
  bool HasError() const override;
  IMsgUnitPtr GetMsgUnit(int index) const override;
  std::string GetFlags() const override;
  void SetFlags(std::string flags) override;
  std::string GetMethodName() const override;
  void SetMethodName(std::string methodName) override;
  std::string GetRequestId() const override;
  void SetRequestId(std::string requestId) override;

 private:
  mutable std::mutex fieldMutex_;
  std::string flags_;
  std::string requestId_;
  std::string methodName_;
  std::int32_t errorCode_ = 0;
  std::string errorText_;
};

// One encoded unit: QoS, NUL, key, NUL, content byte count in decimal, NUL, content.
std::string FormatMsgUnit(std::string_view qos, std::string_view key, std::string_view content);

// The complete frame, its 10-digit length field included. messageType is 'I' or 'R'.
std::string BuildFrame(const IRpcFunction& call, std::string_view requestId, char messageType);
// The same for a call of one unit, from its texts.
std::string BuildFrame(std::string_view methodName, std::string_view sessionId, std::string_view requestId,
                       char messageType, std::string_view qos, std::string_view key, std::string_view content);

// A parsed unit costs far more memory than its four bytes of framing, so a frame may hold
// only as many units as its size pays for: one per kFrameBytesPerUnit bytes, and never
// fewer than kMinUnitBudget (small replies of many small units stay welcome).
inline constexpr std::size_t kFrameBytesPerUnit = 128;
inline constexpr std::size_t kMinUnitBudget = 4096;
constexpr std::size_t MaxUnitsInFrame(std::size_t bodySize) noexcept {
  return bodySize / kFrameBytesPerUnit > kMinUnitBudget ? bodySize / kFrameBytesPerUnit : kMinUnitBudget;
}

// Parses a frame given without its length field. Throws ConversionError when a content
// length is empty or not a decimal integer, or when the frame holds more units than
// MaxUnitsInFrame; never reads past the end of body.
IRpcResultPtr ParseFrame(std::string_view body);

}  // namespace ondrelxb
