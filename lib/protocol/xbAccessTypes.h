#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "qos/ZvOndrelXBInterfaces.h"
#include "qos/xbQosInterfaces.h"

namespace ondrelxb {

// Called for every message of an incoming "update": the session id of the
// connect return QoS, then the unit's key, content and QoS.
using TUpdateEvent = std::function<void(const std::string& sessionId, const std::string& key,
                                        const std::string& content, const std::string& qos)>;
// Called for every unit of an incoming "ping" with the unit's content.
using TPingEvent = std::function<void(const std::string& content)>;

// Raised for every error result of a request: "Error: (%d) %s".
class XmlBlasterException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using TUnSubscribeReturnQosList = std::vector<IUnSubscribeReturnQosPtr>;

// One login to one server over the SOCKET protocol.
class IXmlBlasterAccess {
 public:
  virtual ~IXmlBlasterAccess() = default;
  virtual bool GetConnected() const = 0;
  virtual IConnectReturnQosPtr GetConnectReturnQos() const = 0;
  virtual void SetHost(const std::string& host) = 0;
  virtual void SetPort(int port) = 0;
  virtual std::string GetHost() const = 0;
  virtual int GetPort() const = 0;
  virtual TPingEvent GetOnPing() const = 0;
  virtual TUpdateEvent GetOnUpdate() const = 0;
  virtual void SetOnPing(TPingEvent event) = 0;
  virtual void SetOnUpdate(TUpdateEvent event) = 0;
  virtual IConnectReturnQosPtr Connect(const IConnectQosPtr& qos) = 0;
  virtual void Disconnect(const IDisconnectQosPtr& qos) = 0;
  virtual IMsgUnitListPtr Get(const IGetKeyPtr& key, const IGetQosPtr& qos) = 0;
  virtual IMsgUnitListPtr Erase(const IEraseKeyPtr& key, const IEraseQosPtr& qos) = 0;
  virtual IPublishReturnQosPtr Publish(const IMsgUnitPtr& msgUnit) = 0;
  virtual void PublishOneway(const IMsgUnitListPtr& msgUnits) = 0;
  virtual ISubscribeReturnQosPtr Subscribe(const ISubscribeKeyPtr& key, const ISubscribeQosPtr& qos) = 0;
  virtual TUnSubscribeReturnQosList UnSubscribe(const IUnSubscribeKeyPtr& key) = 0;
  virtual IXmlConverterPtr GetXmlConverter() const = 0;
};
using IXmlBlasterAccessPtr = std::shared_ptr<IXmlBlasterAccess>;

}  // namespace ondrelxb
