/*
 * Gives the input to one of the converter's XML readers, then has the same converter read a fixed,
 * well-formed text and compares the values with known ones. The order matters: the good text comes
 * second, so it shows any state the input left behind. Only the first read may fail with
 * XmlParseError or ConversionError; in the second, any exception is a finding.
 */
#include <cmath>
#include <string>

#include "FuzzEntries.h"
#include "platform/Errors.h"
#include "qos/ZvXmlConverter.h"

namespace ondrelxb::fuzz {

namespace {

// One converter for the whole run, as a handler keeps one: whatever an input leaves
// behind must not change how the next, well-formed text is read.
TXmlConverter& Converter() {
  // Built on the first call and then shared by the entries in this program, across inputs.
  static TXmlConverter converter;
  return converter;
}

template <class Read>
void ReadAnyText(std::string_view data, Read&& read) {
  // Just these two errors count as a proper refusal. A Finding thrown by a Require inside read
  // passes through.
  try {
    read(Converter(), data);
  } catch (const XmlParseError&) {
  } catch (const ConversionError&) {
  }
}

}  // namespace

void ConnectReturnQosEntry(std::string_view data) {
  ReadAnyText(data, [](TXmlConverter& c, std::string_view xml) { c.XmlToConnectReturnQos(xml); });
  const auto qos = Converter().XmlToConnectReturnQos(
      "<qos><session sessionId='sess-1'/><reconnected>true</reconnected></qos>");
  Require(qos->GetSessionId() == "sess-1" && qos->GetReconnected(), "a good connect return QoS misread");
}

void PublishReturnQosEntry(std::string_view data) {
  ReadAnyText(data, [](TXmlConverter& c, std::string_view xml) {
    const auto qos = c.XmlToPublishReturnQos(xml);
    Require(std::isfinite(qos->GetRcvTimestamp()), "timestamp is not finite");
  });
  const auto qos = Converter().XmlToPublishReturnQos("<qos><rcvTimestamp nanos='1000000000'/></qos>");
  // 1000000000 nanos are one second, which adds 1/86400 of a day to 25569.0. The comparison is
  // exact, so even a rounding difference fails.
  Require(qos->GetRcvTimestamp() == 25569.0 + 1.0 / 86400.0, "a good publish return QoS misread");
}

void SubscribeReturnQosEntry(std::string_view data) {
  ReadAnyText(data, [](TXmlConverter& c, std::string_view xml) { c.XmlToSubscribeReturnQos(xml); });
  const auto qos = Converter().XmlToSubscribeReturnQos("<qos><subscribe id='__subId:7'/></qos>");
  Require(qos->GetSubscriptionId() == "__subId:7", "a good subscribe return QoS misread");
}

void UnSubscribeReturnQosEntry(std::string_view data) {
  ReadAnyText(data, [](TXmlConverter& c, std::string_view xml) { c.XmlToUnSubscribeReturnQos(xml); });
  const auto qos = Converter().XmlToUnSubscribeReturnQos("<qos><subscribe id='__subId:8'/></qos>");
  Require(qos->GetSubscriptionId() == "__subId:8", "a good unsubscribe return QoS misread");
}

void UpdateQosEntry(std::string_view data) {
  ReadAnyText(data, [](TXmlConverter& c, std::string_view xml) {
    const auto qos = c.XmlToUpdateQos(xml);
    Require(std::isfinite(qos->GetRcvTimestamp()), "timestamp is not finite");
  });
  const auto qos = Converter().XmlToUpdateQos(
      "<qos><sender>joe</sender><priority>300</priority>"
      "<expiration lifeTime='60000' forceDestroy='true'/></qos>");
  // Priority 300 must read as 44, its value modulo 256 (300 - 256). The text has no rcvTimestamp,
  // so that must be 0.0 and not a value kept from the input.
  Require(qos->GetSender() == "joe" && qos->GetPriority() == 44 && qos->GetLifeTime() == 60000 &&
              qos->GetForceDestroy() && qos->GetRcvTimestamp() == 0.0,
          "a good update QoS misread");
}

}  // namespace ondrelxb::fuzz
