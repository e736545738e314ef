#include <gtest/gtest.h>

#include <memory>
#include <ondrelxb/xb.hpp>
#include <string>
#include <vector>

#include "support/ChildProcess.h"

namespace {

using ondrelxb::testing::ChildProcess;
using ondrelxb::testing::XbsimServer;

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

Outcome RunExample(const char* path, std::vector<std::string> args) {
  ChildProcess p(path, args, {{"XB_PASSWORD", std::nullopt}});
  const int status = p.Finish();
  return {status, p.out, p.err};
}

// Each example against the demo server that takes any login, as the README runs them.
TEST(XbExamples, RunAgainstTheDemoServer) {
  XbsimServer demo({"--demo", "--accept-any"});
  const std::string port = std::to_string(demo.Port());

  const Outcome hello = RunExample(XB_HELLO_PATH, {port});
  EXPECT_EQ(hello.status, 0) << hello.err;
  EXPECT_EQ(hello.out, "Hello, world\n");

  const Outcome sub = RunExample(XB_SUBSCRIBE_PATH, {port});
  EXPECT_EQ(sub.status, 0) << sub.err;
  EXPECT_EQ(sub.out, "ticker: 101.5\nticker: 101.7\nticker: 101.2\n");

  const Outcome timeout = RunExample(XB_TIMEOUT_PATH, {port});
  EXPECT_EQ(timeout.status, 0) << timeout.err;
  EXPECT_NE(timeout.out.find("__cmd:?uptime = "), std::string::npos) << timeout.out;
  // A refusal still counts as an answer, so the example exits with 0 although this query fails.
  EXPECT_NE(timeout.out.find("__cmd:?noSuchValue: refused by the server (user."), std::string::npos) << timeout.out;

  const Outcome bulk = RunExample(XB_BULK_PATH, {port, "200"});
  EXPECT_EQ(bulk.status, 0) << bulk.err;
  EXPECT_NE(bulk.out.find("200 of 200 published in "), std::string::npos) << bulk.out;
  // The messages are numbered from 0, so the last of 200 is 199.
  EXPECT_NE(bulk.out.find("last: message 199\n"), std::string::npos) << bulk.out;
}

TEST(XbExamples, TimeoutExampleTellsASilentServerApart) {
  XbsimServer silent({"--accept-any", "--drop-replies"});
  const Outcome run = RunExample(XB_TIMEOUT_PATH, {std::to_string(silent.Port())});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(run.out, "__cmd:?uptime: no answer within 500 ms\n__cmd:?noSuchValue: no answer within 500 ms\n");
}

// The resilient subscriber lives through a restart of its server: it logs in again,
// subscribes again and goes on printing.
TEST(XbExamples, TheResilientSubscriberOutlivesAServerRestart) {
  auto server = std::make_unique<XbsimServer>(std::vector<std::string>{"--accept-any"});
  const int port = server->Port();
  ChildProcess sub(XB_RESILIENT_PATH, {std::to_string(port), "2"}, {{"XB_PASSWORD", std::nullopt}});
  const auto publish = [port](const char* content) {
    xb::Client publisher({.port = static_cast<std::uint16_t>(port), .user = "pub"});
    publisher.publish("ticker", content);
  };
  ASSERT_EQ(sub.ReadLine(), "connected");
  publish("101.5");
  ASSERT_EQ(sub.ReadLine(), "ticker: 101.5");
  server.reset();
  ASSERT_EQ(sub.ReadLine(), "reconnecting");
  server = std::make_unique<XbsimServer>(std::vector<std::string>{"--accept-any", "--port", std::to_string(port)});
  ASSERT_EQ(sub.ReadLine(), "connected");  // subscribed again by then
  publish("101.7");
  ASSERT_EQ(sub.ReadLine(), "ticker: 101.7");
  EXPECT_EQ(sub.Finish(), 0) << sub.err;
}

}  // namespace
