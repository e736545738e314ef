#include <gtest/gtest.h>

#include <stdexcept>

#include "messagejson/MessageJson.h"

namespace ondrelxb::messagejson {
namespace {

TEST(Base64, OnlyTheTextItWritesDecodes) {
  for (const std::string& bytes : {std::string(), std::string("A"), std::string("AB"), std::string("ABC"),
                                  std::string("\0\xff\x80 z", 5)}) {
    EXPECT_EQ(FromBase64(Base64(bytes)), bytes) << Base64(bytes);
  }
  // Padding inside or threefold, a wrong length, spaces, other alphabets, stray bits.
  for (const char* text : {"!!!!", "AAA", "A===", "====", "AB=C", "QQ==QQ==", "QU I=", "QUI=\n", "QQ-_", "QR==",
                           "QUJ="}) {
    EXPECT_FALSE(FromBase64(text)) << text;
  }
}

TEST(Bytes, Utf8StaysTextAndOtherBytesGoUnderBase64) {
  const std::string utf8 = "caf\xc3\xa9", broken = "caf\xc3", binary("\0\xff", 2);
  Json j = Json::object();
  PutBytes(j, "a", utf8);
  PutBytes(j, "b", broken);
  PutBytes(j, "c", binary);
  EXPECT_EQ(j.dump(), R"({"a":"café","b_base64":"Y2Fmww==","c_base64":"AP8="})");
  EXPECT_EQ(TakeBytes(j, "a"), utf8);
  EXPECT_EQ(TakeBytes(j, "b"), broken);
  EXPECT_EQ(TakeBytes(j, "c"), binary);
  EXPECT_FALSE(TakeBytes(j, "d"));
  const Json bad = {{"c_base64", "AAE"}};
  EXPECT_THROW(TakeBytes(bad, "c"), std::runtime_error);
}

TEST(Timestamp, WrittenToTheNanosecondAndReadBack) {
  EXPECT_EQ(IsoTimestamp(0), "1970-01-01T00:00:00.000000000Z");
  EXPECT_EQ(IsoTimestamp(1700000000123456789), "2023-11-14T22:13:20.123456789Z");
  EXPECT_FALSE(IsoTimestamp(-1));
  const auto at = [](std::int64_t ns) {
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(ns)));
  };
  EXPECT_EQ(FromIsoTimestamp("2023-11-14T22:13:20.123456789Z"), at(1700000000123456789));
  EXPECT_EQ(FromIsoTimestamp("2023-11-14T22:13:20.1234567899Z"), at(1700000000123456789));
  EXPECT_EQ(FromIsoTimestamp("2023-11-14T22:13:20.5Z"), at(1700000000500000000));
  EXPECT_EQ(FromIsoTimestamp("2023-11-14T22:13:20Z"), at(1700000000000000000));
  for (const char* text : {"", "2023-11-14T22:13:20", "2023-11-14T22:13:20.5+01:00", "2023-11-14 22:13:20Z"}) {
    EXPECT_FALSE(FromIsoTimestamp(text)) << text;
  }
}

TEST(Message, ShapeReadsBackAndRefusesWhatItCannotHold) {
  xb::Message m;
  m.topic = "t";
  m.content = std::string("\xff", 1);
  m.key_xml = "<key oid='t'/>\r\n";
  m.properties = {{"p", "v"}};
  const Json j = MessageJson(m, "2023-11-14T22:13:20.000000000Z");
  EXPECT_EQ(JsonLine(j),
            R"({"oid":"t","key":"<key oid='t'/>","content_base64":"/w==","qos":"","sender":"",)"
            R"("rcvTimestamp":"2023-11-14T22:13:20.000000000Z","state":"OK","initial":false,"contentMime":"",)"
            R"("priority":5,"persistent":false,"properties":{"p":"v"}})"
            "\n");
  const xb::Message back = MessageFromJson(j);
  EXPECT_EQ(back.content, m.content);
  EXPECT_EQ(back.key_xml, "<key oid='t'/>");
  EXPECT_EQ(back.received.time_since_epoch(), std::chrono::seconds(1700000000));

  for (const char* line : {R"({"content":"x"})", R"({"oid":"t"})", R"({"oid":"t","content":"x","priority":"9"})",
                           R"({"oid":"t","content":"x","qos_base64":"?"})"}) {
    EXPECT_THROW(MessageFromJson(Json::parse(line)), std::runtime_error) << line;
  }
}

TEST(Message, FieldsThatAreNotUtf8KeepTheirBytesAndUtf8OnesKeepTheirShape) {
  xb::Message m;
  m.topic = "t\xff";
  m.content = "c";
  m.sender = "s\xc3";
  m.state = "OK\x80";
  m.content_type = "text/\xfe";
  m.subscription_id = "id\xff";
  m.properties = {{"fine", "v"}, {"bad\xff", "v"}, {"name", "bad\xc0"}};
  const Json j = MessageJson(m, "");
  for (const char* name : {"oid", "sender", "state", "contentMime", "subscriptionId"}) {
    EXPECT_FALSE(j.contains(name)) << name;
    EXPECT_TRUE(j.contains(std::string(name) + "_base64")) << name;
  }
  EXPECT_EQ(j["properties"].dump(), R"({"fine":"v"})");
  const xb::Message back = MessageFromJson(Json::parse(JsonLine(j)));
  EXPECT_EQ(std::tie(back.topic, back.sender, back.state, back.content_type, back.subscription_id, back.properties),
            std::tie(m.topic, m.sender, m.state, m.content_type, m.subscription_id, m.properties));

  for (const char* line : {R"({"oid":"t","content":"x","properties_base64":{"!":"AA=="}})",
                           R"({"oid":"t","content":"x","properties_base64":{"AA==":5}})",
                           R"({"oid":"t","content":"x","sender":5})", R"({"oid_base64":"?","content":"x"})"}) {
    EXPECT_THROW(MessageFromJson(Json::parse(line)), std::runtime_error) << line;
  }
}

}  // namespace
}  // namespace ondrelxb::messagejson
