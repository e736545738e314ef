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

Frame ReplyFrame(const Frame& request, std::vector<MsgUnit> units) {
  Frame reply;
  reply.type = 'R';
  reply.requestId = request.requestId;
  reply.method = request.method;
  reply.units = std::move(units);
  return reply;
}

Frame ErrorFrame(const Frame& request, const ServerError& error, std::string_view nodeId) {
  const std::string when = LocalTimestamp(std::chrono::system_clock::now());
  std::string dump;
  for (const std::string_view field : {std::string_view(error.code), nodeId, std::string_view("xbsim"),
                                       std::string_view("en"), std::string_view(error.message),
                                       std::string_view("2.2.0"), std::string_view(when), std::string_view(),
                                       std::string_view(), std::string_view()}) {
    if (!dump.empty()) dump.push_back('\0');
    dump += field;
  }
  Frame reply;
  reply.type = 'E';
  reply.requestId = request.requestId;
  reply.method = request.method;
  reply.units.push_back({error.code, error.message, dump});
  return reply;
}

Frame InvokeFrame(std::string requestId, std::string method, std::string sessionId, MsgUnit unit) {
  Frame invoke;
  invoke.type = 'I';
  invoke.requestId = std::move(requestId);
  invoke.method = std::move(method);
  invoke.sessionId = std::move(sessionId);
  invoke.units.push_back(std::move(unit));
  return invoke;
}

}  // namespace ondrelxb::xbsim
