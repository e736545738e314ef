#include "Replies.h"

#include "Xml.h"

namespace ondrelxb::xbsim {

std::string KeyXml(std::string_view oid) { return "<key oid='" + XmlEscape(oid) + "'/>"; }

std::string KeyXml(std::string_view oid, std::string_view contentMime) {
  return "<key oid='" + XmlEscape(oid) + "' contentMime='" + XmlEscape(contentMime) + "'/>";
}

std::string ConnectReplyQos(std::string_view securityEcho, std::string_view nodeId, std::string_view sessionName,
                            std::string_view secretId, long long timeoutMs, int maxSessions) {
  std::string qos = "<qos>";
  qos += securityEcho;
  qos += "<session name='/node/";
  qos += nodeId;
  qos += "/client/" + XmlEscape(sessionName) + "' sessionId='";
  qos += secretId;
  qos += "' timeout='" + std::to_string(timeoutMs) + "' maxSessions='" + std::to_string(maxSessions) +
         "'/><reconnected>false</reconnected></qos>";
  return qos;
}

std::string PublishReplyQos(const Topic& topic) {
  return "<qos><state id='OK'/><key oid='" + XmlEscape(topic.oid) + "'/><rcvTimestamp nanos='" + topic.rcvNanos +
         "'/><isPublish/></qos>";
}

std::string SubscribeReplyQos(std::string_view subscriptionId) {
  return "<qos><state id='OK'/><subscribe id='" + XmlEscape(subscriptionId) + "'/></qos>";
}

std::string EraseReplyQos(std::string_view oid) {
  return "<qos><state id='OK'/><key oid='" + XmlEscape(oid) + "'/></qos>";
}

std::string AdminReplyKey(std::string_view query) {
  std::string oid = "__cmd:";
  oid += query;
  return KeyXml(oid);
}

std::string UpdateQos(const Topic& topic, std::string_view subscriptionId) {
  std::string qos = "<qos><sender>" + XmlEscape(topic.publisher) + "</sender>";
  if (!subscriptionId.empty()) qos += "<subscribe id='" + XmlEscape(subscriptionId) + "'/>";
  if (!topic.priority.empty()) qos += "<priority>" + XmlEscape(topic.priority) + "</priority>";
  qos += "<rcvTimestamp nanos='" + topic.rcvNanos + "'/><queue index='0' of='1'/></qos>";
  return qos;
}

std::string TopicXml(const Topic& topic, std::size_t subscribers) {
  std::string xml = "<topic id='" + XmlEscape(topic.oid) + "' state='ALIVE'>\n";
  xml += " <key oid='" + XmlEscape(topic.oid) + "' contentMime='" + XmlEscape(topic.contentMime) + "'/>\n";
  xml += " <publisher>" + XmlEscape(topic.publisher) + "</publisher>\n";
  xml += " <rcvTimestamp nanos='" + topic.rcvNanos + "'/>\n";
  xml += " <numPublish>" + std::to_string(topic.numPublish) + "</numPublish>\n";
  xml += " <numSubscribers>" + std::to_string(subscribers) + "</numSubscribers>\n";
  xml += " <contentSize>" + std::to_string(topic.content.size()) + "</contentSize>\n";
  xml += "</topic>";
  return xml;
}

}  // namespace ondrelxb::xbsim
