#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "qos/xbQosInterfaces.h"

namespace ondrelxb {

// Writes request keys and QoS objects as the XML texts the server reads (one
// line ended by CR LF for the QoS writers), and reads reply QoS texts back.
// Not safe for concurrent use: one operation at a time.
class IXmlConverter {
 public:
  virtual ~IXmlConverter() = default;
  virtual std::string ConnectQosToXml(const IConnectQosPtr& qos) = 0;
  virtual IConnectReturnQosPtr XmlToConnectReturnQos(std::string_view xml) = 0;
  virtual std::string DisconnectQosToXml(const IDisconnectQosPtr& qos) = 0;
  virtual std::string PublishKeyToXml(const IPublishKeyPtr& key) = 0;
  virtual std::string PublishQosToXml(const IPublishQosPtr& qos) = 0;
  virtual IPublishReturnQosPtr XmlToPublishReturnQos(std::string_view xml) = 0;
  virtual std::string SubscribeKeyToXml(const ISubscribeKeyPtr& key) = 0;
  virtual std::string SubscribeQosToXml(const ISubscribeQosPtr& qos) = 0;
  virtual ISubscribeReturnQosPtr XmlToSubscribeReturnQos(std::string_view xml) = 0;
  virtual std::string UnSubscribeKeyToXml(const IUnSubscribeKeyPtr& key) = 0;
  virtual IUnSubscribeReturnQosPtr XmlToUnSubscribeReturnQos(std::string_view xml) = 0;
  virtual std::string GetKeyToXml(const IGetKeyPtr& key) = 0;
  virtual std::string GetQosToXml(const IGetQosPtr& qos) = 0;
  virtual IUpdateQosPtr XmlToUpdateQos(std::string_view xml) = 0;
  virtual std::string EraseKeyToXml(const IEraseKeyPtr& key) = 0;
  virtual std::string EraseQosToXml(const IEraseQosPtr& qos) = 0;
};
using IXmlConverterPtr = std::shared_ptr<IXmlConverter>;

}  // namespace ondrelxb
