// A short soak against xbsim; tools/soak/soak.sh runs the long one.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "Soak.h"
#include "support/ChildProcess.h"
#include "support/Watchdog.h"
#include "support/LogCapture.h"

namespace ondrelxb {
namespace {

using namespace std::chrono_literals;
using testing::XbsimServer;

std::string Failures(const soak::SoakReport& report) {
  std::string text;
  for (const auto& f : report.failures) text += f + "\n";
  return text;
}

TEST(SoakTest, TwentyBusyConnectionsLoseNoUpdateAndGetTheirOwnReplies) {
  testing::Watchdog watchdog{90s, "soak"};
  XbsimServer server;
  soak::SoakOptions options;
  options.port = server.Port();
  options.password = XbsimServer::kPassword;
  options.seconds = 3;
  const soak::SoakReport report = soak::RunSoak(options);
  EXPECT_TRUE(report.Ok()) << Failures(report);
  EXPECT_GT(report.published, 20u);
  EXPECT_EQ(report.delivered, report.published * 20);
  EXPECT_GT(report.requests, report.published);
  std::printf("soak: %llu requests, %llu updates published, %llu delivered\n",
              static_cast<unsigned long long>(report.requests), static_cast<unsigned long long>(report.published),
              static_cast<unsigned long long>(report.delivered));
}

// The checker itself: a server that drops connections makes the run fail.
TEST(SoakTest, ALossyServerFailsTheRun) {
  testing::Watchdog watchdog{90s, "soak against a lossy server"};
  testing::LogCapture quiet;  // the lost connections are expected
  XbsimServer server({"--close-after", "40"});
  soak::SoakOptions options;
  options.port = server.Port();
  options.password = XbsimServer::kPassword;
  options.connections = 4;
  options.seconds = 1;
  options.waitIterations = 200;
  options.settleSeconds = 0.5;
  const soak::SoakReport report = soak::RunSoak(options);
  EXPECT_FALSE(report.Ok());
  // The dropped connections end the requests at once, as lost rather than timed out.
  EXPECT_NE(Failures(report).find("the connection was lost"), std::string::npos) << Failures(report);
}

}  // namespace
}  // namespace ondrelxb
