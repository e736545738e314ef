#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "qos/xbQosInterfaces.h"

namespace ondrelxb {

// The call record an outgoing frame is built from. When the unit list holds units they
// are sent; otherwise one unit made of the record's own QoS, key and content.
class IRpcFunction {
 public:
  virtual ~IRpcFunction() = default;
  virtual std::string GetQos() const = 0;
  virtual void SetQos(std::string qos) = 0;
  virtual std::string GetKey() const = 0;
  virtual void SetKey(std::string key) = 0;
  virtual std::string GetContent() const = 0;
  virtual void SetContent(std::string content) = 0;
  virtual IMsgUnitListPtr GetMsgUnits() const = 0;
  virtual void SetMsgUnits(IMsgUnitListPtr units) = 0;
  virtual std::string GetMethodName() const = 0;
  virtual void SetMethodName(std::string methodName) = 0;
  virtual std::string GetSessionId() const = 0;
  virtual void SetSessionId(std::string sessionId) = 0;
};
using IRpcFunctionPtr = std::shared_ptr<IRpcFunction>;

// A parsed frame: its message units, plus header flags, request id, method name and
// an error number/text. The session id of the frame is not kept.
class IRpcResult : public virtual IMsgUnitList {
 public:
  virtual std::int32_t GetErrorCode() const = 0;
  virtual std::string GetErrorText() const = 0;
  virtual void SetError(std::int32_t code, std::string text) = 0;
  virtual bool HasError() const = 0;
  // Throws ListIndexError outside the list.
  virtual IMsgUnitPtr GetMsgUnit(int index) const = 0;
  virtual std::string GetFlags() const = 0;
  virtual void SetFlags(std::string flags) = 0;
  virtual std::string GetMethodName() const = 0;
  virtual void SetMethodName(std::string methodName) = 0;
  virtual std::string GetRequestId() const = 0;
  virtual void SetRequestId(std::string requestId) = 0;
};
using IRpcResultPtr = std::shared_ptr<IRpcResult>;

}  // namespace ondrelxb
