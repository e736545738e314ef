// What the converter writes reads back as written; what it reads must be well-formed,
// whichever reply it is.

#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <functional>
#include <memory>
#include <string>

#include "qos/XmlText.h"
#include "qos/ZvXmlConverter.h"
#include "qos/xbQosTypes.h"

namespace ondrelxb {
namespace {

// A key's oid and query text, read back by an XML parser, are the texts given, whatever
// quotes and markup characters they hold.
TEST(XmlReadBack, KeysReadBackToTheirOidAndQuery) {
  TXmlConverter converter;
  using Writer = std::function<std::string(const std::string&, bool)>;
  const struct {
    const char* name;
    Writer write;
  } writers[] = {
      {"get", [&](const std::string& t, bool x) { return converter.GetKeyToXml(std::make_shared<TGetKey>(t, x)); }},
      {"subscribe",
       [&](const std::string& t, bool x) { return converter.SubscribeKeyToXml(std::make_shared<TSubscribeKey>(t, x)); }},
      {"unsubscribe",
       [&](const std::string& t, bool x) {
         return converter.UnSubscribeKeyToXml(std::make_shared<TUnSubscribeKey>(t, x));
       }},
      {"erase", [&](const std::string& t, bool x) { return converter.EraseKeyToXml(std::make_shared<TEraseKey>(t, x)); }},
      {"publish", [&](const std::string& t, bool) { return converter.PublishKeyToXml(std::make_shared<TPublishKey>(t)); }},
  };
  const char* const texts[] = {"it's", "'", "''x''", "a\"b", "\"'\"", "x'y\"z&<>", "&apos;", "//key[@oid='t1']"};
  for (const auto& w : writers) {
    for (const char* text : texts) {
      for (const bool xpath : {false, true}) {
        if (xpath && std::string(w.name) == "publish") continue;
        const std::string xml = w.write(text, xpath);
        SCOPED_TRACE(std::string(w.name) + (xpath ? " xpath " : " oid ") + text + ": " + xml);
        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_string(xml.c_str()));
        const pugi::xml_node key = doc.child("key");
        ASSERT_TRUE(key);
        if (xpath) {
          EXPECT_STREQ(key.text().get(), text);
          EXPECT_STREQ(key.attribute("queryType").value(), "XPATH");
        } else {
          EXPECT_STREQ(key.attribute("oid").value(), text);
          EXPECT_STREQ(key.text().get(), "");
        }
      }
    }
  }
}

// Duplicate attributes and '<' in an attribute value fail every reply, at any depth and
// in attributes nobody reads; the same documents made well-formed read.
TEST(XmlReadBack, EveryReplyRefusesDuplicateAttributesAndALessThanInAValue) {
  TXmlConverter converter;
  using Reader = std::function<void(const std::string&)>;
  const struct {
    const char* name;
    Reader read;
  } readers[] = {
      {"connect", [&](const std::string& x) { converter.XmlToConnectReturnQos(x); }},
      {"publish", [&](const std::string& x) { converter.XmlToPublishReturnQos(x); }},
      {"subscribe", [&](const std::string& x) { converter.XmlToSubscribeReturnQos(x); }},
      {"unsubscribe", [&](const std::string& x) { converter.XmlToUnSubscribeReturnQos(x); }},
      {"update", [&](const std::string& x) { converter.XmlToUpdateQos(x); }},
  };
  const struct {
    std::string bad, good, fault;
  } documents[] = {
      {"<qos a='1' a='1'/>", "<qos a='1' b='1'/>", "Duplicate attribute"},
      {"<qos><x><y b='1' c='2' b='3'/></x></qos>", "<qos><x><y b='1' c='2' d='3'/></x></qos>", "Duplicate attribute"},
      {"<qos><state id='OK' info='a' id='OK'/></qos>", "<qos><state id='OK' info='a'/></qos>", "Duplicate attribute"},
      {"<qos a='x<y'/>", "<qos a='x&lt;y'/>", "'<' in an attribute value"},
      {"<qos><x><y z=\"<\"/></x></qos>", "<qos><x><y z=\"&#60;\"/></x></qos>", "'<' in an attribute value"},
      {"<qos><sender>s</sender><state id='<OK'/></qos>", "<qos><sender>s</sender><state id='OK>'/></qos>",
       "'<' in an attribute value"},
  };
  for (const auto& r : readers) {
    for (const auto& d : documents) {
      SCOPED_TRACE(std::string(r.name) + ": " + d.bad);
      EXPECT_NO_THROW(r.read(d.good));
      try {
        r.read(d.bad);
        ADD_FAILURE() << "read";
      } catch (const XmlParseError& e) {
        EXPECT_EQ(std::string(e.what()).rfind(d.fault + " at offset ", 0), 0u) << e.what();
      } catch (const std::exception& e) {
        ADD_FAILURE() << "not a parse error: " << e.what();
      }
    }
  }
}

// The readers beyond the replies' own: the oid of a key and of an erase's return QoS
// (bytes as they stand, entities resolved), and a publish's outcome with its state and
// the receive time to the nanosecond.
TEST(XmlReadBack, KeyOidsAndThePublishOutcome) {
  TXmlConverter converter;
  const std::pair<std::string, std::string> keys[] = {
      {"<key oid='a.b'/>", "a.b"},
      {"<key oid='it&apos;s &lt;x&gt;'><sub/></key>", "it's <x>"},
      {"<key oid='caf\xe9'/>", "caf\xe9"},  // not UTF-8: kept as bytes
      {"<key/>", ""},
      {"", ""},
  };
  for (const auto& [xml, oid] : keys) EXPECT_EQ(converter.XmlToKeyOid(xml), oid) << xml;
  EXPECT_THROW(converter.XmlToKeyOid("<key oid='a' oid='b'/>"), std::exception);
  EXPECT_EQ(converter.XmlToReturnKeyOid("<qos><key oid='gone.topic'/><state id='OK'/></qos>"), "gone.topic");
  EXPECT_EQ(converter.XmlToReturnKeyOid("<qos><state id='OK'/></qos>"), "");

  const IPublishReturnQosPtr outcome = converter.XmlToPublishOutcome(
      "<qos><state id='WARNING' info='queued'/><rcvTimestamp nanos='1700000000123456789'/></qos>");
  EXPECT_EQ(outcome->GetState(), "WARNING");
  EXPECT_EQ(outcome->GetStateInfo(), "queued");
  EXPECT_EQ(outcome->GetRcvNanos(), 1700000000123456789LL);
  // The reply's own reader keeps its fields as they were, and the nanoseconds besides.
  const IPublishReturnQosPtr plain =
      converter.XmlToPublishReturnQos("<qos><state id='WARNING'/><rcvTimestamp nanos='5000000'/></qos>");
  EXPECT_EQ(plain->GetState(), "");
  EXPECT_EQ(plain->GetRcvNanos(), 5000000);
}

}  // namespace
}  // namespace ondrelxb
