#include "Replies.h"

#include <algorithm>
#include <cstdint>

#include "Xml.h"

namespace ondrelxb::xbsim {

std::string KeyXml(std::string_view oid) { return "<key oid='" + XmlEscape(oid) + "'/>"; }

std::string KeyXml(std::string_view oid, std::string_view contentMime) {
  return "<key oid='" + XmlEscape(oid) + "' contentMime='" + XmlEscape(contentMime) + "'/>";
}

std::string ConnectReplyQos(std::string_view securityEcho, std::string_view nodeId, std::string_view sessionName,
                            std::string_view secretId, long long timeoutMs, int maxSessions, bool reconnected) {
  std::string qos = "<qos>";
  qos += securityEcho;
  qos += "<session name='/node/";
  qos += nodeId;
  qos += "/client/" + XmlEscape(sessionName) + "' sessionId='";
  qos += secretId;
  qos += "' timeout='" + std::to_string(timeoutMs) + "' maxSessions='" + std::to_string(maxSessions) + "'/>";
  qos += reconnected ? "<reconnected>true</reconnected></qos>" : "<reconnected>false</reconnected></qos>";
  return qos;
}

std::string PublishReplyQos(const Topic& topic) {
  return "<qos><state id='OK'/><key oid='" + XmlEscape(topic.oid) + "'/><rcvTimestamp nanos='" +
         topic.Newest().rcvNanos + "'/><isPublish/></qos>";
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

std::string UpdateQos(const Message& message, std::string_view subscriptionId, bool initial) {
  std::string qos = "<qos><sender>" + XmlEscape(message.publisher) + "</sender>";
  if (!subscriptionId.empty()) qos += "<subscribe id='" + XmlEscape(subscriptionId) + "'/>";
  if (!message.priority.empty()) qos += "<priority>" + XmlEscape(message.priority) + "</priority>";
  qos += "<rcvTimestamp nanos='" + message.rcvNanos + "'/>";
  if (message.persistent) qos += "<persistent/>";
  qos += message.clientProperties;
  if (initial) qos += "<clientProperty name='__isInitialUpdate' type='boolean'>true</clientProperty>";
  return qos + "</qos>";
}

std::string ErasedQos(std::string_view sender, std::string_view subscriptionId, std::string_view rcvNanos) {
  std::string qos = "<qos><state id='ERASED'/><sender>" + XmlEscape(sender) + "</sender><subscribe id='" +
                    XmlEscape(subscriptionId) + "'/><rcvTimestamp nanos='";
  qos += rcvNanos;
  return qos + "'/></qos>";
}

std::string ErasedContent(std::string_view nodeId, std::string_view oid) {
  std::string content(nodeId);
  return content + "/topic/" + std::string(oid);
}

void MarkQueue(std::string& qos, std::size_t size) {
  constexpr std::string_view kEnd = "</qos>";
  if (!qos.ends_with(kEnd)) return;
  qos.insert(qos.size() - kEnd.size(), "<queue index='0' size='" + std::to_string(size) + "'/>");
}

namespace {

// Text that XML can carry as it is: valid UTF-8 without control characters other than blanks.
bool IsXmlText(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
      ++i;
      continue;
    }
    // The lead byte tells how many bytes follow: 0xc3 gives 1, 0xe2 gives 2, 0xf0 gives 3. A
    // result of 0 marks a byte that cannot start a sequence: a stray continuation byte, 0xc0,
    // 0xc1, or 0xf5 and above.
    const std::size_t extra = c >= 0xc2 && c < 0xe0 ? 1 : c >= 0xe0 && c < 0xf0 ? 2 : c >= 0xf0 && c < 0xf5 ? 3 : 0;
    // The last byte of the sequence sits at i + extra, so a sequence cut off by the end of the
    // text is refused before the loop below could read past it.
    if (extra == 0 || i + extra >= text.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80) return false;
    }
    i += extra + 1;
  }
  return true;
}

std::string Base64(std::string_view bytes) {
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      // Missing bytes of a short last group count as zero bits, which keeps the group 24 bits
      // wide.
      v = (v << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
    }
    // n input bytes give n + 1 digits, and the rest is padding. For the single byte "M" v is
    // 0x4d0000, the first two digits are 19 and 16, and the result is "TQ==".
    for (std::size_t k = 0; k < 4; ++k) out += k <= n ? abc[(v >> (18 - 6 * k)) & 63] : '=';
  }
  return out;
}

// One stored message as the history queue lists it.
std::string MessageWrapperXml(const Message& m, std::string_view oid, std::string_view nodeId) {
  std::string message = "   <qos>\n";
  message += "    <sender>" + XmlEscape(m.publisher) + "</sender>\n";
  if (!m.priority.empty()) message += "    <priority>" + XmlEscape(m.priority) + "</priority>\n";
  message += "    <rcvTimestamp nanos='" + m.rcvNanos + "'/>\n";
  message += "    <route>\n     <node id='" + std::string(nodeId) + "' stratum='0' timestamp='" + m.rcvNanos +
             "' dirtyRead='false'/>\n    </route>\n";
  message += "   </qos>\n";
  message += "   " + (m.contentMime.empty() ? KeyXml(oid) : KeyXml(oid, m.contentMime)) + "\n";
  if (IsXmlText(m.content)) {
    message += "   <content type='String'>" + XmlEscape(m.content) + "</content>\n";
  } else {
    message += "   <content type='base64'>" + Base64(m.content) + "</content>\n";
  }
  return message;
}

}  // namespace

std::string TopicXml(const Topic& topic, std::string_view nodeId, std::size_t historyMax,
                     const std::vector<std::string>& subscriptionIds) {
  const std::string oid = XmlEscape(topic.oid);
  const std::string id = std::string(nodeId) + "/topic/" + oid;
  std::string wrappers;
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < topic.history.Size(); ++i) {
    const Message& m = topic.history[i];
    const std::string message = MessageWrapperXml(m, topic.oid, nodeId);
    bytes += message.size() + m.content.size();
    wrappers += "  <MsgUnitWrapper id='" + m.rcvNanos + "' referenceCounter='2' state='OK'>\n";
    wrappers += message;
    wrappers += "  </MsgUnitWrapper>\n";
  }
  const std::string entries = "numOfEntries='" + std::to_string(topic.history.Size()) + "' numOfBytes='" +
                              std::to_string(bytes) + "'";

  std::string xml = "<TopicHandler id='" + id + "' state='ALIVE'>\n";
  xml += " <uniqueKey>" + oid + "</uniqueKey>\n";
  xml += " <topicEntry>\n  " + topic.Newest().key + "\n </topicEntry>\n";
  xml += " <topic readonly='false' destroyDelay='60000' createDomEntry='true'>\n"
         "  <persistence relating='msgUnitStore' type='CACHE' version='1.0' maxEntries='10000000' "
         "maxBytes='2147483647'/>\n"
         "  <queue relating='history' type='CACHE' version='1.0' maxEntries='" +
         std::to_string(historyMax) + "' maxBytes='2147483647'/>\n </topic>\n";
  xml += " <MapPlugin id='msgUnitStore:" + id + "' " + entries + "/>\n";
  xml += " <RamQueuePlugin id='history:" + id + "' " + entries + ">\n";
  xml += wrappers;
  xml += " </RamQueuePlugin>\n";
  for (const auto& sub : subscriptionIds) xml += " <SubscriptionInfo id='" + XmlEscape(sub) + "'/>\n";
  xml += " <newCreated>" + std::string(topic.numPublish <= 1 ? "true" : "false") + "</newCreated>\n";
  xml += "</TopicHandler>";
  return xml;
}

}  // namespace ondrelxb::xbsim
