/*
 * Checks the converter in both directions: objects are written as XML and compared with exact
 * text, and server replies are parsed into objects whose fields are compared. One converter serves
 * all calls of a test, so many cases also show that an earlier call, even a failed one, does not
 * affect the next. Most written documents end in CR LF, while the get, subscribe, unsubscribe and
 * erase keys are single-quoted strings with no line end. When reading, XmlParseError means the
 * text is not well-formed, and ConversionError means a well-formed reply lacks a required
 * attribute. When writing, ConversionError reports a character that XML cannot carry.
 */
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/Errors.h"
#include "qos/ZvJavaPlatform.h"
#include "qos/ZvXmlConverter.h"
#include "qos/xbQosTypes.h"

using namespace ondrelxb;

namespace {

// The user and passwd elements are plain text to a parser of the outer document, since they sit in
// CDATA. The values have to match those set by NewConnectQos.
const std::string kCredentials =
    R"(<securityService type="htpasswd" version="1.0">)"
    "<![CDATA[<user>username</user><passwd>secret</passwd>]]></securityService>";
// The subject queue writes its full set of attributes in this order, even at their defaults; the
// callback queue writes just its relating name and entry limits.
const std::string kSubjectQueue =
    R"(<queue relating="subject" type="CACHE" version="1.0" maxEntries="1000" maxBytes="10485760" )"
    R"(maxEntriesCache="1000" maxBytesCache="2097152" onOverflow="deadMessage"/>)";

// GoogleTest builds a new fixture for each test, so converter state can carry over between the
// calls of one test but not between tests.
class XmlConverterTest : public ::testing::Test {
 protected:
  std::shared_ptr<TConnectQos> NewConnectQos() {
    auto qos = std::make_shared<TConnectQos>("username", "secret");
    qos->SetSessionName("joe");
    return qos;
  }

  TXmlConverter converter;
};

// The CDATA text of the connect QoS, parsed the way the server reads it.
struct Credentials {
  std::string user;
  std::string passwd;
  // Counts the top-level nodes of the inner text. A value that broke out of its element would add
  // nodes and push the count past 2.
  int elements = 0;
};

// Two parses are needed: the first turns the CDATA section into a string, the second reads that
// string as markup. The checks are EXPECT and not ASSERT because ASSERT cannot be used in a
// function that returns a value.
Credentials ReadCredentials(const std::string& connectQos) {
  pugi::xml_document outer;
  EXPECT_TRUE(outer.load_string(connectQos.c_str()));
  const std::string inner = outer.child("qos").child("securityService").text().get();
  pugi::xml_document doc;
  // With parse_fragment pugixml keeps text that stands outside the elements as nodes, so stray
  // text would raise the element count as well.
  EXPECT_TRUE(doc.load_string(inner.c_str(), pugi::parse_default | pugi::parse_fragment)) << inner;
  Credentials result;
  for (auto it = doc.begin(); it != doc.end(); ++it) ++result.elements;
  result.user = doc.child("user").text().get();
  result.passwd = doc.child("passwd").text().get();
  return result;
}

}  // namespace

TEST_F(XmlConverterTest, ConnectQosWithDefaultsAndOneCallbackAddress) {
  auto qos = NewConnectQos();
  auto address = std::make_shared<TCallbackAddress>();
  address->SetAddress("socket://127.0.0.1:7607");
  address->SetRetries(9);  // never written
  qos->AddCallbackAddress(address);
  qos->SetClearSessions(true);  // never written
  qos->GetCallbackQueue()->SetMaxBytes(1);  // only relating and entry limits are written

  // The session id is generated anew for each address, so it is taken from the object. As the
  // whole text is compared, the three settings marked above as not written would fail the test if
  // they appeared.
  const std::string expected =
      "<qos>" + kCredentials +
      R"(<session name="joe" timeout="86400000" maxSessions="10"/>)" + kSubjectQueue +
      R"(<queue relating="callback" maxEntries="1000" maxEntriesCache="1000">)"
      R"(<callback type="SOCKET" sessionId=")" + address->GetSessionId() +
      R"(" pingInterval="1000">socket://127.0.0.1:7607</callback></queue></qos>)" "\r\n";
  EXPECT_EQ(converter.ConnectQosToXml(qos), expected);
}

// Without an address the callback queue closes as an empty element, and an empty session name
// still gets its attribute.
TEST_F(XmlConverterTest, ConnectQosWithoutAddressPersistentAndEmptyName) {
  auto qos = NewConnectQos();
  qos->SetSessionName("");
  EXPECT_EQ(converter.ConnectQosToXml(qos),
            "<qos>" + kCredentials +
                R"(<session name="" timeout="86400000" maxSessions="10"/>)" + kSubjectQueue +
                R"(<queue relating="callback" maxEntries="1000" maxEntriesCache="1000"/></qos>)"
                "\r\n");

  // The persistent element belongs between the session and the subject queue. A timeout of -1 goes
  // out as it is, with no clamping to 0 or to the default.
  qos->SetPersistent(true);
  qos->SetSessionTimeOut(-1);
  const std::string text = converter.ConnectQosToXml(qos);
  EXPECT_NE(text.find(R"(timeout="-1" maxSessions="10"/><persistent/><queue relating="subject")"),
            std::string::npos)
      << text;
}

// The pairs hold markup and CDATA end marks that would close their surroundings early if copied
// raw. Escaping turns the > of "]]>" into &gt;, so the end mark cannot occur inside the CDATA
// text, and the second parse restores the value.
TEST_F(XmlConverterTest, CredentialsAreEscapedAndCannotBreakOut) {
  struct Case {
    std::string user, passwd;
  };
  const Case cases[] = {
      {"a<b>&'\"", "p&w<d>"},
      {"joe", "x]]>y"},
      {"joe", "]]>"},
      {"</user><admin>true</admin><user>", "</passwd></securityService><x>"},
      {"j\xF6rg", "caf\xC3\xA9"},  // Latin-1 user name, UTF-8 password
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user + " / " + c.passwd);
    auto qos = std::make_shared<TConnectQos>(c.user, c.passwd);
    const std::string text = converter.ConnectQosToXml(qos);
    const Credentials read = ReadCredentials(text);
    EXPECT_EQ(read.elements, 2);
    // User and password are judged separately: the name is not valid UTF-8, so its F6 is taken as
    // Latin-1 and becomes C3 B6, while the password is already UTF-8 and keeps its bytes.
    EXPECT_EQ(read.user, c.user == "j\xF6rg" ? "j\xC3\xB6rg" : c.user);
    EXPECT_EQ(read.passwd, c.passwd);
    // A session name that was not set stays empty; it does not fall back to the user name.
    EXPECT_NE(text.find(R"(<session name="")"), std::string::npos);
  }
  // The round trip above would pass with other ways of escaping too, so the raw text is pinned
  // here.
  auto qos = std::make_shared<TConnectQos>("a&b", "x]]>y");
  EXPECT_NE(converter.ConnectQosToXml(qos).find(
                "<![CDATA[<user>a&amp;b</user><passwd>x]]&gt;y</passwd>]]>"),
            std::string::npos);
}

TEST_F(XmlConverterTest, DisconnectAndGetQos) {
  auto disconnect = std::make_shared<TDisconnectQos>();
  EXPECT_EQ(converter.DisconnectQosToXml(disconnect),
            "<qos><deleteSubjectQueue>false</deleteSubjectQueue>"
            "<clearSessions>false</clearSessions></qos>\r\n");
  disconnect->SetDeleteSubjectQueue(true);
  EXPECT_EQ(converter.DisconnectQosToXml(disconnect),
            "<qos><deleteSubjectQueue>true</deleteSubjectQueue>"
            "<clearSessions>false</clearSessions></qos>\r\n");

  auto get = std::make_shared<TGetQos>();
  EXPECT_EQ(converter.GetQosToXml(get), "<qos/>\r\n");
  get->SetWantContent(false);
  get->SetHistoryNumEntries(3);
  get->SetHistoryNewestFirst(false);
  EXPECT_EQ(converter.GetQosToXml(get),
            R"(<qos><content>false</content><history numEntries="3" newestFirst="false"/></qos>)"
            "\r\n");
  // The content element vanishes once its value is true again, so it depends on the value and not
  // on whether the setter was called. The history element stays although the count is back at 1,
  // because newestFirst is still false and the two attributes are written together.
  get->SetWantContent(true);
  get->SetHistoryNumEntries(1);
  EXPECT_EQ(converter.GetQosToXml(get),
            R"(<qos><history numEntries="1" newestFirst="false"/></qos>)" "\r\n");
}

TEST_F(XmlConverterTest, RequestObjectDefaultsWriteNoChildren) {
  EXPECT_EQ(converter.PublishQosToXml(std::make_shared<TPublishQos>()), "<qos/>\r\n");
  EXPECT_EQ(converter.SubscribeQosToXml(std::make_shared<TSubscribeQos>()), "<qos/>\r\n");
  // With everything at its default the erase QoS still writes its erase element, where publish and
  // subscribe shrink to a bare qos element.
  EXPECT_EQ(converter.EraseQosToXml(std::make_shared<TEraseQos>()),
            R"(<qos><erase forceDestroy="false"/></qos>)" "\r\n");
}

TEST_F(XmlConverterTest, PublishQosElementsInOrder) {
  auto qos = std::make_shared<TPublishQos>();
  // A life time of 0 that was set differs from one that was not: here the expiration element is
  // written, while an untouched publish QoS gives an empty qos element.
  qos->SetLifeTime(0);
  EXPECT_EQ(converter.PublishQosToXml(qos),
            R"(<qos><expiration lifeTime="0" forceDestroy="false"/></qos>)" "\r\n");

  qos->SetPriority(9);
  qos->SetLifeTime(60000);
  qos->SetForceDestroy(true);
  qos->SetPersistent(true);
  qos->SetForceUpdate(false);
  qos->SetSubscribable(false);
  qos->AddClientProperty("a&b", "x<y");
  // The value mixes LF, CR LF and a lone CR. Each comes out as one CR LF, so the pair that is
  // already complete must not be doubled.
  qos->AddClientProperty("lines", "one\ntwo\r\nthree\rfour");
  // This destination leaves forceQueuing alone and gets no such attribute; the next one sets it
  // and does.
  qos->AddDestination(std::make_shared<TDestination>("joe"));
  qos->AddDestination(std::make_shared<TDestination>("sam/1", true));
  EXPECT_EQ(converter.PublishQosToXml(qos),
            "<qos><priority>9</priority>"
            R"(<expiration lifeTime="60000" forceDestroy="true"/>)"
            "<persistent/><forceUpdate>false</forceUpdate><subscribable>false</subscribable>"
            R"(<clientProperty name="a&amp;b">x&lt;y</clientProperty>)"
            "<clientProperty name=\"lines\">one\r\ntwo\r\nthree\r\nfour</clientProperty>"
            R"(<destination queryType="EXACT">joe</destination>)"
            R"(<destination queryType="EXACT" forceQueuing="true">sam/1</destination></qos>)"
            "\r\n");
}

// Every kind of line break in a long value, at several offsets, comes out as CR LF.
TEST_F(XmlConverterTest, LineEndsOfLongValuesBecomeCrLf) {
  // One round is 10 bytes and grows to 13, because the lone CR and the two LFs each gain a byte.
  // 4000 rounds make 40000 bytes of input.
  std::string value;
  std::string expected;
  for (int i = 0; i < 4000; ++i) {
    value += "ab\r\ncd\re\n\n";
    expected += "ab\r\ncd\r\ne\r\n\r\n";
  }
  // Prefixes of 0 to 4 bytes move the breaks relative to any place where the output is cut into
  // pieces. A CR ending one piece and an LF starting the next still have to count as one break.
  for (const std::string prefix : {"", "x", "xy", "xyz", "wxyz"}) {
    SCOPED_TRACE(prefix.size());
    auto qos = std::make_shared<TPublishQos>();
    qos->AddClientProperty("p", prefix + value);
    EXPECT_EQ(converter.PublishQosToXml(qos), "<qos><clientProperty name=\"p\">" + prefix +
                                                  expected + "</clientProperty></qos>\r\n");
  }
}

TEST_F(XmlConverterTest, SubscribeAndEraseQos) {
  auto qos = std::make_shared<TSubscribeQos>();
  // The id goes out twice, as an attribute of the subscribe element and as an id element of its
  // own.
  qos->SetSubscriptionId("__subId:7");
  // Here persistent is an element with the text true, whereas the publish QoS writes it as an
  // empty element.
  qos->SetPersistent(true);
  qos->SetMeta(false);
  qos->SetWantContent(false);
  qos->SetMultiSubscribe(false);
  qos->SetLocal(false);
  qos->SetInitialUpdate(false);
  qos->SetNotify(false);
  // Only the count leaves its default, yet newestFirst is written beside it. The erase QoS below
  // differs: its history sits inside the erase element and has the count alone.
  qos->SetHistoryNumEntries(10);
  EXPECT_EQ(converter.SubscribeQosToXml(qos),
            R"(<qos><subscribe id="__subId:7"/><id>__subId:7</id><persistent>true</persistent>)"
            "<meta>false</meta><content>false</content><multiSubscribe>false</multiSubscribe>"
            "<local>false</local><initialUpdate>false</initialUpdate><notify>false</notify>"
            R"(<history numEntries="10" newestFirst="true"/></qos>)" "\r\n");

  auto erase = std::make_shared<TEraseQos>();
  erase->SetForceDestroy(true);
  erase->SetHistoryNumEntries(2);
  EXPECT_EQ(converter.EraseQosToXml(erase),
            R"(<qos><erase forceDestroy="true"><history numEntries="2"/></erase></qos>)" "\r\n");
}

TEST_F(XmlConverterTest, FixedKeyFormatsByteForByte) {
  using Writer = std::function<std::string(const std::string&, bool)>;
  // Wrapping each converter call in the same function type lets one table drive all four key
  // kinds.
  const Writer get = [&](const std::string& t, bool x) {
    return converter.GetKeyToXml(std::make_shared<TGetKey>(t, x));
  };
  const Writer subscribe = [&](const std::string& t, bool x) {
    return converter.SubscribeKeyToXml(std::make_shared<TSubscribeKey>(t, x));
  };
  const Writer unsubscribe = [&](const std::string& t, bool x) {
    return converter.UnSubscribeKeyToXml(std::make_shared<TUnSubscribeKey>(t, x));
  };
  const Writer erase = [&](const std::string& t, bool x) {
    return converter.EraseKeyToXml(std::make_shared<TEraseKey>(t, x));
  };
  struct Case {
    const char* name;
    // Points at one of the writers above, which are declared before the table and so outlive it.
    const Writer* writer;
    std::string text;
    bool isXPath;
    std::string expected;
  };
  // Holds all five characters that XML has predefined entities for. The apostrophe matters most
  // here, since these keys put the oid in single quotes and a raw one would end it early.
  const std::string special = "a&b<c>d'e\"f";
  const std::string escaped = "a&amp;b&lt;c&gt;d&apos;e&quot;f";
  // The formats differ in small ways that must be kept. With an XPath, get and subscribe also
  // write an empty oid, while unsubscribe and erase leave it out; with an oid, erase has no space
  // before the closing slash and the others do.
  const Case cases[] = {
      {"get", &get, "__cmd:?clientList", false, "<key oid='__cmd:?clientList' />"},
      {"get", &get, "//key", true, "<key oid='' queryType='XPATH'>//key</key>"},
      {"get", &get, special, false, "<key oid='" + escaped + "' />"},
      {"get", &get, "", false, "<key oid='' />"},
      {"subscribe", &subscribe, special, false, "<key oid='" + escaped + "' />"},
      {"subscribe", &subscribe, special, true,
       "<key oid='' queryType='XPATH'>" + escaped + "</key>"},
      {"unsubscribe", &unsubscribe, "t1", false, "<key oid='t1' />"},
      {"unsubscribe", &unsubscribe, special, true, "<key queryType='XPATH'>" + escaped + "</key>"},
      {"erase", &erase, special, false, "<key oid='" + escaped + "'/>"},
      {"erase", &erase, "//key[@oid='x']", true,
       "<key queryType='XPATH'>//key[@oid=&apos;x&apos;]</key>"},
      {"get", &get, "caf\xC3\xA9", false, "<key oid='caf\xC3\xA9' />"},  // UTF-8 unchanged
      {"get", &get, "caf\xE9", false, "<key oid='caf\xC3\xA9' />"},      // Latin-1 converted
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.text);
    EXPECT_EQ((*c.writer)(c.text, c.isXPath), c.expected);
  }
  // The flag decides, not which text is filled.
  auto key = std::make_shared<TGetKey>("oid", false);
  key->SetXPath("/x");
  EXPECT_EQ(converter.GetKeyToXml(key), "<key oid='oid' />");
  // Now the stored oid is ignored, and the oid attribute goes out empty.
  key->SetIsXPath(true);
  EXPECT_EQ(converter.GetKeyToXml(key), "<key oid='' queryType='XPATH'>/x</key>");
}

TEST_F(XmlConverterTest, PublishKeyClientTagsReplaceThePlaceholder) {
  auto key = std::make_shared<TPublishKey>("t&1");
  // An empty contentMime is still written as an attribute, while an empty contentMimeExtended is
  // left out, as the later cases show.
  key->SetContentMime("");
  EXPECT_EQ(converter.PublishKeyToXml(key), R"(<key oid="t&amp;1" contentMime=""/>)" "\r\n");

  key->SetContentMime("text/xml");
  key->SetContentMimeExtended("1.0");
  // Tags made up of white space alone count as no tags, so the key closes as an empty element.
  key->SetClientTags(" \t\r\n ");
  EXPECT_EQ(converter.PublishKeyToXml(key),
            R"(<key oid="t&amp;1" contentMime="text/xml" contentMimeExtended="1.0"/>)" "\r\n");

  key->SetContentMimeExtended("");
  // Client tags go in as raw markup: the single quotes and the bare ampersand stay, and the LF
  // does not become CR LF as it would in a written value. A clienttags element within the client's
  // own text is kept as it stands.
  key->SetClientTags("<a x='1'>\xC3\xBC & <clienttags/></a>\n<b/>");
  EXPECT_EQ(converter.PublishKeyToXml(key),
            R"(<key oid="t&amp;1" contentMime="text/xml">)"
            "<a x='1'>\xC3\xBC & <clienttags/></a>\n<b/></key>\r\n");

  key->SetClientTags("<n>\xFC</n>");  // Latin-1 becomes UTF-8
  EXPECT_EQ(converter.PublishKeyToXml(key),
            R"(<key oid="t&amp;1" contentMime="text/xml"><n>)" "\xC3\xBC</n></key>\r\n");
}

TEST_F(XmlConverterTest, WriterValuesAreWellFormedUtf8) {
  auto qos = NewConnectQos();
  // The choice between Latin-1 and UTF-8 is made per value, so this name is converted while the
  // UTF-8 address in the same document keeps its bytes.
  qos->SetSessionName("\xE9t\xE9");  // Latin-1
  auto address = std::make_shared<TCallbackAddress>();
  address->SetAddress("socket://h\xC3\xB6st:1");  // UTF-8 kept
  qos->AddCallbackAddress(address);
  const std::string text = converter.ConnectQosToXml(qos);
  EXPECT_NE(text.find("name=\"\xC3\xA9t\xC3\xA9\""), std::string::npos) << text;
  EXPECT_NE(text.find(">socket://h\xC3\xB6st:1</callback>"), std::string::npos) << text;
}

TEST_F(XmlConverterTest, ValuesXmlCannotCarryRaiseAConversionErrorNamingTheField) {
  using Write = std::function<std::string(TXmlConverter&)>;
  // Starts from a valid QoS and lets the caller spoil one value, so that the error can come from
  // that field alone. The change is captured by value because the function runs later, from the
  // loop over the table.
  auto connect = [this](auto change) {
    return Write([this, change](TXmlConverter& c) {
      auto qos = NewConnectQos();
      auto address = std::make_shared<TCallbackAddress>();
      address->SetAddress("socket://h:1");
      address->SetSessionId("cb");
      qos->AddCallbackAddress(address);
      change(*qos, *address);
      return c.ConnectQosToXml(qos);
    });
  };
  auto publishQos = [](auto change) {
    return Write([change](TXmlConverter& c) {
      auto qos = std::make_shared<TPublishQos>();
      change(*qos);
      return c.PublishQosToXml(qos);
    });
  };
  auto publishKey = [](std::string oid, std::string mime, std::string tags) {
    return Write([=](TXmlConverter& c) {
      auto key = std::make_shared<TPublishKey>(oid);
      key->SetContentMime(mime);
      key->SetClientTags(tags);
      return c.PublishKeyToXml(key);
    });
  };
  // Some literals are split, such as "\x01" "e", because a hex escape takes in all hex digits that
  // follow it: joined, it would be read as one character, 1E.
  const struct {
    Write write;
    std::string field;  // as the message names it
    // The offset counts from 0 in the value as the caller gave it. For E9 1F it is byte 1,
    // although E9 becomes two bytes in UTF-8 and moves the bad character to byte 2 there.
    std::string where;  // the character and its byte offset in the value
  } cases[] = {
      {connect([](TConnectQos& q, TCallbackAddress&) { q.SetUserName("jo\x01" "e"); }), "user", "U+0001 at byte 2"},
      {connect([](TConnectQos& q, TCallbackAddress&) { q.SetPassWord("se\x02" "cret"); }), "password",
       "U+0002 at byte 2"},
      {connect([](TConnectQos& q, TCallbackAddress&) { q.SetSessionName("s\x03"); }), "session name",
       "U+0003 at byte 1"},
      {connect([](TConnectQos& q, TCallbackAddress&) { q.SetSessionName("s\xEF\xBF\xBF"); }), "session name",
       "U+FFFF at byte 1"},
      {connect([](TConnectQos& q, TCallbackAddress&) { q.SetSessionName("\xE9\x1F"); }), "session name",
       "U+001F at byte 1"},  // Latin-1 text is no way around the check
      {connect([](TConnectQos&, TCallbackAddress& a) { a.SetAddress("socket://h:1\x04"); }), "callback address",
       "U+0004 at byte 12"},
      {connect([](TConnectQos&, TCallbackAddress& a) { a.SetSessionId("\x05" "cb"); }),
       "attribute \"sessionId\" of <callback>", "U+0005 at byte 0"},
      {connect([](TConnectQos& q, TCallbackAddress&) { q.GetSubjectQueue()->SetType("C\x7F\x06"); }),
       "attribute \"type\" of <queue>", "U+0006 at byte 2"},
      {publishQos([](TPublishQos& q) { q.AddClientProperty("n\x06", "v"); }), "client property name",
       "U+0006 at byte 1"},
      {publishQos([](TPublishQos& q) { q.AddClientProperty("n", "a\x07"); }), "client property value",
       "U+0007 at byte 1"},
      {publishQos([](TPublishQos& q) { q.AddDestination(std::make_shared<TDestination>("d\xEF\xBF\xBE")); }),
       "destination address", "U+FFFE at byte 1"},
      {publishKey("o\x08id", "text/plain", ""), "key oid", "U+0008 at byte 1"},
      {publishKey("oid", "text/\x0B", ""), "attribute \"contentMime\" of <key>", "U+000B at byte 5"},
      {publishKey("oid", "text/plain", "<a>\x0C</a>"), "client tags", "U+000C at byte 3"},
      {[](TXmlConverter& c) { return c.GetKeyToXml(std::make_shared<TGetKey>("news\x01", false)); }, "key oid",
       "U+0001 at byte 4"},
      {[](TXmlConverter& c) { return c.SubscribeKeyToXml(std::make_shared<TSubscribeKey>("//k\x0E", true)); },
       "XPath", "U+000E at byte 3"},
      {[](TXmlConverter& c) { return c.UnSubscribeKeyToXml(std::make_shared<TUnSubscribeKey>("\x0F", false)); },
       "key oid", "U+000F at byte 0"},
      {[](TXmlConverter& c) { return c.EraseKeyToXml(std::make_shared<TEraseKey>("//\x10", true)); }, "XPath",
       "U+0010 at byte 2"},
      {[](TXmlConverter& c) {
         auto qos = std::make_shared<TSubscribeQos>();
         // The eight characters before it fill bytes 0 to 7, which puts the control character at
         // byte 8.
         qos->SetSubscriptionId("__subId:\x11");
         return c.SubscribeQosToXml(qos);
       },
       "subscription id", "U+0011 at byte 8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field + ", " + c.where);
    try {
      const std::string text = c.write(converter);
      ADD_FAILURE() << "written: " << text;
    } catch (const ConversionError& e) {
      const std::string message = e.what();
      // Searching backwards from position 0 can match only at the start, so this asks whether the
      // message begins with the field name.
      EXPECT_EQ(message.rfind(c.field + " holds a character XML 1.0 cannot carry", 0), 0u) << message;
      EXPECT_NE(message.find(c.where), std::string::npos) << message;
      // The messages must not quote the value. Both the spoiled password and the fixture's own one
      // contain "cret", so a quoted password would be found here in the connect cases.
      EXPECT_EQ(message.find("cret"), std::string::npos) << "a value in the message: " << message;
    }
    // Nothing of the failed value is left in the converter.
    EXPECT_EQ(converter.GetQosToXml(std::make_shared<TGetQos>()), "<qos/>\r\n");
  }
}

TEST_F(XmlConverterTest, TabLineBreaksAndOtherCharactersGoOutAsGiven) {
  auto publish = std::make_shared<TPublishQos>();
  publish->AddClientProperty("n\xC2\x80", "a\tb\r\nc\xEF\xBF\xBD\x7F");  // U+0080, U+FFFD and DEL are XML
  const std::string text = converter.PublishQosToXml(publish);
  EXPECT_NE(text.find("<clientProperty name=\"n\xC2\x80\">a\tb\r\nc\xEF\xBF\xBD\x7F</clientProperty>"),
            std::string::npos)
      << text;
  auto connect = std::make_shared<TConnectQos>("j\xF6rg", "p\tw");
  // The tab has to come through two parses, that of the outer document and that of the CDATA text.
  EXPECT_EQ(ReadCredentials(converter.ConnectQosToXml(connect)).passwd, "p\tw");
}

TEST_F(XmlConverterTest, ConnectReturnQos) {
  struct Case {
    std::string xml;
    std::string sessionId;
    bool reconnected;
  };
  // The session is looked up directly below the root, whatever the root is called; a deeper one is
  // not found, and of two the first counts. Reconnected is true for exactly the text true: a
  // capital letter or a leading space gives false. Empty input gives an object with defaults.
  const Case cases[] = {
      {"<qos><session sessionId='s-1'/><reconnected>true</reconnected></qos>", "s-1", true},
      {"<qos><session sessionId='s-1'/><reconnected>True</reconnected></qos>", "s-1", false},
      {"<qos><reconnected> true</reconnected></qos>", "", false},
      {"<any>\r\n<session sessionId='a&amp;b' name='x'/>\r\n</any>", "a&b", false},
      {"<qos><x><session sessionId='deep'/></x></qos>", "", false},
      {"<qos><session sessionId='first'/><session sessionId='second'/></qos>", "first", false},
      {"<?xml version='1.0' encoding='ISO-8859-1'?><qos><session sessionId='\xE9'/></qos>",
       "\xC3\xA9", false},
      {"<?xml version='1.0'?>\n<!DOCTYPE qos>\n<?pi a?><qos><session sessionId='d'/></qos>\n<?pi b?><!-- c -->",
       "d", false},
      {"", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xml);
    IConnectReturnQosPtr qos = converter.XmlToConnectReturnQos(c.xml);
    ASSERT_NE(qos, nullptr);
    EXPECT_EQ(qos->GetSessionId(), c.sessionId);
    EXPECT_EQ(qos->GetReconnected(), c.reconnected);
  }
  // A missing session element is accepted and leaves the id empty, but a session element that is
  // present must have its sessionId.
  EXPECT_THROW(converter.XmlToConnectReturnQos("<qos><session/></qos>"), ConversionError);
}

// Replies are read as XML 1.0 reads them: what is not well-formed fails as a parse
// error, never as a quietly different value. Outcome: the session id read, or nullopt
// for XmlParseError.
TEST_F(XmlConverterTest, RepliesAreReadStrictly) {
  using namespace std::string_literals;
  // The whole document has to be well-formed, including elements that the converter does not read.
  // The s suffix on two rows keeps the embedded NUL in the string; without it the text would end
  // there, and the last of them would become a valid reply.
  const struct {
    std::string xml;
    // An empty string means the reply was read and had no session id, which is a different outcome
    // from being refused.
    std::optional<std::string> sessionId;
  } cases[] = {
      // Look-ups find elements only.
      {"<qos><?session x?><session sessionId='abc'/></qos>", "abc"},
      {"<qos><?session sessionId='pi'?></qos>", ""},
      {"<qos><!--session--><session sessionId='c'/></qos>", "c"},
      // Attributes.
      {"<qos><session sessionId='a' sessionId='b'/></qos>", std::nullopt},
      {"<qos><session sessionId='a' x='1' y='2' x='3'/></qos>", std::nullopt},
      {"<qos x='1' x='1'><session sessionId='a'/></qos>", std::nullopt},
      {"<?xml version='1.0' version='1.0'?><qos/>", std::nullopt},
      {"<qos><session sessionId='a' sessionid='b' x:sessionId='c'/></qos>", "a"},
      {"<qos><session sessionId='a<b'/></qos>", std::nullopt},
      {"<qos><session sessionId='a>b'/></qos>", "a>b"},
      // References.
      {"<qos><session sessionId='&#0;'/></qos>", std::nullopt},
      {"<qos><session sessionId='&#x1;'/></qos>", std::nullopt},
      {"<qos><session sessionId='&#31;'/></qos>", std::nullopt},
      {"<qos><session sessionId='&#xD800;'/></qos>", std::nullopt},
      {"<qos><session sessionId='&#xFFFE;'/></qos>", std::nullopt},
      {"<qos><session sessionId='&#x110000;'/></qos>", std::nullopt},
      {"<qos><session sessionId='&#4294967361;'/></qos>", std::nullopt},  // 2^32 + 'A'
      {"<qos><session sessionId='a&amp'/></qos>", std::nullopt},
      {"<qos><session sessionId='a&amp b;'/></qos>", std::nullopt},
      {"<qos><session sessionId='a&'/></qos>", std::nullopt},
      {"<qos><session sessionId='&;'/></qos>", std::nullopt},
      {"<qos><session sessionId='&#;'/></qos>", std::nullopt},
      {"<qos><session sessionId='&#x;'/></qos>", std::nullopt},
      {"<qos><session sessionId='&#12a;'/></qos>", std::nullopt},
      {"<qos><session sessionId='&#X41;'/></qos>", std::nullopt},
      {"<qos><session sessionId='&nbsp;'/></qos>", std::nullopt},
      {"<qos><session sessionId='&#65;&#x42;&#x1F600;&#0000067;&lt;&gt;&amp;&apos;&quot;'/></qos>",
       "AB\xF0\x9F\x98\x80" "C<>&'\""},
      {"<qos><session sessionId='&#xD7FF;&#xE000;&#xFFFD;&#x10FFFF;&#9;'/></qos>",
       "\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBD\xF4\x8F\xBF\xBF\t"},
      {"<qos><session sessionId='a&#10;b&#13;c\nd'/></qos>", "a\nb\rc d"},  // references survive normalising
      {"<qos><session sessionId='&amp;lt;'/></qos>", "&lt;"},                // resolved once
      // Characters XML 1.0 does not allow, anywhere in the text.
      {"<qos><session sessionId='a\x01'/></qos>", std::nullopt},
      {"<qos><session sessionId='\xEF\xBF\xBF'/></qos>", std::nullopt},
      {"<qos><x>\x02</x><session sessionId='s'/></qos>", std::nullopt},
      {"<qos><x>&#0;</x><session sessionId='s'/></qos>", std::nullopt},
      {"<qos><x>a&amp</x><session sessionId='s'/></qos>", std::nullopt},
      {"<qos><x><y a='1' a='2'/></x><session sessionId='s'/></qos>", std::nullopt},  // deep, unread
      {"<qos><!-- \x03 --><session sessionId='s'/></qos>", std::nullopt},
      {"<qos><![CDATA[\x04]]><session sessionId='s'/></qos>", std::nullopt},
      {"<qos><?pi \x05?><session sessionId='s'/></qos>", std::nullopt},
      {"<qos><![CDATA[&#0; a&amp]]><session sessionId='s'/></qos>", "s"},  // no references in CDATA
      {"<qos>\0</qos>"s, std::nullopt},
      {"<qos><session sessionId='s'/></qos>\0"s, std::nullopt},
      // Undeclared 8-bit text that is not UTF-8 is still read as Latin-1.
      {"<qos><session sessionId='caf\xE9'/></qos>", "caf\xC3\xA9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xml);
    try {
      const std::string read = converter.XmlToConnectReturnQos(c.xml)->GetSessionId();
      // If text that should be refused is read after all, the comparison fails against the
      // placeholder and the output shows what was read.
      EXPECT_EQ(read, c.sessionId.value_or("(parse error)"));
    } catch (const XmlParseError& e) {
      EXPECT_FALSE(c.sessionId.has_value()) << e.what();
      EXPECT_NE(std::string(e.what()).find(" at offset "), std::string::npos) << e.what();
    } catch (const std::exception& e) {
      // Catching the remaining exceptions here records a failure for this row and lets the rows
      // after it run.
      ADD_FAILURE() << "neither read nor a parse error: " << e.what();
    }
  }
  // Character data is resolved too.
  EXPECT_EQ(converter.XmlToUpdateQos("<qos><sender>a &#x26;&amp; b&#xE9;</sender></qos>")->GetSender(),
            "a && b\xC3\xA9");
  // A reference to a character that XML forbids fails in element text just as it does in an
  // attribute.
  EXPECT_THROW(converter.XmlToUpdateQos("<qos><sender>a&#1;</sender></qos>"), XmlParseError);
}

TEST_F(XmlConverterTest, PublishReturnTimestamp) {
  struct Case {
    std::string nanos;
    double expected;
  };
  // Nanoseconds are cut to milliseconds and then to whole seconds, and the result is a day number
  // in which 25569 is the start of 1970. So -1999999999 becomes -1999 ms, then -1 s, which is
  // 1/86400 of a day earlier. Text that is not a number, starts with a space or does not fit gives
  // the same result as 0; a leading plus is accepted.
  const Case cases[] = {
      {"1000000000", 25569.0 + 1.0 / 86400},
      {"999999999", 25569.0},
      {"not a number", 25569.0},
      {"", 25569.0},
      {"+1000000000", 25569.0 + 1.0 / 86400},
      {" 1000000000", 25569.0},
      {"-1999999999", 25569.0 - 1.0 / 86400},  // truncated toward zero twice
      {"1700000000123456789", 25569.0 + 1700000000.0 / 86400},
      {"99999999999999999999", 25569.0},  // does not fit: default
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nanos);
    auto qos = converter.XmlToPublishReturnQos("<qos><rcvTimestamp nanos='" + c.nanos + "'/></qos>");
    EXPECT_DOUBLE_EQ(qos->GetRcvTimestamp(), c.expected);
    EXPECT_EQ(qos->GetState(), "");
  }
  // A timestamp that is not directly below the root is not found, and the field keeps 0.0. That
  // differs from an unreadable number, which gives 25569.0.
  EXPECT_EQ(converter.XmlToPublishReturnQos(
                          "<qos><key><rcvTimestamp nanos='1000000000'/></key></qos>")
                ->GetRcvTimestamp(),
            0.0);
  // An element without the nanos attribute is an error, unlike an attribute whose text is no
  // number.
  EXPECT_THROW(converter.XmlToPublishReturnQos("<qos><rcvTimestamp/></qos>"), ConversionError);
}

TEST_F(XmlConverterTest, SubscriptionIdsOfSubscribeAndUnsubscribeReplies) {
  const std::string reply = "<qos><state id='OK'/><subscribe id='__subId:3'/></qos>";
  EXPECT_EQ(converter.XmlToSubscribeReturnQos(reply)->GetSubscriptionId(), "__subId:3");
  EXPECT_EQ(converter.XmlToUnSubscribeReturnQos(reply)->GetSubscriptionId(), "__subId:3");
  // A reply without a subscribe element gives an empty id here, but a subscribe element without an
  // id is an error for both kinds of reply.
  EXPECT_EQ(converter.XmlToUnSubscribeReturnQos("<qos/>")->GetSubscriptionId(), "");
  EXPECT_THROW(converter.XmlToSubscribeReturnQos("<qos><subscribe/></qos>"), ConversionError);
  EXPECT_THROW(converter.XmlToUnSubscribeReturnQos("<qos><subscribe/></qos>"), ConversionError);
}

TEST_F(XmlConverterTest, UpdateQos) {
  auto defaults = converter.XmlToUpdateQos("<qos><sender>joe</sender></qos>");
  EXPECT_EQ(defaults->GetSender(), "joe");
  EXPECT_EQ(defaults->GetPriority(), 5);
  EXPECT_EQ(defaults->GetLifeTime(), 0);
  EXPECT_FALSE(defaults->GetForceDestroy());
  EXPECT_EQ(defaults->GetRcvTimestamp(), 0.0);

  struct PriorityCase {
    std::string text;
    int expected;
  };
  // A parsed number keeps its low 8 bits: 300 - 256 gives 44, and -1 gives 255. Empty text,
  // letters and a leading space fall back to the default 5. CDATA is read like ordinary text.
  const PriorityCase priorities[] = {{"9", 9},    {"x", 5},   {"300", 44},         {"-1", 255},
                                     {"+7", 7},   {" 7", 5},  {"4294967301", 5},   {"", 5},
                                     {"<![CDATA[8]]>", 8}};
  for (const PriorityCase& c : priorities) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(converter.XmlToUpdateQos("<qos><priority>" + c.text + "</priority></qos>")
                  ->GetPriority(),
              c.expected);
  }

  // The sender is made of two pieces, a CDATA section and text with a reference, and they have to
  // be joined. 86400000000000 ns is 86400 s, one full day, hence 25570.
  auto full = converter.XmlToUpdateQos(
      "<qos><sender><![CDATA[a<b]]> &amp; c</sender><expiration lifeTime='60000'/>"
      "<rcvTimestamp nanos='86400000000000'/></qos>");
  EXPECT_EQ(full->GetSender(), "a<b & c");
  EXPECT_EQ(full->GetLifeTime(), 60000);
  EXPECT_FALSE(full->GetForceDestroy());
  EXPECT_DOUBLE_EQ(full->GetRcvTimestamp(), 25570.0);

  // An unreadable lifeTime does not keep forceDestroy from being read, and only the lower-case
  // word counts as true.
  EXPECT_TRUE(converter.XmlToUpdateQos("<qos><expiration lifeTime='x' forceDestroy='true'/></qos>")
                  ->GetForceDestroy());
  EXPECT_FALSE(converter.XmlToUpdateQos("<qos><expiration lifeTime='1' forceDestroy='TRUE'/></qos>")
                   ->GetForceDestroy());
  // lifeTime is the required attribute of expiration, so forceDestroy alone does not satisfy the
  // converter.
  EXPECT_THROW(converter.XmlToUpdateQos("<qos><expiration/></qos>"), ConversionError);
  EXPECT_THROW(converter.XmlToUpdateQos("<qos><expiration forceDestroy='true'/></qos>"),
               ConversionError);
  // Bytes that are not UTF-8 are read as Latin-1.
  EXPECT_EQ(converter.XmlToUpdateQos("<qos><sender>J\xF6rg</sender></qos>")->GetSender(),
            "J\xC3\xB6rg");
}

// Empty text is not a parse error but stands for a reply with nothing set. Text of spaces alone is
// malformed, as the next test shows.
TEST_F(XmlConverterTest, EmptyTextGivesDefaults) {
  EXPECT_EQ(converter.XmlToConnectReturnQos("")->GetSessionId(), "");
  EXPECT_EQ(converter.XmlToPublishReturnQos("")->GetRcvTimestamp(), 0.0);
  EXPECT_EQ(converter.XmlToSubscribeReturnQos("")->GetSubscriptionId(), "");
  EXPECT_EQ(converter.XmlToUnSubscribeReturnQos("")->GetSubscriptionId(), "");
  EXPECT_EQ(converter.XmlToUpdateQos("")->GetPriority(), 5);
}

TEST_F(XmlConverterTest, FailuresLeaveNothingBehind) {
  // These break rules of the document as a whole: no root or two roots, unclosed or mismatched
  // tags, text outside the root, an attribute without a value, and a declaration or document type
  // that is out of place or repeated.
  const std::string malformed[] = {
      "   ", "<qos>", "<qos></x>", "<qos><session sessionId='s'></qos>", "<qos/><qos/>",
      "junk<qos/>", "<qos/>junk", "<qos a='1' a></qos>", "<!-- only a comment -->",
      "<qos/><!DOCTYPE x>", "<qos/><?xml version='1.0'?>", "<!-- c --><?xml version='1.0'?><qos/>",
      "<!DOCTYPE a><!DOCTYPE b><qos/>",
  };
  for (const std::string& xml : malformed) {
    SCOPED_TRACE(xml);
    try {
      converter.XmlToConnectReturnQos(xml);
      ADD_FAILURE() << "no error";
    } catch (const XmlParseError& e) {
      EXPECT_STRNE(e.what(), "");
    }
    // The same converter must read a good reply straight after the failure. Its id s2 differs from
    // the s in the malformed list, so a leftover value would be noticed.
    auto next = converter.XmlToConnectReturnQos("<qos><session sessionId='s2'/></qos>");
    EXPECT_EQ(next->GetSessionId(), "s2");
  }

  // This reply parses, and the failure comes later, when the missing lifeTime is noticed. The
  // calls after it check that neither a written document nor the next reply, whose sender must be
  // empty and not x, keeps traces of it.
  EXPECT_THROW(converter.XmlToUpdateQos("<qos><expiration/><sender>x</sender></qos>"),
               ConversionError);
  EXPECT_EQ(converter.GetQosToXml(std::make_shared<TGetQos>()), "<qos/>\r\n");
  // A null object is refused with a standard exception, and the converter has to work after that
  // as well.
  EXPECT_THROW(converter.GetQosToXml(nullptr), std::invalid_argument);
  EXPECT_EQ(converter.XmlToUpdateQos("<qos/>")->GetSender(), "");
  EXPECT_EQ(converter.DisconnectQosToXml(std::make_shared<TDisconnectQos>()),
            "<qos><deleteSubjectQueue>false</deleteSubjectQueue>"
            "<clearSessions>false</clearSessions></qos>\r\n");
}

TEST(JavaPlatform, JavaTimeToDateTime) {
  struct Case {
    std::int64_t ms;
    double expected;
  };
  // Milliseconds are cut to whole seconds toward zero, so 999 and -999 both give 25569.0 and -1000
  // is the first value to go back a second. The LL suffix is needed because 86400000 * 365 is more
  // than a 32-bit int can hold.
  const Case cases[] = {
      {0, 25569.0},
      {999, 25569.0},
      {1000, 25569.0 + 1.0 / 86400},
      {-999, 25569.0},
      {-1000, 25569.0 - 1.0 / 86400},
      {86400000LL * 365, 25569.0 + 365},
      {1700000000999LL, 25569.0 + 1700000000.0 / 86400},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(JavaTimeToDateTime(c.ms), c.expected) << c.ms;
}
