#pragma once

#include <pugixml.hpp>
#include <stdexcept>
#include <mutex>
#include <string>
#include <string_view>

#include "log/ZvLog.h"
#include "qos/XmlText.h"
#include "qos/ZvOndrelXBInterfaces.h"

namespace ondrelxb {

struct TKeyFacts {
  std::string oid;
  std::string contentMime;
};

// The one IXmlConverter. Its document is empty between operations, also after a
// failed one, so a bad reply never affects the next conversion.
class TXmlConverter : public IXmlConverter {
 public:
  TXmlConverter();

  std::string ConnectQosToXml(const IConnectQosPtr& qos) override;
  IConnectReturnQosPtr XmlToConnectReturnQos(std::string_view xml) override;
  std::string DisconnectQosToXml(const IDisconnectQosPtr& qos) override;
  std::string PublishKeyToXml(const IPublishKeyPtr& key) override;
  std::string PublishQosToXml(const IPublishQosPtr& qos) override;
  IPublishReturnQosPtr XmlToPublishReturnQos(std::string_view xml) override;
  std::string SubscribeKeyToXml(const ISubscribeKeyPtr& key) override;
  std::string SubscribeQosToXml(const ISubscribeQosPtr& qos) override;
  ISubscribeReturnQosPtr XmlToSubscribeReturnQos(std::string_view xml) override;
  std::string UnSubscribeKeyToXml(const IUnSubscribeKeyPtr& key) override;
  IUnSubscribeReturnQosPtr XmlToUnSubscribeReturnQos(std::string_view xml) override;
  std::string GetKeyToXml(const IGetKeyPtr& key) override;
  std::string GetQosToXml(const IGetQosPtr& qos) override;
  IUpdateQosPtr XmlToUpdateQos(std::string_view xml) override;
  std::string EraseKeyToXml(const IEraseKeyPtr& key) override;
  std::string EraseQosToXml(const IEraseQosPtr& qos) override;
  // XmlToPublishReturnQos, and the state and its info besides.
  IPublishReturnQosPtr XmlToPublishOutcome(std::string_view xml);
  // The sender, subscription id and receive time of an update; a missing attribute is
  // an empty field, not a failure.
  IUpdateQosPtr XmlToMessageQos(std::string_view xml);
  // The oid of a key (<key oid='...'>), and of the key a return QoS names (an erase's
  // <qos><key oid='...'/>); empty when there is none.
  std::string XmlToKeyOid(std::string_view xml);
  std::string XmlToReturnKeyOid(std::string_view xml);
  // A delivered message's oid and content type (empty when not given).
  TKeyFacts XmlToKeyFacts(std::string_view xml);

 private:
  template <class Build>
  std::string WriteDocument(const char* rootName, Build&& build);
  template <class Result, class Read>
  std::shared_ptr<Result> ReadDocument(std::string_view xml, Read&& read);
  std::string Serialize() const;
  pugi::xml_node Load(std::string_view xml);

  ILoggingPtr logger_;
  // One document for every text: the handler's replies are read on the reader thread
  // while its next request is written on the caller's.
  std::mutex docMutex_;
  pugi::xml_document doc_;
  std::string buffer_;  // the text being read, parsed in place
};

}  // namespace ondrelxb
