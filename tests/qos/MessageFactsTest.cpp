// What a delivered message's QoS says of it, read as the server may write it: blanks
// around values, odd numbers; and a publish outcome that is no QoS at all.

#include <gtest/gtest.h>

#include <string>

#include "qos/ZvXmlConverter.h"
#include "qos/xbQosTypes.h"

namespace ondrelxb {
namespace {

TEST(MessageFacts, BlanksAroundAValueDoNotChangeIt) {
  struct Case {
    const char* qos;
    int priority;
    bool persistent;
    int redeliver;
  };
  const Case cases[] = {
      {"<qos><priority>7</priority><persistent/><redeliver>2</redeliver></qos>", 7, true, 2},
      {"<qos><priority> 7 </priority><persistent> true </persistent><redeliver> 2 </redeliver></qos>", 7, true, 2},
      {"<qos><priority>\n  HIGH\n</priority><persistent>\n  false\n</persistent><redeliver>\n3\n</redeliver></qos>",
       7, false, 3},
      {"<qos><priority>12</priority><persistent>yes</persistent><redeliver>x</redeliver></qos>", 5, false, 0},
  };
  TXmlConverter converter;
  for (const Case& c : cases) {
    const IUpdateQosPtr qos = converter.XmlToMessageQos(c.qos);
    EXPECT_EQ(qos->GetPriority(), c.priority) << c.qos;
    EXPECT_EQ(qos->GetPersistent(), c.persistent) << c.qos;
    EXPECT_EQ(qos->GetRedeliver(), c.redeliver) << c.qos;
  }
}

TEST(MessageFacts, APublishOutcomeMustBeAQos) {
  TXmlConverter converter;
  EXPECT_THROW(converter.XmlToPublishOutcome("<key oid='t'/>"), std::exception);
  EXPECT_THROW(converter.XmlToPublishOutcome("<state id='OK'/>"), std::exception);
  EXPECT_EQ(converter.XmlToPublishOutcome("<qos><state id='OK'/></qos>")->GetState(), "OK");
}

}  // namespace
}  // namespace ondrelxb
