// A refused login on xbclient's standard error, for passwords short and long.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/ChildProcess.h"

namespace ondrelxb {
namespace {

using testing::ChildProcess;
using testing::XbsimServer;

TEST(XbclientSecrets, RefusedLoginShowsTheServerTextUngarbledOrWithheld) {
  XbsimServer sim;
  const std::string port = std::to_string(sim.Port());
  const std::string denied = "xbclient: Error: (1) Access denied for user 'username'\n";
  const std::string withheld = "xbclient: Error: (1) (server text withheld: it contains the password)\n";
  struct Case {
    std::string password, err;
  };
  const Case cases[] = {
      {"e", withheld},  // "e" is in the server's text: masking it would show where it stands
      {"1", denied},    // the error number is not the server's text
      {"pw", denied},
      {"a much longer password than the others", denied},
  };
  for (const Case& c : cases) {
    ChildProcess process(XBCLIENT_PATH, {"--port", port, "get", "x"}, {{"XB_PASSWORD", c.password}});
    EXPECT_EQ(process.Finish(), 1) << c.password;
    EXPECT_EQ(process.err, c.err) << c.password;
    EXPECT_EQ(process.out, "") << c.password;
  }

  // The ERROR log line follows the same rule.
  ChildProcess verbose(XBCLIENT_PATH, {"--port", port, "--verbose", "get", "x"}, {{"XB_PASSWORD", "e"}});
  EXPECT_EQ(verbose.Finish(), 1);
  const std::string all = verbose.out + verbose.err;
  EXPECT_NE(all.find("[ERROR] Login to 127.0.0.1:" + port + " failed: Error: (1) (server text withheld: it contains the password)"),
            std::string::npos)
      << all;
  EXPECT_EQ(all.find("***"), std::string::npos) << all;
}

}  // namespace
}  // namespace ondrelxb
