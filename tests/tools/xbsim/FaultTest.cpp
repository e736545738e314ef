/*
 * Two sides of misbehaviour are tested over real connections: faults the simulator produces on
 * request, and broken input it has to survive. The first is a table in which each case sets
 * options, gets a fresh server and a logged-in client, and then checks what arrives on the wire.
 * The second sends damaged or pipelined frames and afterwards looks at the replies and at what
 * other clients see.
 */
#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "SimTestUtil.h"

namespace ondrelxb::xbsim::testing {
namespace {

// One fault: set changes the options before the server starts, and check runs on a client that has
// already logged in.
struct FaultCase {
  const char* name;
  std::function<void(Options&)> set;
  std::function<void(RawClient&)> check;
};

// Sends a request and returns its id without waiting, for faults where a normal reply may never
// come.
std::string GetRequest(RawClient& c) {
  return c.SendRequest("get", c.SessionId(), {{"<qos/>", "<key oid='__cmd:?nodeId' />", ""}});
}

TEST(XbsimFaults, EachOptionShowsOnTheWire) {
  const FaultCase cases[] = {
      {"delay-ms", [](Options& o) { o.delayMs = 150; },
       [](RawClient& c) {
         const auto start = std::chrono::steady_clock::now();
         const auto reply = c.Get("__cmd:?nodeId");
         ASSERT_TRUE(reply);
         EXPECT_EQ(reply->units.at(0).content, "node1");
         // Just a lower bound is checked, since a busy machine may take longer.
         EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
       }},
      {"drop-replies", [](Options& o) { o.dropReplies = true; },
       [](RawClient& c) {
         EXPECT_FALSE(c.ReadReply(GetRequest(c), 300ms));
         // A dropped reply must look like silence, so the connection has to stay open.
         EXPECT_FALSE(c.WaitClosed(50ms));
       }},
      {"close-after", [](Options& o) { o.closeAfter = 2; },
       [](RawClient& c) {
         ASSERT_TRUE(c.Get("__cmd:?nodeId"));  // the login was the first request
         EXPECT_TRUE(c.WaitClosed());
       }},
      {"close-mid-frame", [](Options& o) { o.closeMidFrame = true; },
       [](RawClient& c) {
         GetRequest(c);
         const std::string head = c.ReadBytes(10);
         ASSERT_EQ(head.size(), 10u);
         const auto length = ParseLengthField(head);
         ASSERT_TRUE(length);
         // The announced length includes the 10 bytes already read. Fewer than the rest may arrive
         // before the connection closes.
         EXPECT_LT(c.ReadBytes(*length - 10).size(), *length - 10);
         EXPECT_TRUE(c.WaitClosed());
       }},
      {"garbage", [](Options& o) { o.garbage = true; },
       [](RawClient& c) {
         GetRequest(c);
         const std::string head = c.ReadBytes(10);
         ASSERT_EQ(head.size(), 10u);
         // Ten bytes do arrive, but they must not parse as a length.
         EXPECT_FALSE(ParseLengthField(head));
       }},
      {"huge-length", [](Options& o) { o.hugeLength = true; },
       [](RawClient& c) {
         GetRequest(c);
         EXPECT_EQ(c.ReadBytes(10), "9999999999");
       }},
      {"error-replies", [](Options& o) { o.errorReplies = true; },
       [](RawClient& c) {
         const auto reply = c.Get("__cmd:?nodeId");
         ASSERT_TRUE(reply);
         EXPECT_EQ(reply->type, 'E');
         EXPECT_EQ(reply->units.at(0).qos, "internal.unknown");
       }},
      {"pad-blanks", [](Options& o) { o.padBlanks = true; },
       [](RawClient& c) {
         ASSERT_TRUE(c.Get("__cmd:?nodeId"));
         // At least one blank and no leading zero: the padding must be blanks throughout.
         EXPECT_TRUE(std::regex_match(c.LastLengthField(), std::regex(" +[1-9][0-9]*"))) << c.LastLengthField();
       }},
      {"burst", [](Options& o) { o.burst = 3; },
       [](RawClient& c) {
         const auto sub = c.Call("subscribe", c.SessionId(), {{"<qos/>", "<key oid='b' />", ""}});
         ASSERT_TRUE(sub);
         for (int i = 1; i <= 3; ++i) {
           const auto u = c.NextInvocation();
           ASSERT_TRUE(u);
           EXPECT_EQ(u->units.at(0).content, "burst " + std::to_string(i) + " of 3");
           // This request also serves as a barrier: an update sent ahead of its reply would have
           // been collected by now, and Invocations would not be empty.
           ASSERT_TRUE(c.Get("b"));  // nothing more before the confirmation
           EXPECT_TRUE(c.Invocations().empty());
           c.Confirm(*u);
         }
       }},
  };
  for (const auto& fault : cases) {
    SCOPED_TRACE(fault.name);
    Options o = TestOptions();
    fault.set(o);
    SimServer server(o);
    RawClient c(server.Port());
    const auto login = c.Login("joe");
    ASSERT_TRUE(login);
    // Even with a fault set, the login succeeds, because faults spare the connect reply unless
    // faultLogin is set. A failed ASSERT inside check leaves just that function, so the remaining
    // cases still run.
    ASSERT_EQ(login->type, 'R');
    fault.check(c);
  }
}

TEST(XbsimFaults, FaultLoginHitsTheConnectReplyToo) {
  Options o = TestOptions();
  o.errorReplies = true;
  o.faultLogin = true;
  SimServer server(o);
  RawClient c(server.Port());
  const auto login = c.Login("joe");
  ASSERT_TRUE(login);
  EXPECT_EQ(login->type, 'E');
}

TEST(XbsimRobustness, BadClientsDoNotDisturbOthers) {
  Options o = TestOptions();
  o.maxFrameBytes = 4096;
  SimServer server(o);
  RawClient good(server.Port());
  ASSERT_TRUE(good.Login("joe"));

  // Each of these must lead to a close as soon as the length field is read. The second announces
  // 5000 bytes against a cap of 4096 but sends 20, so a server waiting for the rest would never
  // close.
  const std::string bad[] = {
      "9999999999",                       // length far beyond the cap: nothing is reserved for it
      "0000005000" + std::string(20, 'x'),  // just beyond the cap
      "hello, server!",                   // no length field at all
      "0000000012xx",                     // shorter than any frame
  };
  for (const auto& bytes : bad) {
    RawClient c(server.Port());
    c.Send(bytes);
    EXPECT_TRUE(c.WaitClosed()) << bytes;
  }
  {
    RawClient abrupt(server.Port());
    ASSERT_TRUE(abrupt.Login("leaver"));
    // The client leaves after 25 bytes, the length field and 15 bytes of the body, so the server
    // is left with half a frame.
    abrupt.Send(EncodeFrame(Frame{'I', "7", "get", abrupt.SessionId(), {{"", "<key oid='x'/>", ""}}}).substr(0, 25));
  }
  // A frame whose unit is malformed gets an exception reply; the connection stays usable.
  RawClient sloppy(server.Port());
  ASSERT_TRUE(sloppy.Login("sloppy"));
  using namespace std::string_literals;
  const std::string body = "\0\0I\0\0001"s + "77\0get\0"s + sloppy.SessionId() + "\0\0q\0k\0zz\0"s;
  // The frame is built by hand because EncodeFrame would write a correct content length in place
  // of "zz". A body of 60 bytes gives the field "0000000070", since the field counts itself.
  sloppy.Send(std::string(10 - std::to_string(body.size() + 10).size(), '0') + std::to_string(body.size() + 10) + body);
  // The header is intact, so the reply can still carry the request's id.
  const auto reply = sloppy.ReadReply("77");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->type, 'E');
  EXPECT_EQ(sloppy.Admin("?nodeId"), "node1");
  // Unknown methods and message types are refused the same way.
  EXPECT_EQ(sloppy.Call("frobnicate", sloppy.SessionId(), {})->type, 'E');

  // The client that left in mid-frame is gone from the list, while the one that logged in first
  // still gets answers.
  EXPECT_EQ(good.Admin("?clientList"), "__RequestBroker_internal[node1],joe,sloppy");
}

TEST(XbsimRobustness, PipelinedRequestsAreAllAnsweredInOrder) {
  SimServer server;
  RawClient c(server.Port());
  ASSERT_TRUE(c.Login("joe"));
  std::string batch;
  constexpr int kRequests = 500;
  for (int i = 0; i < kRequests; ++i) {
    batch += EncodeFrame(Frame{'I', "r" + std::to_string(i), "get", c.SessionId(), {{"", "<key oid='__cmd:?uptime' />", ""}}});
  }
  c.Send(batch);
  for (int i = 0; i < kRequests; ++i) {
    // ReadFrame takes whatever comes next instead of looking for an id, so a reply out of order
    // shows at once.
    const auto f = c.ReadFrame();
    ASSERT_TRUE(f) << i;
    EXPECT_EQ(f->requestId, "r" + std::to_string(i));
  }
}

}  // namespace
}  // namespace ondrelxb::xbsim::testing
