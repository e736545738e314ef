#include "qos/ZvXmlConverter.h"

#include <charconv>
#include <cstring>
#include <cstdint>
#include <stdexcept>
#include <utility>

#include "log/ZvLogFactory.h"
#include "platform/Errors.h"
#include "qos/ZvJavaPlatform.h"
#include "qos/xbQosTypes.h"

namespace ondrelxb {

namespace {

constexpr std::string_view kCrLf = "\r\n";
// What the serialiser writes for the empty placeholder element.
constexpr std::string_view kClientTagsPlaceholder = "<clienttags/>";
constexpr unsigned kSaveFlags = pugi::format_raw | pugi::format_no_declaration;
// Declarations, document types, comments and processing instructions are kept as
// nodes so that Load can check where they stand.
constexpr unsigned kParseFlags = pugi::parse_default | pugi::parse_fragment | pugi::parse_declaration |
                                 pugi::parse_doctype | pugi::parse_pi | pugi::parse_comments;

// Strict: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(std::string_view s) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    std::ptrdiff_t tail;
    if (c >= 0xC2 && c <= 0xDF) {
      tail = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      tail = 2;
    } else if (c >= 0xF0 && c <= 0xF4) {
      tail = 3;
    } else {
      return false;
    }
    if (end - p <= tail) return false;
    const unsigned char c1 = p[1];
    if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 > 0x9F) || (c == 0xF0 && c1 < 0x90) ||
        (c == 0xF4 && c1 > 0x8F)) {
      return false;
    }
    for (std::ptrdiff_t i = 1; i <= tail; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
    }
    p += tail + 1;
  }
  return true;
}

void AppendLatin1AsUtf8(std::string& out, std::string_view s) {
  for (const char ch : s) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x80) {
      out.push_back(ch);
    } else {
      out.push_back(static_cast<char>(0xC0 | (b >> 6)));
      out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
    }
  }
}

// 8-bit text as UTF-8: unchanged when it is valid UTF-8, else read as Latin-1.
std::string_view AsUtf8(std::string_view s, std::string& scratch) {
  if (IsValidUtf8(s)) return s;
  scratch.clear();
  scratch.reserve(s.size() * 2);
  AppendLatin1AsUtf8(scratch, s);
  return scratch;
}

// Control characters other than TAB, LF and CR cannot appear in XML 1.0 at all,
// not even as character references.
constexpr bool IsXmlControl(unsigned char b) noexcept { return b < 0x20 && b != '\t' && b != '\n' && b != '\r'; }

// At p in valid UTF-8: the length of a U+FFFE or U+FFFF there, else 0.
std::size_t NonCharacterAt(std::string_view s, std::size_t p) noexcept {
  if (static_cast<unsigned char>(s[p]) != 0xEF || s.size() - p < 3) return 0;
  const auto b1 = static_cast<unsigned char>(s[p + 1]);
  const auto b2 = static_cast<unsigned char>(s[p + 2]);
  return b1 == 0xBF && (b2 == 0xBE || b2 == 0xBF) ? 3 : 0;
}

// Text as a writer may put it into a document: UTF-8 (see AsUtf8) without the
// characters XML 1.0 cannot carry, which are dropped.
std::string_view AsXmlText(std::string_view s, std::string& scratch) {
  if (!IsValidUtf8(s)) {
    scratch.clear();
    scratch.reserve(s.size() * 2);
    for (const char ch : s) {
      if (!IsXmlControl(static_cast<unsigned char>(ch))) AppendLatin1AsUtf8(scratch, std::string_view(&ch, 1));
    }
    return scratch;
  }
  std::size_t p = 0;
  while (p < s.size() && !IsXmlControl(static_cast<unsigned char>(s[p])) && NonCharacterAt(s, p) == 0) ++p;
  if (p == s.size()) return s;
  scratch.assign(s.data(), p);
  while (p < s.size()) {
    if (IsXmlControl(static_cast<unsigned char>(s[p]))) {
      ++p;
    } else if (const std::size_t skip = NonCharacterAt(s, p)) {
      p += skip;
    } else {
      scratch.push_back(s[p++]);
    }
  }
  return scratch;
}

std::string ToUtf8String(std::string_view s) {
  std::string scratch;
  const std::string_view v = AsUtf8(s, scratch);
  return v.data() == scratch.data() ? std::move(scratch) : std::string(v);
}

void AppendEscaped(std::string& out, std::string_view s) {
  std::string scratch;
  s = AsXmlText(s, scratch);
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    std::string_view entity;
    switch (s[i]) {
      case '&': entity = "&amp;"; break;
      case '<': entity = "&lt;"; break;
      case '>': entity = "&gt;"; break;
      case '\'': entity = "&apos;"; break;
      case '"': entity = "&quot;"; break;
      default: continue;
    }
    out.append(s.data() + start, i - start);
    out.append(entity);
    start = i + 1;
  }
  out.append(s.data() + start, s.size() - start);
}

std::string FillKeyFormat(std::string_view head, std::string_view value, std::string_view tail) {
  std::string out;
  out.reserve(head.size() + value.size() + tail.size() + 16);
  out.append(head);
  AppendEscaped(out, value);
  out.append(tail);
  return out;
}

// Oid or XPath format of the get, subscribe, unsubscribe and erase keys.
template <class Key>
std::string WriteQueryKey(const Key& key, std::string_view oidTail, std::string_view xPathHead) {
  if (key.GetIsXPath()) return FillKeyFormat(xPathHead, key.GetXPath(), "</key>");
  return FillKeyFormat("<key oid='", key.GetOid(), oidTail);
}

template <class P>
const P& Need(const P& object, const char* operation) {
  if (!object) {
    throw std::invalid_argument(std::string("TXmlConverter.") + operation + ": object not assigned");
  }
  return object;
}

// Ends every line, the last one included, with CR LF (CR, LF and CR LF count as breaks).
class CrLfWriter final : public pugi::xml_writer {
 public:
  explicit CrLfWriter(std::string& out) : out_(out) {}

  void write(const void* data, size_t size) override {
    if (size == 0) return;
    const char* p = static_cast<const char*>(data);
    const char* const end = p + size;
    if (out_.empty()) out_.reserve(size + 2);
    if (afterCr_ && p < end && *p == '\n') ++p;
    afterCr_ = false;
    // Next CR and next LF, each searched again only once passed.
    const char* cr = Find(p, end, '\r');
    const char* lf = Find(p, end, '\n');
    while (p < end) {
      const char* brk = cr < lf ? cr : lf;
      out_.append(p, static_cast<size_t>(brk - p));
      if (brk == end) break;
      out_.append(kCrLf);
      p = brk + 1;
      if (brk == cr) {
        if (p == end) {
          afterCr_ = true;  // its LF may start the next chunk
        } else if (*p == '\n') {
          ++p;
        }
      }
      if (p == end) break;
      if (cr < p) cr = Find(p, end, '\r');
      if (lf < p) lf = Find(p, end, '\n');
    }
  }

  void Finish() {
    if (!out_.ends_with(kCrLf)) out_.append(kCrLf);
  }

 private:
  static const char* Find(const char* from, const char* end, char ch) {
    const void* at = std::memchr(from, ch, static_cast<size_t>(end - from));
    return at ? static_cast<const char*>(at) : end;
  }

  std::string& out_;
  bool afterCr_ = false;
};

class DocumentReset {
 public:
  explicit DocumentReset(pugi::xml_document& doc) : doc_(doc) {}
  ~DocumentReset() { doc_.reset(); }
  DocumentReset(const DocumentReset&) = delete;
  DocumentReset& operator=(const DocumentReset&) = delete;

 private:
  pugi::xml_document& doc_;
};

void SetAttribute(pugi::xml_node element, const char* name, std::string_view value) {
  std::string scratch;
  value = AsXmlText(value, scratch);
  element.append_attribute(name).set_value(value.data(), value.size());
}

void SetIntAttribute(pugi::xml_node element, const char* name, int value) {
  element.append_attribute(name).set_value(value);
}

void SetBoolAttribute(pugi::xml_node element, const char* name, bool flag) {
  element.append_attribute(name).set_value(flag ? "true" : "false");
}

void SetText(pugi::xml_node element, std::string_view value) {
  std::string scratch;
  value = AsXmlText(value, scratch);
  element.text().set(value.data(), value.size());
}

void AddTextChild(pugi::xml_node parent, const char* name, std::string_view value) {
  SetText(parent.append_child(name), value);
}

void AddBoolChild(pugi::xml_node parent, const char* name, bool flag) {
  parent.append_child(name).text().set(flag ? "true" : "false");
}

void AddHistory(pugi::xml_node parent, const IReceiveQos& qos) {
  const int numEntries = qos.GetHistoryNumEntries();
  const bool newestFirst = qos.GetHistoryNewestFirst();
  if (numEntries == 1 && newestFirst) return;
  pugi::xml_node history = parent.append_child("history");
  SetIntAttribute(history, "numEntries", numEntries);
  SetBoolAttribute(history, "newestFirst", newestFirst);
}

// Leading and trailing blanks and control characters do not count.
bool IsBlank(std::string_view s) noexcept {
  for (const char ch : s) {
    if (static_cast<unsigned char>(ch) > ' ') return false;
  }
  return true;
}

// A plain decimal number with an optional sign, else the fallback.
template <class Int>
Int ParseDecimal(std::string_view s, Int fallback) noexcept {
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (!s.empty() && s.front() == '-') return fallback;
  }
  Int value{};
  const char* const end = s.data() + s.size();
  const auto [stop, ec] = std::from_chars(s.data(), end, value);
  if (ec != std::errc() || stop != end) return fallback;
  return value;
}

// Text and CDATA children joined, as UTF-8.
std::string ElementText(pugi::xml_node element) {
  std::string text;
  for (pugi::xml_node child : element.children()) {
    const pugi::xml_node_type type = child.type();
    if (type == pugi::node_pcdata || type == pugi::node_cdata) text.append(child.value());
  }
  return IsValidUtf8(text) ? text : ToUtf8String(text);
}

std::string_view RequiredAttribute(pugi::xml_node element, const char* name) {
  const pugi::xml_attribute attribute = element.attribute(name);
  if (!attribute) {
    throw ConversionError(std::string("Could not convert a missing value: element \"") +
                          element.name() + "\" has no attribute \"" + name + "\"");
  }
  return attribute.value();
}

double ReadTimestamp(pugi::xml_node element) {
  const auto nanos = ParseDecimal<std::int64_t>(RequiredAttribute(element, "nanos"), 0);
  return JavaTimeToDateTime(nanos / 1000000);
}

}  // namespace

std::string XmlEscapedText(std::string_view text) {
  std::string out;
  AppendEscaped(out, text);
  return out;
}

TXmlConverter::TXmlConverter() : logger_(TLogFactory::GetLogger("TXmlConverter")) {}

template <class Build>
std::string TXmlConverter::WriteDocument(const char* rootName, Build&& build) {
  DocumentReset reset(doc_);
  build(doc_.append_child(rootName));
  return Serialize();
}

std::string TXmlConverter::Serialize() const {
  std::string out;
  CrLfWriter writer(out);
  doc_.save(writer, "", kSaveFlags, pugi::encoding_utf8);
  writer.Finish();
  return out;
}

pugi::xml_node TXmlConverter::Load(std::string_view xml) {
  const pugi::xml_parse_result result =
      doc_.load_buffer(xml.data(), xml.size(), kParseFlags, pugi::encoding_auto);
  if (!result) {
    throw XmlParseError(std::string(result.description()) + " at offset " +
                        std::to_string(result.offset));
  }
  // Parsed as a fragment so that text or a second element beside the root is seen.
  pugi::xml_node root;
  bool first = true;
  bool doctype = false;
  for (pugi::xml_node node : doc_.children()) {
    const pugi::xml_node_type type = node.type();
    if (type == pugi::node_element) {
      if (root) throw XmlParseError("More than one document element");
      root = node;
    } else if (type == pugi::node_pcdata || type == pugi::node_cdata) {
      throw XmlParseError("Text outside the document element");
    } else if (type == pugi::node_declaration) {
      if (!first) throw XmlParseError("XML declaration not at the start");
    } else if (type == pugi::node_doctype) {
      if (root || doctype) throw XmlParseError("Document type declaration out of place");
      doctype = true;
    }
    first = false;
  }
  if (!root) throw XmlParseError("No document element found");
  return root;
}

template <class Result, class Read>
std::shared_ptr<Result> TXmlConverter::ReadDocument(std::string_view xml, Read&& read) {
  auto result = std::make_shared<Result>();
  DocumentReset reset(doc_);
  // An empty text has no root: every look-up finds nothing.
  if (!xml.empty()) read(*result, Load(xml));
  return result;
}

std::string TXmlConverter::ConnectQosToXml(const IConnectQosPtr& qosPtr) {
  const IConnectQos& qos = *Need(qosPtr, "ConnectQosToXml");
  return WriteDocument("qos", [&qos](pugi::xml_node root) {
    pugi::xml_node security = root.append_child("securityService");
    SetAttribute(security, "type", "htpasswd");
    SetAttribute(security, "version", "1.0");
    // The server parses this text as XML: escaped, a credential can neither add
    // elements nor close the CDATA section.
    std::string credentials;
    credentials.reserve(64);
    credentials.append("<user>");
    AppendEscaped(credentials, qos.GetUserName());
    credentials.append("</user><passwd>");
    AppendEscaped(credentials, qos.GetPassWord());
    credentials.append("</passwd>");
    security.append_child(pugi::node_cdata).set_value(credentials.data(), credentials.size());

    pugi::xml_node session = root.append_child("session");
    SetAttribute(session, "name", qos.GetSessionName());
    SetIntAttribute(session, "timeout", qos.GetSessionTimeOut());
    SetIntAttribute(session, "maxSessions", qos.GetMaxSessions());

    if (qos.GetPersistent()) root.append_child("persistent");

    const ICbQueuePropertyPtr subject = qos.GetSubjectQueue();
    Need(subject, "ConnectQosToXml");
    pugi::xml_node subjectQueue = root.append_child("queue");
    SetAttribute(subjectQueue, "relating", subject->GetRelating());
    SetAttribute(subjectQueue, "type", subject->GetType());
    SetAttribute(subjectQueue, "version", subject->GetVersion());
    SetIntAttribute(subjectQueue, "maxEntries", subject->GetMaxEntries());
    SetIntAttribute(subjectQueue, "maxBytes", subject->GetMaxBytes());
    SetIntAttribute(subjectQueue, "maxEntriesCache", subject->GetMaxEntriesCache());
    SetIntAttribute(subjectQueue, "maxBytesCache", subject->GetMaxBytesCache());
    SetAttribute(subjectQueue, "onOverflow", subject->GetOnOverflow());

    const ICbQueuePropertyPtr callback = qos.GetCallbackQueue();
    Need(callback, "ConnectQosToXml");
    pugi::xml_node callbackQueue = root.append_child("queue");
    SetAttribute(callbackQueue, "relating", callback->GetRelating());
    SetIntAttribute(callbackQueue, "maxEntries", callback->GetMaxEntries());
    SetIntAttribute(callbackQueue, "maxEntriesCache", callback->GetMaxEntriesCache());

    const int count = qos.CallbackAddressCount();
    for (int i = 0; i < count; ++i) {
      const ICallbackAddressPtr address = qos.GetCallbackAddress(i);
      Need(address, "ConnectQosToXml");
      pugi::xml_node element = callbackQueue.append_child("callback");
      SetAttribute(element, "type", address->GetType());
      SetAttribute(element, "sessionId", address->GetSessionId());
      SetIntAttribute(element, "pingInterval", address->GetPingInterval());
      SetText(element, address->GetAddress());
    }
  });
}

IConnectReturnQosPtr TXmlConverter::XmlToConnectReturnQos(std::string_view xml) {
  return ReadDocument<TConnectReturnQos>(xml, [](TConnectReturnQos& result, pugi::xml_node root) {
    if (pugi::xml_node session = root.child("session")) {
      result.SetSessionId(ToUtf8String(RequiredAttribute(session, "sessionId")));
    }
    if (pugi::xml_node reconnected = root.child("reconnected")) {
      result.SetReconnected(ElementText(reconnected) == "true");
    }
  });
}

std::string TXmlConverter::DisconnectQosToXml(const IDisconnectQosPtr& qosPtr) {
  const IDisconnectQos& qos = *Need(qosPtr, "DisconnectQosToXml");
  return WriteDocument("qos", [&qos](pugi::xml_node root) {
    AddBoolChild(root, "deleteSubjectQueue", qos.GetDeleteSubjectQueue());
    AddBoolChild(root, "clearSessions", qos.GetClearSessions());
  });
}

std::string TXmlConverter::PublishKeyToXml(const IPublishKeyPtr& keyPtr) {
  const IPublishKey& key = *Need(keyPtr, "PublishKeyToXml");
  const std::string clientTags = key.GetClientTags();
  const bool hasClientTags = !IsBlank(clientTags);
  std::string text = WriteDocument("key", [&](pugi::xml_node root) {
    SetAttribute(root, "oid", key.GetOid());
    SetAttribute(root, "contentMime", key.GetContentMime());
    const std::string extended = key.GetContentMimeExtended();
    if (!extended.empty()) SetAttribute(root, "contentMimeExtended", extended);
    if (hasClientTags) root.append_child("clienttags");
  });
  if (hasClientTags) {
    // The tags are the caller's own markup: they go in unescaped.
    const size_t at = text.find(kClientTagsPlaceholder);
    if (at != std::string::npos) {
      std::string scratch;
      text.replace(at, kClientTagsPlaceholder.size(), AsXmlText(clientTags, scratch));
    }
  }
  return text;
}

std::string TXmlConverter::PublishQosToXml(const IPublishQosPtr& qosPtr) {
  const IPublishQos& qos = *Need(qosPtr, "PublishQosToXml");
  return WriteDocument("qos", [&qos](pugi::xml_node root) {
    const int priority = qos.GetPriority();
    if (priority != 5) root.append_child("priority").text().set(priority);
    const int lifeTime = qos.GetLifeTime();
    if (lifeTime != -1) {
      pugi::xml_node expiration = root.append_child("expiration");
      SetIntAttribute(expiration, "lifeTime", lifeTime);
      SetBoolAttribute(expiration, "forceDestroy", qos.GetForceDestroy());
    }
    if (qos.GetPersistent()) root.append_child("persistent");
    if (!qos.GetForceUpdate()) AddBoolChild(root, "forceUpdate", false);
    if (!qos.GetSubscribable()) AddBoolChild(root, "subscribable", false);
    const int propertyCount = qos.GetClientPropertyCount();
    for (int i = 0; i < propertyCount; ++i) {
      pugi::xml_node property = root.append_child("clientProperty");
      SetAttribute(property, "name", qos.GetClientPropertyName(i));
      SetText(property, qos.GetClientPropertyValue(i));
    }
    const int destinationCount = qos.GetDestinationCount();
    for (int i = 0; i < destinationCount; ++i) {
      const IDestinationPtr destination = qos.GetDestination(i);
      Need(destination, "PublishQosToXml");
      pugi::xml_node element = root.append_child("destination");
      SetAttribute(element, "queryType", "EXACT");
      if (destination->GetForceQueuing()) SetAttribute(element, "forceQueuing", "true");
      SetText(element, destination->GetAddress());
    }
  });
}

IPublishReturnQosPtr TXmlConverter::XmlToPublishReturnQos(std::string_view xml) {
  return ReadDocument<TPublishReturnQos>(xml, [](TPublishReturnQos& result, pugi::xml_node root) {
    if (pugi::xml_node stamp = root.child("rcvTimestamp")) {
      result.SetRcvTimestamp(ReadTimestamp(stamp));
    }
  });
}

std::string TXmlConverter::SubscribeKeyToXml(const ISubscribeKeyPtr& key) {
  return WriteQueryKey(*Need(key, "SubscribeKeyToXml"), "' />",
                       "<key oid='' queryType='XPATH'>");
}

std::string TXmlConverter::SubscribeQosToXml(const ISubscribeQosPtr& qosPtr) {
  const ISubscribeQos& qos = *Need(qosPtr, "SubscribeQosToXml");
  return WriteDocument("qos", [&qos](pugi::xml_node root) {
    const std::string id = qos.GetSubscriptionId();
    if (!id.empty()) {
      SetAttribute(root.append_child("subscribe"), "id", id);
      AddTextChild(root, "id", id);
    }
    if (qos.GetPersistent()) AddBoolChild(root, "persistent", true);
    if (!qos.GetMeta()) AddBoolChild(root, "meta", false);
    if (!qos.GetWantContent()) AddBoolChild(root, "content", false);
    if (!qos.GetMultiSubscribe()) AddBoolChild(root, "multiSubscribe", false);
    if (!qos.GetLocal()) AddBoolChild(root, "local", false);
    if (!qos.GetInitialUpdate()) AddBoolChild(root, "initialUpdate", false);
    if (!qos.GetNotify()) AddBoolChild(root, "notify", false);
    AddHistory(root, qos);
  });
}

namespace {
template <class Result>
void ReadSubscriptionId(Result& result, pugi::xml_node root) {
  if (pugi::xml_node subscribe = root.child("subscribe")) {
    result.SetSubscriptionId(ToUtf8String(RequiredAttribute(subscribe, "id")));
  }
}
}  // namespace

ISubscribeReturnQosPtr TXmlConverter::XmlToSubscribeReturnQos(std::string_view xml) {
  return ReadDocument<TSubscribeReturnQos>(xml, ReadSubscriptionId<TSubscribeReturnQos>);
}

std::string TXmlConverter::UnSubscribeKeyToXml(const IUnSubscribeKeyPtr& key) {
  return WriteQueryKey(*Need(key, "UnSubscribeKeyToXml"), "' />", "<key queryType='XPATH'>");
}

IUnSubscribeReturnQosPtr TXmlConverter::XmlToUnSubscribeReturnQos(std::string_view xml) {
  return ReadDocument<TUnSubscribeReturnQos>(xml, ReadSubscriptionId<TUnSubscribeReturnQos>);
}

std::string TXmlConverter::GetKeyToXml(const IGetKeyPtr& key) {
  return WriteQueryKey(*Need(key, "GetKeyToXml"), "' />", "<key oid='' queryType='XPATH'>");
}

std::string TXmlConverter::GetQosToXml(const IGetQosPtr& qosPtr) {
  const IGetQos& qos = *Need(qosPtr, "GetQosToXml");
  return WriteDocument("qos", [&qos](pugi::xml_node root) {
    if (!qos.GetWantContent()) AddBoolChild(root, "content", false);
    AddHistory(root, qos);
  });
}

IUpdateQosPtr TXmlConverter::XmlToUpdateQos(std::string_view xml) {
  return ReadDocument<TUpdateQos>(xml, [](TUpdateQos& result, pugi::xml_node root) {
    if (pugi::xml_node sender = root.child("sender")) result.SetSender(ElementText(sender));
    if (pugi::xml_node priority = root.child("priority")) {
      // Only the low 8 bits are kept: "300" gives 44.
      const auto value = ParseDecimal<std::int32_t>(ElementText(priority), 5);
      result.SetPriority(static_cast<std::uint8_t>(static_cast<std::uint32_t>(value) & 0xFFu));
    }
    if (pugi::xml_node expiration = root.child("expiration")) {
      result.SetLifeTime(
          ParseDecimal<std::int32_t>(RequiredAttribute(expiration, "lifeTime"), 0));
      result.SetForceDestroy(std::string_view(expiration.attribute("forceDestroy").value()) ==
                             "true");
    }
    if (pugi::xml_node stamp = root.child("rcvTimestamp")) {
      result.SetRcvTimestamp(ReadTimestamp(stamp));
    }
    ReadSubscriptionId(result, root);
  });
}

std::string TXmlConverter::EraseKeyToXml(const IEraseKeyPtr& key) {
  return WriteQueryKey(*Need(key, "EraseKeyToXml"), "'/>", "<key queryType='XPATH'>");
}

std::string TXmlConverter::EraseQosToXml(const IEraseQosPtr& qosPtr) {
  const IEraseQos& qos = *Need(qosPtr, "EraseQosToXml");
  return WriteDocument("qos", [&qos](pugi::xml_node root) {
    pugi::xml_node erase = root.append_child("erase");
    SetBoolAttribute(erase, "forceDestroy", qos.GetForceDestroy());
    const int numEntries = qos.GetHistoryNumEntries();
    if (numEntries != 1) SetIntAttribute(erase.append_child("history"), "numEntries", numEntries);
  });
}

}  // namespace ondrelxb
