/*
 * Runs the real simulator program as a child process and judges it by its first output line, its
 * answers over the socket and its exit status. The password goes in through the environment.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <optional>
#include <string>

#include "SimTestUtil.h"
#include "support/ChildProcess.h"

namespace ondrelxb::xbsim::testing {
namespace {

using ondrelxb::testing::ChildProcess;

// A null pointer becomes nullopt, which keeps "no password" apart from an empty one.
ChildProcess::EnvChanges Password(const char* password) {
  return {{"XBSIM_PASSWORD", password ? std::optional<std::string>(password) : std::nullopt}};
}

TEST(XbsimProgram, ServesALargeModelAndStopsOnSigterm) {
  ChildProcess sim(XBSIM_PATH, {"--port", "0", "--clients", "10000", "--topics", "10000", "--quiet"}, Password("pw"));
  const std::string line = sim.ReadLine().value_or("");
  std::smatch m;
  // Port 0 lets the system choose, so the port is read from this line.
  ASSERT_TRUE(std::regex_match(line, m, std::regex("listening on 127\\.0\\.0\\.1:(\\d+)"))) << line;
  const auto port = static_cast<std::uint16_t>(std::stoi(m[1]));
  {
    RawClient c(port);
    ASSERT_EQ(c.Login("joe", "username", "pw")->type, 'R');
    const std::string clients = c.Admin("?clientList");
    // The 10000 seeded clients, joe and the server's own make 10002 names, hence 10001 commas.
    EXPECT_EQ(std::count(clients.begin(), clients.end(), ','), 10001);
    EXPECT_EQ(c.Admin("?numTopics"), "10000");
    const std::string subs = c.Admin("?subscriptionList");
    EXPECT_EQ(std::count(subs.begin(), subs.end(), ','), 9999);
  }
  sim.Signal(SIGTERM);
  EXPECT_EQ(sim.Finish(10s), 0);
}

TEST(XbsimProgram, RefusesToStartWithoutAPassword) {
  ChildProcess sim(XBSIM_PATH, {"--port", "0"}, Password(nullptr));
  EXPECT_EQ(sim.Finish(10s), 2);
  // A password argument is refused even though the environment holds a valid one.
  ChildProcess cmdline(XBSIM_PATH, {"--port", "0", "--password", "secret"}, Password("pw"));
  EXPECT_EQ(cmdline.Finish(10s), 2);
}

}  // namespace
}  // namespace ondrelxb::xbsim::testing
