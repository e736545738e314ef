// The converter parses each reply in a buffer it keeps between texts: what an earlier,
// longer text left in it never completes a later one, and resolved references, many
// attributes and non-ASCII values read the same as in a fresh buffer.

#include <gtest/gtest.h>

#include <string>

#include "qos/XmlText.h"
#include "qos/ZvXmlConverter.h"

namespace ondrelxb {
namespace {

TEST(InPlaceParse, APrefixOfATextNeverReadsWhatAnEarlierTextLeftBehind) {
  TXmlConverter converter;
  const std::string whole = "<qos><sender>ab&amp;c</sender></qos>";
  for (std::size_t cut = 1; cut < whole.size(); ++cut) {
    SCOPED_TRACE(cut);
    // The same text first: the buffer then holds exactly the bytes the prefix lacks.
    EXPECT_EQ(converter.XmlToUpdateQos(whole)->GetSender(), "ab&c");
    EXPECT_THROW(converter.XmlToUpdateQos(std::string_view(whole).substr(0, cut)), XmlParseError);
  }
  EXPECT_EQ(converter.XmlToUpdateQos(whole)->GetSender(), "ab&c");
}

TEST(InPlaceParse, HostileRepliesReadAsFromAFreshBuffer) {
  std::string many = "<qos><sender";
  for (int i = 0; i < 5000; ++i) many += " a" + std::to_string(i) + "='&lt;'";
  const std::string manyWithDuplicate = many + " a4999='x'>s</sender></qos>";
  many += ">s</sender></qos>";
  struct Case {
    std::string xml;
    std::string sender;  // "!" for a refused text
  } cases[] = {
      {many, "s"},
      {manyWithDuplicate, "!"},
      {"<qos><sender a='1' b='2' a='3'>s</sender></qos>", "!"},
      {"<qos><sender a='x<y'>s</sender></qos>", "!"},
      {"<qos><sender>&#x10000;&#233;\xc3\xa9<![CDATA[&amp;<]]>&gt;</sender></qos>",
       "\xf0\x90\x80\x80\xc3\xa9\xc3\xa9&amp;<>"},
      {"<qos><sender>&unknown;</sender></qos>", "!"},
      {"<qos><sender>&#0;</sender></qos>", "!"},
      {"<qos><sender>a", "!"},
      {"<qos><sender>a</sender></qos", "!"},
      {"<sender>a</sender><x/>", "!"},
  };
  TXmlConverter reused;
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.xml.substr(0, 60));
      TXmlConverter fresh;
      for (TXmlConverter* converter : {&reused, &fresh}) {
        if (c.sender == "!") {
          EXPECT_THROW(converter->XmlToUpdateQos(c.xml), XmlParseError);
        } else {
          EXPECT_EQ(converter->XmlToUpdateQos(c.xml)->GetSender(), c.sender);
        }
      }
    }
  }
}

}  // namespace
}  // namespace ondrelxb
