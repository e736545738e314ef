#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Errors.h"
#include "protocol/xbRpc.h"
#include "protocol/xbSocket.h"
#include "protocol/xbSocketInternal.h"

using namespace ondrelxb;
using namespace std::string_literals;

namespace {

// A plain copy of a unit, so that whole lists can be compared with ==. Its order is that of the
// wire, QoS, key, content, while the TMsgUnit constructor takes key, content, QoS; mind this when
// adding expected values.
struct Unit {
  std::string qos, key, content;
  bool operator==(const Unit&) const = default;
};

std::vector<Unit> UnitsOf(const IRpcResult& r) {
  std::vector<Unit> out;
  for (int i = 0; i < r.GetCount(); ++i) {
    IMsgUnitPtr u = r.GetMsgUnit(i);
    out.push_back({u->GetQos(), u->GetKey(), u->GetContent()});
  }
  return out;
}

// Exactly sized heap copy, so that a read past the end is caught by AddressSanitizer.
IRpcResultPtr ParseExact(const std::string& body) {
  std::vector<char> exact(body.begin(), body.end());
  // The buffer dies on return while the tests go on using the result, so a result that merely
  // pointed into it would be caught too.
  return ParseFrame(std::string_view(exact.data(), exact.size()));
}

std::string Body(const std::string& frame) { return frame.substr(10); }

// A unit that is not a TMsgUnit, so the frame builder cannot borrow its content.
class ForeignUnit : public IMsgUnit {
 public:
  std::string GetContent() const override { return "foreign\0content"s; }
  std::string GetKey() const override { return "<key oid='f'/>"; }
  std::string GetQos() const override { return "<qos>f</qos>"; }
};

}  // namespace

TEST(Frame, PingReplyIsSixtyBytesExactly) {
  auto reply = std::make_shared<TRpcFunction>();
  reply->SetMethodName("ping");
  reply->SetQos("<qos><state id='OK'/></qos>");
  const std::string frame = BuildFrame(*reply, "12345", 'R');
  // The pieces add up to 10 + 5 + 1 + 6 + 5 + 1 + 1 + 28 + 1 + 2 = 60. The "1" stands in a literal
  // of its own because a hex escape takes in all the hex digits that follow it.
  const std::string golden =
      "0000000060"
      "\x00\x00R\x00\x00"
      "1"
      "12345\x00"
      "ping\x00"
      "\x00"
      "\x00"
      "<qos><state id='OK'/></qos>\x00"
      "\x00"
      "0\x00"s;
  // Checks the literal itself: without the s suffix it would end at the first NUL.
  EXPECT_EQ(golden.size(), 60u);
  EXPECT_EQ(frame, golden);
}

// A call with neither QoS, key nor content is still sent with one unit of four bytes: two empty
// texts, then "0" and its NUL. The frame is 10 + 6 + 2 + 4 + 7 + 1 + 4 = 34 bytes, and parsing it
// gives one empty unit, not none.
TEST(Frame, EmptyCallRecordStillCarriesOneEmptyUnit) {
  TRpcFunction call;
  call.SetMethodName("get");
  call.SetSessionId("sess-1");
  EXPECT_EQ(FormatMsgUnit("", "", ""), "\0\0"
                                       "0\0"s);
  const std::string frame = BuildFrame(call, "7", 'I');
  EXPECT_EQ(frame, "0000000034\0\0I\0\0"
                   "17\0get\0sess-1\0\0\0\0"
                   "0\0"s);
  auto parsed = ParseExact(Body(frame));
  EXPECT_EQ(UnitsOf(*parsed), (std::vector<Unit>{{"", "", ""}}));
}

TEST(Frame, UnitListReplacesTheRecordsOwnUnitAndRoundTrips) {
  auto call = std::make_shared<TRpcFunction>();
  call->SetMethodName("publishArr");
  call->SetSessionId("secret-session");
  call->SetQos("OWN-QOS");
  call->SetKey("OWN-KEY");
  call->SetContent("OWN-CONTENT");
  // The explicit size is needed, as the text starts with a NUL and would otherwise come out empty.
  const std::string binary("\0\x01\xff\0", 4);
  call->GetMsgUnits()->Add(std::make_shared<TMsgUnit>("<key oid='a'/>", "first", "<qos/>"));
  call->GetMsgUnits()->Add(std::make_shared<ForeignUnit>());
  call->GetMsgUnits()->Add(std::make_shared<TMsgUnit>("", binary, ""));

  const std::string frame = BuildFrame(*call, "4711", 'I');
  // Once the list holds units, QoS, key and content of the record itself must not reach the wire.
  EXPECT_EQ(frame.find("OWN-"), std::string::npos);
  // The length field counts its own ten digits too.
  EXPECT_EQ(std::stoull(frame.substr(0, 10)), frame.size());

  auto parsed = ParseExact(Body(frame));
  EXPECT_EQ(parsed->GetFlags(), "\0\0I\0\0"
                                "1"s);
  EXPECT_EQ(parsed->GetRequestId(), "4711");
  EXPECT_EQ(parsed->GetMethodName(), "publishArr");
  EXPECT_FALSE(parsed->HasError());
  const std::vector<Unit> expected = {
      {"<qos/>", "<key oid='a'/>", "first"},
      {"<qos>f</qos>", "<key oid='f'/>", "foreign\0content"s},
      {"", "", binary},
  };
  EXPECT_EQ(UnitsOf(*parsed), expected);
  // The result is a message-unit list in its own right.
  IMsgUnitListPtr asList = parsed;
  EXPECT_EQ(asList->Get(2)->GetContent(), binary);
}

TEST(Frame, LargeBinaryContentSurvivesBuildAndParse) {
  std::string content(1 << 20, '\0');
  // A fixed seed gives the same megabyte on each run, so a failure can be repeated. The NUL bytes
  // forced at both ends would expose code that treats the content as C text.
  std::mt19937 rng(42);
  for (char& c : content) c = static_cast<char>(rng());
  content[0] = '\0';
  content.back() = '\0';
  TRpcFunction call;
  call.SetMethodName("update");
  call.SetKey("<key oid='big'/>");
  call.SetContent(content);
  const std::string frame = BuildFrame(call, "1", 'R');
  EXPECT_EQ(std::stoull(frame.substr(0, 10)), frame.size());
  auto parsed = ParseExact(Body(frame));
  ASSERT_EQ(parsed->GetCount(), 1);
  EXPECT_EQ(parsed->GetMsgUnit(0)->GetContent(), content);
  EXPECT_EQ(parsed->GetMsgUnit(0)->GetKey(), "<key oid='big'/>");
}

TEST(Frame, ParseCases) {
  const std::string head = "\0\0R\0\0"
                           "1"
                           "99\0get\0sid\0\0"s;
  const std::string exHead = "\0\0E\0\0"
                             "1"
                             "99\0get\0sid\0\0"s;
  // When conversionError is set, the parse must throw and the fields after it are not looked at.
  struct Case {
    const char* name;
    std::string body;
    bool conversionError;
    std::vector<Unit> units;
    int errorCode;
    std::string errorText;
  };
  // Lengths are read leniently in size but strictly in form. "99" with three bytes left yields
  // "abc", and "-5" or "0" takes nothing, so the next unit starts right behind the NUL. An empty
  // length, a blank, letters, "0x10" or a lone sign throws. A fault in the second unit fails the
  // whole frame, although the first was complete. In an exception with two units the error text is
  // the second one's key, "k2".
  const std::vector<Case> cases = {
      {"ends after the empty field", head, false, {}, 0, ""},
      {"empty body", "", false, {}, 0, ""},
      {"body shorter than the flags", "\0\0R"s, false, {}, 0, ""},
      {"exception with two units", exHead + "q1\0k1\0" "1\0x" "q2\0k2\0" "0\0"s, false,
       {{"q1", "k1", "x"}, {"q2", "k2", ""}}, 2, "k2"},
      {"exception without units", exHead, false, {}, 0, ""},
      {"length beyond the end takes the rest", head + "q\0k\0" "99\0abc"s, false, {{"q", "k", "abc"}}, 0, ""},
      {"huge length takes the rest", head + "q\0k\0" "99999999999999999999999\0ab"s, false, {{"q", "k", "ab"}}, 0,
       ""},
      {"negative length takes nothing", head + "q\0k\0" "-5\0" "q2\0k2\0" "1\0z"s, false,
       {{"q", "k", ""}, {"q2", "k2", "z"}}, 0, ""},
      {"zero length takes nothing", head + "q\0k\0" "0\0" "q2\0k2\0" "2\0zz"s, false,
       {{"q", "k", ""}, {"q2", "k2", "zz"}}, 0, ""},
      {"empty length", head + "q\0k\0\0"s, true, {}, 0, ""},
      {"letters in the length", head + "q\0k\0" "12a\0"s, true, {}, 0, ""},
      {"blank before the length", head + "q\0k\0 5\0xxxxx"s, true, {}, 0, ""},
      {"hex length", head + "q\0k\0" "0x10\0"s, true, {}, 0, ""},
      {"bare sign", head + "q\0k\0-\0"s, true, {}, 0, ""},
      {"rest without any NUL", head + "garbage"s, true, {}, 0, ""},
      {"no NUL after the flags", "\0\0R\0\0" "1" "abc"s, true, {}, 0, ""},
      {"second unit broken", head + "q\0k\0" "1\0x" "q2\0k2"s, true, {}, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.conversionError) {
      try {
        ParseExact(c.body);
        ADD_FAILURE() << "no conversion error";
      } catch (const ConversionError& e) {
        EXPECT_NE(std::string(e.what()).find("content length"), std::string::npos) << e.what();
      }
      continue;
    }
    auto r = ParseExact(c.body);
    EXPECT_EQ(UnitsOf(*r), c.units);
    EXPECT_EQ(r->GetErrorCode(), c.errorCode);
    EXPECT_EQ(r->HasError(), c.errorCode != 0);
    EXPECT_EQ(r->GetErrorText(), c.errorText);
    // Bodies below the six flag bytes hold no id or method to compare; the longer ones all begin
    // with id 99 and "get".
    if (c.body.size() >= 6) {
      EXPECT_EQ(r->GetRequestId(), "99");
      EXPECT_EQ(r->GetMethodName(), "get");
    }
  }
}

// The type byte alone does not make an error: callers that test only HasError() will take such a
// frame for a success, and must check GetCount() before asking for unit 0, which throws.
TEST(Frame, ExceptionWithoutUnitsHasNoErrorAndNoFirstUnit) {
  auto r = ParseExact("\0\0E\0\0"
                      "1"
                      "5\0get\0\0\0"s);
  EXPECT_EQ(r->GetFlags()[2], 'E');
  EXPECT_FALSE(r->HasError());
  EXPECT_THROW(r->GetMsgUnit(0), ListIndexError);
}

// Each parsed unit costs over a hundred bytes of memory, whatever its size on the wire:
// a frame holds at most MaxUnitsInFrame units and fails like a frame it cannot read.
TEST(Frame, UnitCountIsBoundedByTheFrameSize) {
  const std::string head = "\0\0R\0\0"
                           "1"
                           "9\0get\0\0\0"s;
  const std::string emptyUnit = "\0\0" "0\0"s;
  // A unit of exactly kFrameBytesPerUnit bytes: QoS padding, key, a one-byte content.
  const std::string fullUnit = std::string(kFrameBytesPerUnit - 6, 'q') + "\0k\0" "1\0c"s;
  ASSERT_EQ(fullUnit.size(), kFrameBytesPerUnit);
  auto frameOf = [&](const std::string& unit, std::size_t count) {
    std::string body = head;
    body.reserve(head.size() + unit.size() * count);
    for (std::size_t i = 0; i < count; ++i) body += unit;
    return body;
  };
  // In the last case the head has 14 bytes and the empty unit 4. These 18 do not fill another
  // kFrameBytesPerUnit, so the limit stays at 3 * kMinUnitBudget while the frame holds one unit
  // more. The 4 MiB case asks for 1,048,576 units of four bytes each.
  const struct {
    const char* name;
    std::string body;
    std::optional<std::size_t> units;  // nullopt: ConversionError
  } cases[] = {
      {"the floor of empty units", frameOf(emptyUnit, kMinUnitBudget), kMinUnitBudget},
      {"one empty unit past the floor", frameOf(emptyUnit, kMinUnitBudget + 1), std::nullopt},
      {"4 MiB of empty units", frameOf(emptyUnit, (std::size_t{4} << 20) / emptyUnit.size()), std::nullopt},
      {"past the floor with units that pay for themselves", frameOf(fullUnit, 3 * kMinUnitBudget),
       3 * kMinUnitBudget},
      {"a unit short of paying", frameOf(fullUnit, 3 * kMinUnitBudget) + emptyUnit, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The limit is the larger of the fixed floor and one unit per kFrameBytesPerUnit bytes of
    // body.
    EXPECT_EQ(MaxUnitsInFrame(c.body.size()), std::max(kMinUnitBudget, c.body.size() / kFrameBytesPerUnit));
    try {
      const IRpcResultPtr r = ParseFrame(c.body);
      // For a frame that should have failed, c.units is empty and equals no count, so a parse that
      // succeeds is reported here.
      EXPECT_EQ(c.units, std::optional<std::size_t>(r->GetCount()));
    } catch (const ConversionError& e) {
      EXPECT_FALSE(c.units.has_value()) << e.what();
      EXPECT_NE(std::string(e.what()).find("bytes holds more than"), std::string::npos) << e.what();
    }
  }
}

// The reader's look at the method name, which decides whether it answers a ping
// itself, agrees with the full parse on every shape of header.
TEST(Frame, MethodPeekAgreesWithTheParse) {
  const std::string bodies[] = {
      "\0\0I\0\0" "1" "77\0ping\0\0\0<qos/>\0\0" "1\0p"s,
      "\0\0I\0\0" "1" "77\0update\0sid\0\0<qos/>\0k\0" "0\0"s,
      "\0\0I\0\0" "1" "77\0ping"s,  // no end to the method name
      "\0\0I\0\0" "1" "77"s,         // no end to the request id
      "\0\0I\0\0" "1" "\0ping\0\0\0"s,
      "\0\0I\0\0\0" "77\0ping\0\0\0"s,  // the sixth flag byte is no field end
      "\0\0I"s,
      ""s,
  };
  int parsed = 0;
  for (const std::string& body : bodies) {
    SCOPED_TRACE(testing::PrintToString(body));
    IRpcResultPtr frame;
    try {
      frame = ParseFrame(body);
    } catch (const ConversionError&) {
      continue;  // refused either way
    }
    ++parsed;
    EXPECT_EQ(socket_detail::FrameMethod(body), frame->GetMethodName());
  }
  EXPECT_GE(parsed, 6);
}
