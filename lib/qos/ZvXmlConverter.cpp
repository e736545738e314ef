#include "qos/ZvXmlConverter.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

#include "log/ZvLogFactory.h"
#include "platform/Errors.h"
#include "platform/Utf8.h"
#include "qos/XmlText.h"
#include "qos/ZvJavaPlatform.h"
#include "qos/xbQosTypes.h"

namespace ondrelxb {

namespace {

// What the serialiser writes for the empty placeholder element.
constexpr std::string_view kClientTagsPlaceholder = "<clienttags/>";
// Raw format writes no indentation, no line breaks and no blank before the slash of an empty
// element. PublishKeyToXml relies on that when it searches for the placeholder literally.
constexpr unsigned kSaveFlags = pugi::format_raw | pugi::format_no_declaration;
// Declarations, document types, comments and processing instructions are kept as
// nodes so that Load can check where they stand. References stay unresolved so that
// Load can check them (the parser would let bad ones through).
constexpr unsigned kParseFlags = (pugi::parse_default & ~pugi::parse_escapes) | pugi::parse_fragment |
                                 pugi::parse_declaration | pugi::parse_doctype | pugi::parse_pi |
                                 pugi::parse_comments;

// Joins head, escaped value and tail without touching the shared document, so it needs no lock and
// adds no line end. Head and tail go in as they are and must already be valid markup.
std::string FillKeyFormat(std::string_view head, std::string_view value, std::string_view tail,
                          std::string_view field) {
  std::string out;
  // The 16 spare bytes cover a few escapes; a value with more of them just makes the string grow.
  out.reserve(head.size() + value.size() + tail.size() + 16);
  out.append(head);
  AppendEscaped(out, value, XmlField{field});
  out.append(tail);
  return out;
}

// Oid or XPath format of the get, subscribe, unsubscribe and erase keys.
template <class Key>
std::string WriteQueryKey(const Key& key, std::string_view oidTail, std::string_view xPathHead) {
  // The XPath flag decides alone, and the oid is then ignored. An XPath becomes element text, so
  // its tail is a closing tag. An oid stands inside single quotes, so its tail has to begin with
  // the closing quote, and a quote in the oid must be escaped.
  if (key.GetIsXPath()) return FillKeyFormat(xPathHead, key.GetXPath(), "</key>", "XPath");
  return FillKeyFormat("<key oid='", key.GetOid(), oidTail, "key oid");
}

// Checks a pointer and hands the same reference back, so a caller can dereference it in one
// expression. It also guards nested objects, where only the check matters and the result is
// dropped.
template <class P>
const P& Need(const P& object, const char* operation) {
  if (!object) {
    throw std::invalid_argument(std::string("TXmlConverter.") + operation + ": object not assigned");
  }
  return object;
}

// Room the parse buffer keeps between texts; a larger text lets its room go.
constexpr std::size_t kKeepBufferCapacity = 16 * 1024;

class DocumentReset {
 public:
  DocumentReset(pugi::xml_document& doc, std::string& buffer) : doc_(doc), buffer_(buffer) {}
  ~DocumentReset() {
    doc_.reset();
    buffer_.clear();
    if (buffer_.capacity() > kKeepBufferCapacity) std::string().swap(buffer_);
  }
  DocumentReset(const DocumentReset&) = delete;
  DocumentReset& operator=(const DocumentReset&) = delete;

 private:
  pugi::xml_document& doc_;
  std::string& buffer_;
};

// field names the value in errors; without it, the attribute of its element does.
void SetAttribute(pugi::xml_node element, const char* name, std::string_view value,
                  std::string_view field = {}) {
  // Must live as long as value is used, because the checked view may point into it.
  std::string scratch;
  value = CheckedXmlText(value, scratch, field.empty() ? XmlField{name, element.name()} : XmlField{field});
  element.append_attribute(name).set_value(value.data(), value.size());
}

// Digits and a minus sign are plain ASCII, so no character check is needed here.
void SetIntAttribute(pugi::xml_node element, const char* name, int value) {
  element.append_attribute(name).set_value(value);
}

// Lower-case words, the same spelling the reply readers compare with.
void SetBoolAttribute(pugi::xml_node element, const char* name, bool flag) {
  element.append_attribute(name).set_value(flag ? "true" : "false");
}

// Stores the value unescaped, since pugixml escapes text when it saves. Escaping it here as well
// would make the server read the escape sequences as content.
void SetText(pugi::xml_node element, std::string_view value, std::string_view field) {
  std::string scratch;
  value = CheckedXmlText(value, scratch, XmlField{field});
  element.text().set(value.data(), value.size());
}

// The child is appended before its value is checked. When the check raises, the half-built element
// disappears with the reset in WriteDocument.
void AddTextChild(pugi::xml_node parent, const char* name, std::string_view value, std::string_view field) {
  SetText(parent.append_child(name), value, field);
}

// Writes the flag as element text. This differs from the persistent element of the connect and
// publish texts, which carries its meaning by being there and stays empty.
void AddBoolChild(pugi::xml_node parent, const char* name, bool flag) {
  parent.append_child(name).text().set(flag ? "true" : "false");
}

// Leaves the element out for one entry, newest first. Any other pair writes both attributes: 1
// with newestFirst false appears, and so does 5 with newestFirst true.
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
    // The cast matters where char is signed: the UTF-8 byte 0xC3 would be negative and count as
    // blank, but as unsigned it is 195 and counts as text.
    if (static_cast<unsigned char>(ch) > ' ') return false;
  }
  return true;
}

// A plain decimal number with an optional sign, else the fallback.
template <class Int>
Int ParseDecimal(std::string_view s, Int fallback) noexcept {
  // from_chars takes a leading minus but no plus, so the plus is removed first. Without the second
  // test, "+-5" would then be read as -5.
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (!s.empty() && s.front() == '-') return fallback;
  }
  Int value{};
  const char* const end = s.data() + s.size();
  const auto [stop, ec] = std::from_chars(s.data(), end, value);
  // The number must fill the whole text and fit the type. "12a", " 12", an empty text and, for 32
  // bits, "2147483648" all give the fallback.
  if (ec != std::errc() || stop != end) return fallback;
  return value;
}

// Without the blanks and control characters around it, as a server may indent it.
std::string_view Trimmed(std::string_view text) noexcept {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
  return text;
}

// A priority as a number or by name; the normal one when neither.
std::uint8_t ReadPriority(std::string_view text) {
  text = Trimmed(text);
  static constexpr std::pair<std::string_view, std::uint8_t> kNames[] = {
      {"MIN", 0}, {"LOW", 3}, {"NORM", 5}, {"HIGH", 7}, {"MAX", 9}};
  for (const auto& [name, value] : kNames) {
    if (text == name) return value;
  }
  const int number = ParseDecimal<int>(text, 5);
  return static_cast<std::uint8_t>(number < 0 || number > 9 ? 5 : number);
}

// Base64 text to bytes; blanks are skipped and decoding stops at the padding or a stray character.
std::string DecodeBase64(std::string_view text) {
  std::string out;
  unsigned bits = 0;
  int count = 0;
  for (const char ch : text) {
    int v;
    if (ch >= 'A' && ch <= 'Z') v = ch - 'A';
    else if (ch >= 'a' && ch <= 'z') v = ch - 'a' + 26;
    else if (ch >= '0' && ch <= '9') v = ch - '0' + 52;
    else if (ch == '+') v = 62;
    else if (ch == '/') v = 63;
    else if (static_cast<unsigned char>(ch) <= ' ') continue;
    else break;
    bits = (bits << 6) | static_cast<unsigned>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  return out;
}

// Text and CDATA children joined, as UTF-8.
std::string ElementText(pugi::xml_node element) {
  std::string text;
  for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling()) {
    const pugi::xml_node_type type = child.type();
    if (type == pugi::node_pcdata || type == pugi::node_cdata) text.append(child.value());
  }
  return IsValidUtf8(text) ? text : ToUtf8(text);
}

// The first child element of that name; processing instructions and the like never match.
pugi::xml_node ChildElement(pugi::xml_node parent, const char* name) {
  for (pugi::xml_node child = parent.first_child(); child; child = child.next_sibling()) {
    if (child.type() == pugi::node_element && std::strcmp(child.name(), name) == 0) return child;
  }
  // A null node tests false, so for an absent optional element the reader skips its branch and the
  // result keeps its initial value.
  return {};
}

// The offset is that of the node, not of the exact character: a fault in an attribute value is
// reported at its element.
[[noreturn]] void Malformed(const char* fault, pugi::xml_node node) {
  throw XmlParseError(std::string(fault) + " at offset " + std::to_string(node.offset_debug()));
}

// What the parser lets through: duplicate attributes, '<' in attribute values, bad
// references and characters XML does not allow. Resolves the references it checked.
void CheckWellFormed(pugi::xml_document& doc) {
  std::string resolvedText;
  std::vector<std::string_view> names;
  bool resolved = false;
  pugi::xml_node node = doc.first_child();
  while (node) {
    switch (node.type()) {
      case pugi::node_element:
      case pugi::node_declaration: {
        names.clear();
        // Most elements have one or two attributes: compared in place, without a sort.
        std::string_view first, second;
        std::size_t count = 0;
        for (pugi::xml_attribute attribute = node.first_attribute(); attribute; attribute = attribute.next_attribute()) {
          const std::string_view name = attribute.name();
          if (count == 0) {
            first = name;
          } else if (count == 1) {
            second = name;
          } else {
            if (count == 2) names.assign({first, second});
            names.push_back(name);
          }
          ++count;
          if (const char* fault = ResolveXmlText(attribute.value(), XmlTextKind::kAttributeValue, resolvedText, resolved)) {
            Malformed(fault, node);
          }
          if (resolved) attribute.set_value(resolvedText.data(), resolvedText.size());
        }
        if (count == 2 && first == second) Malformed("Duplicate attribute", node);
        std::sort(names.begin(), names.end());
        if (std::adjacent_find(names.begin(), names.end()) != names.end()) Malformed("Duplicate attribute", node);
        break;
      }
      case pugi::node_pcdata:
        if (const char* fault = ResolveXmlText(node.value(), XmlTextKind::kCharacterData, resolvedText, resolved)) {
          Malformed(fault, node);
        }
        if (resolved) node.set_value(resolvedText.data(), resolvedText.size());
        break;
      default:
        if (const char* fault = ResolveXmlText(node.value(), XmlTextKind::kVerbatim, resolvedText, resolved)) {
          Malformed(fault, node);
        }
        break;
    }
    // Depth first without recursion: a deep document must not exhaust the stack.
    if (node.first_child()) {
      node = node.first_child();
      continue;
    }
    while (node && !node.next_sibling()) node = node.parent();
    if (node) node = node.next_sibling();
  }
}

// An absent attribute raises, while one present but empty is returned as an empty view. The view
// points into the document, so use or copy it before the document is reset or the attribute
// changed.
std::string_view RequiredAttribute(pugi::xml_node element, const char* name) {
  const pugi::xml_attribute attribute = element.attribute(name);
  if (!attribute) {
    throw ConversionError(std::string("Could not convert a missing value: element \"") +
                          element.name() + "\" has no attribute \"" + name + "\"");
  }
  return attribute.value();
}

// Both forms of a receive time: the day count to the millisecond and the nanoseconds.
template <class Result>
void ReadTimestamp(pugi::xml_node element, Result& result) {
  const auto nanos = ParseDecimal<std::int64_t>(RequiredAttribute(element, "nanos"), 0);
  result.SetRcvTimestamp(JavaTimeToDateTime(nanos / 1000000));
  result.SetRcvNanos(nanos);
}

}  // namespace

TXmlConverter::TXmlConverter() : logger_(TLogFactory::GetLogger("TXmlConverter")) {}

template <class Build>
std::string TXmlConverter::WriteDocument(const char* rootName, Build&& build) {
  std::lock_guard lock(docMutex_);
  DocumentReset reset(doc_, buffer_);
  build(doc_.append_child(rootName));
  return Serialize();
}

// Call only with docMutex_ held, while the nodes are still in place.
std::string TXmlConverter::Serialize() const {
  std::string out;
  CrLfWriter writer(out);
  doc_.save(writer, "", kSaveFlags, pugi::encoding_utf8);
  // The serialiser may deliver the text in several pieces, so the end of the last line is known
  // only after save has returned.
  writer.Finish();
  return out;
}

pugi::xml_node TXmlConverter::Load(std::string_view xml) {
  // The parser would take a NUL for the end of the text.
  if (const std::size_t nul = xml.find('\0'); nul != std::string_view::npos) {
    throw XmlParseError("Character not allowed in XML at offset " + std::to_string(nul));
  }
  // Parsed in a buffer of this converter's, which keeps its room, not in a copy per text.
  buffer_.assign(xml.data(), xml.size());
  const pugi::xml_parse_result result =
      doc_.load_buffer_inplace(buffer_.data(), buffer_.size(), kParseFlags, pugi::encoding_auto);
  if (!result) {
    throw XmlParseError(std::string(result.description()) + " at offset " +
                        std::to_string(result.offset));
  }
  // Parsed as a fragment so that text or a second element beside the root is seen.
  pugi::xml_node root;
  bool first = true;
  bool doctype = false;
  for (pugi::xml_node node = doc_.first_child(); node; node = node.next_sibling()) {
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
  CheckWellFormed(doc_);
  return root;
}

template <class Result, class Read>
std::shared_ptr<Result> TXmlConverter::ReadDocument(std::string_view xml, Read&& read) {
  auto result = std::make_shared<Result>();
  std::lock_guard lock(docMutex_);
  DocumentReset reset(doc_, buffer_);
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
    AppendEscaped(credentials, qos.GetUserName(), XmlField{"user"});
    credentials.append("</user><passwd>");
    AppendEscaped(credentials, qos.GetPassWord(), XmlField{"password"});
    credentials.append("</passwd>");
    security.append_child(pugi::node_cdata).set_value(credentials.data(), credentials.size());

    pugi::xml_node session = root.append_child("session");
    SetAttribute(session, "name", qos.GetSessionName(), "session name");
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
      // Retrying for ever asks the server to keep the session while the client is away.
      if (address->GetRetries() < 0) SetIntAttribute(element, "retries", -1);
      SetText(element, address->GetAddress(), "callback address");
    }
  });
}

// Both elements are optional, but a session element without a sessionId attribute raises
// ConversionError.
IConnectReturnQosPtr TXmlConverter::XmlToConnectReturnQos(std::string_view xml) {
  return ReadDocument<TConnectReturnQos>(xml, [](TConnectReturnQos& result, pugi::xml_node root) {
    if (pugi::xml_node session = ChildElement(root, "session")) {
      result.SetSessionId(ToUtf8(RequiredAttribute(session, "sessionId")));
    }
    if (pugi::xml_node reconnected = ChildElement(root, "reconnected")) {
      // Only the exact text "true" counts; "TRUE", " true" or an empty element gives false.
      result.SetReconnected(ElementText(reconnected) == "true");
    }
  });
}

// Writes both flags whatever their value, unlike the publish and subscribe texts, which leave some
// values out.
std::string TXmlConverter::DisconnectQosToXml(const IDisconnectQosPtr& qosPtr) {
  const IDisconnectQos& qos = *Need(qosPtr, "DisconnectQosToXml");
  return WriteDocument("qos", [&qos](pugi::xml_node root) {
    AddBoolChild(root, "deleteSubjectQueue", qos.GetDeleteSubjectQueue());
    AddBoolChild(root, "clearSessions", qos.GetClearSessions());
  });
}

// Builds the key element first and inserts the client tags into the finished text afterwards.
// Added as a text node, their markup would be escaped by the serialiser.
std::string TXmlConverter::PublishKeyToXml(const IPublishKeyPtr& keyPtr) {
  const IPublishKey& key = *Need(keyPtr, "PublishKeyToXml");
  const std::string clientTags = key.GetClientTags();
  // Decided once, so that writing the placeholder and replacing it depend on the same answer.
  const bool hasClientTags = !IsBlank(clientTags);
  std::string text = WriteDocument("key", [&](pugi::xml_node root) {
    SetAttribute(root, "oid", key.GetOid(), "key oid");
    SetAttribute(root, "contentMime", key.GetContentMime());
    const std::string extended = key.GetContentMimeExtended();
    // Left out when empty, while oid and contentMime are written even then.
    if (!extended.empty()) SetAttribute(root, "contentMimeExtended", extended);
    if (hasClientTags) root.append_child("clienttags");
  });
  // The first match is the placeholder itself: attribute values come earlier in the text, but
  // their opening angle brackets are escaped. The whole element is replaced, so the tags stand
  // directly inside key.
  if (hasClientTags) {
    // The tags are the caller's own markup: they go in unescaped.
    const size_t at = text.find(kClientTagsPlaceholder);
    if (at != std::string::npos) {
      std::string scratch;
      text.replace(at, kClientTagsPlaceholder.size(), CheckedXmlText(clientTags, scratch, XmlField{"client tags"}));
    }
  }
  return text;
}

// Leaves out several settings at particular values. Priority 5, life time -1, not persistent,
// forceUpdate and subscribable true, with no properties or destinations, gives a qos element
// without children.
std::string TXmlConverter::PublishQosToXml(const IPublishQosPtr& qosPtr) {
  const IPublishQos& qos = *Need(qosPtr, "PublishQosToXml");
  return WriteDocument("qos", [&qos](pugi::xml_node root) {
    const int priority = qos.GetPriority();
    if (priority != 5) root.append_child("priority").text().set(priority);
    const int lifeTime = qos.GetLifeTime();
    // forceDestroy is an attribute of expiration, so it is written only along with a life time. A
    // life time of 0 is written; only -1 leaves the element out.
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
      SetAttribute(property, "name", qos.GetClientPropertyName(i), "client property name");
      SetText(property, qos.GetClientPropertyValue(i), "client property value");
    }
    const int destinationCount = qos.GetDestinationCount();
    for (int i = 0; i < destinationCount; ++i) {
      const IDestinationPtr destination = qos.GetDestination(i);
      Need(destination, "PublishQosToXml");
      pugi::xml_node element = root.append_child("destination");
      SetAttribute(element, "queryType", "EXACT");
      // The attribute appears only when the flag is set; there is no "false" form.
      if (destination->GetForceQueuing()) SetAttribute(element, "forceQueuing", "true");
      SetText(element, destination->GetAddress(), "destination address");
    }
  });
}

IPublishReturnQosPtr TXmlConverter::XmlToPublishReturnQos(std::string_view xml) {
  return ReadDocument<TPublishReturnQos>(xml, [](TPublishReturnQos& result, pugi::xml_node root) {
    if (pugi::xml_node stamp = ChildElement(root, "rcvTimestamp")) {
      ReadTimestamp(stamp, result);
    }
  });
}

// The XPath form carries an empty oid attribute here and in GetKeyToXml, but none in the
// unsubscribe and erase keys.
std::string TXmlConverter::SubscribeKeyToXml(const ISubscribeKeyPtr& key) {
  return WriteQueryKey(*Need(key, "SubscribeKeyToXml"), "' />",
                       "<key oid='' queryType='XPATH'>");
}

std::string TXmlConverter::SubscribeQosToXml(const ISubscribeQosPtr& qosPtr) {
  const ISubscribeQos& qos = *Need(qosPtr, "SubscribeQosToXml");
  return WriteDocument("qos", [&qos](pugi::xml_node root) {
    const std::string id = qos.GetSubscriptionId();
    if (!id.empty()) {
      // A given id is written twice, as an attribute of subscribe and as the text of an id
      // element. An empty one writes neither.
      SetAttribute(root.append_child("subscribe"), "id", id, "subscription id");
      AddTextChild(root, "id", id, "subscription id");
    }
    if (qos.GetPersistent()) AddBoolChild(root, "persistent", true);
    // From here on, a flag appears only when it is false; a true one is left out.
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
// Serves the subscribe, unsubscribe and update replies. It is a template because their result
// types share no base; each only has to offer SetSubscriptionId.
template <class Result>
void ReadSubscriptionId(Result& result, pugi::xml_node root) {
  if (pugi::xml_node subscribe = ChildElement(root, "subscribe")) {
    result.SetSubscriptionId(ToUtf8(RequiredAttribute(subscribe, "id")));
  }
}
}  // namespace

ISubscribeReturnQosPtr TXmlConverter::XmlToSubscribeReturnQos(std::string_view xml) {
  // The function itself is the reader, as its parameters already match what ReadDocument calls.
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

// Wanted content and a history of one entry, newest first, leave the qos element without children.
std::string TXmlConverter::GetQosToXml(const IGetQosPtr& qosPtr) {
  const IGetQos& qos = *Need(qosPtr, "GetQosToXml");
  return WriteDocument("qos", [&qos](pugi::xml_node root) {
    if (!qos.GetWantContent()) AddBoolChild(root, "content", false);
    AddHistory(root, qos);
  });
}

IUpdateQosPtr TXmlConverter::XmlToUpdateQos(std::string_view xml) {
  return ReadDocument<TUpdateQos>(xml, [](TUpdateQos& result, pugi::xml_node root) {
    if (pugi::xml_node sender = ChildElement(root, "sender")) result.SetSender(ElementText(sender));
    if (pugi::xml_node priority = ChildElement(root, "priority")) {
      // Only the low 8 bits are kept: "300" gives 44.
      const auto value = ParseDecimal<std::int32_t>(ElementText(priority), 5);
      result.SetPriority(static_cast<std::uint8_t>(static_cast<std::uint32_t>(value) & 0xFFu));
    }
    if (pugi::xml_node expiration = ChildElement(root, "expiration")) {
      result.SetLifeTime(
          ParseDecimal<std::int32_t>(RequiredAttribute(expiration, "lifeTime"), 0));
      result.SetForceDestroy(std::string_view(expiration.attribute("forceDestroy").value()) ==
                             "true");
    }
    if (pugi::xml_node stamp = ChildElement(root, "rcvTimestamp")) {
      ReadTimestamp(stamp, result);
    }
    ReadSubscriptionId(result, root);
  });
}

IPublishReturnQosPtr TXmlConverter::XmlToPublishOutcome(std::string_view xml) {
  return ReadDocument<TPublishReturnQos>(xml, [](TPublishReturnQos& result, pugi::xml_node root) {
    // A key, or any other element, in its place says nothing of the publish.
    if (std::strcmp(root.name(), "qos") != 0) throw XmlParseError("The return QoS is not a qos element");
    if (pugi::xml_node stamp = ChildElement(root, "rcvTimestamp")) ReadTimestamp(stamp, result);
    if (pugi::xml_node state = ChildElement(root, "state")) {
      result.SetState(ToUtf8(state.attribute("id").value()));
      result.SetStateInfo(ToUtf8(state.attribute("info").value()));
    }
  });
}

// Only what a delivered message tells its receiver. An element without the attribute
// read from it leaves its field empty: the subscription id must still route the message.
IUpdateQosPtr TXmlConverter::XmlToMessageQos(std::string_view xml) {
  return ReadDocument<TUpdateQos>(xml, [](TUpdateQos& result, pugi::xml_node root) {
    if (pugi::xml_node sender = ChildElement(root, "sender")) result.SetSender(ElementText(sender));
    if (pugi::xml_node stamp = ChildElement(root, "rcvTimestamp"); stamp && stamp.attribute("nanos")) {
      ReadTimestamp(stamp, result);
    }
    if (pugi::xml_node subscribe = ChildElement(root, "subscribe"); subscribe && subscribe.attribute("id")) {
      ReadSubscriptionId(result, root);
    }
    if (pugi::xml_node state = ChildElement(root, "state")) {
      result.SetState(ToUtf8(state.attribute("id").value()));
      result.SetStateInfo(ToUtf8(state.attribute("info").value()));
    }
    if (pugi::xml_node priority = ChildElement(root, "priority")) result.SetPriority(ReadPriority(ElementText(priority)));
    // <persistent/> alone says true.
    if (pugi::xml_node persistent = ChildElement(root, "persistent")) {
      const std::string text = ElementText(persistent);
      const std::string_view value = Trimmed(text);
      result.SetPersistent(value.empty() || value == "true");
    }
    if (pugi::xml_node redeliver = ChildElement(root, "redeliver")) {
      result.SetRedeliver(ParseDecimal<std::int32_t>(Trimmed(ElementText(redeliver)), 0));
    }
    for (pugi::xml_node p = root.first_child(); p; p = p.next_sibling()) {
      if (p.type() != pugi::node_element || std::strcmp(p.name(), "clientProperty") != 0) continue;
      std::string value = ElementText(p);
      if (std::string_view(p.attribute("encoding").value()) == "base64") value = DecodeBase64(value);
      result.AddClientProperty(ToUtf8(p.attribute("name").value()), std::move(value));
    }
  });
}

TKeyFacts TXmlConverter::XmlToKeyFacts(std::string_view xml) {
  return *ReadDocument<TKeyFacts>(xml, [](TKeyFacts& key, pugi::xml_node root) {
    key.oid = root.attribute("oid").value();
    key.contentMime = ToUtf8(root.attribute("contentMime").value());
  });
}

// An oid is bytes, as the topic's name: taken as it stands, not as text to convert.
std::string TXmlConverter::XmlToKeyOid(std::string_view xml) {
  return *ReadDocument<std::string>(xml, [](std::string& oid, pugi::xml_node root) {
    oid = root.attribute("oid").value();
  });
}

std::string TXmlConverter::XmlToReturnKeyOid(std::string_view xml) {
  return *ReadDocument<std::string>(xml, [](std::string& oid, pugi::xml_node root) {
    if (pugi::xml_node key = ChildElement(root, "key")) oid = key.attribute("oid").value();
  });
}

// Its oid tail has no blank before the slash, unlike the other query keys.
std::string TXmlConverter::EraseKeyToXml(const IEraseKeyPtr& key) {
  return WriteQueryKey(*Need(key, "EraseKeyToXml"), "'/>", "<key queryType='XPATH'>");
}

std::string TXmlConverter::EraseQosToXml(const IEraseQosPtr& qosPtr) {
  const IEraseQos& qos = *Need(qosPtr, "EraseQosToXml");
  return WriteDocument("qos", [&qos](pugi::xml_node root) {
    pugi::xml_node erase = root.append_child("erase");
    SetBoolAttribute(erase, "forceDestroy", qos.GetForceDestroy());
    const int numEntries = qos.GetHistoryNumEntries();
    // The history sits inside erase, not below the root, and has no newestFirst, so AddHistory
    // does not fit here.
    if (numEntries != 1) SetIntAttribute(erase.append_child("history"), "numEntries", numEntries);
  });
}

}  // namespace ondrelxb
