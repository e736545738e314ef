// The named servers file that xbclient and the browser share.

#include <gtest/gtest.h>

#include <string>

#include "XbclientRun.h"
#include "servers/ServersFile.h"

namespace ondrelxb {
namespace {

TEST(ServersFile, ReadsEachSectionAsAServer) {
  testing::ScratchDir dir;
  const std::string path = dir.Write("servers.ini",
                                     "; comment\n[prod]\nhost = 10.0.0.5\nport=7608\nuser = ops\nsession = desk\n"
                                     "tls = yes\nca = /etc/ca.pem\ncert = c.pem\nkey = k.pem\n\n[local]\nhost = ::1\n");
  const TServersFile file = ReadServersFile(path);
  EXPECT_TRUE(file.problems.empty()) << file.problems.front().text;
  ASSERT_EQ(file.servers.size(), 2u);
  const TNamedServer* prod = FindServer(file, "prod");
  ASSERT_NE(prod, nullptr);
  EXPECT_EQ(prod->host, "10.0.0.5");
  EXPECT_EQ(prod->port, 7608);
  EXPECT_EQ(prod->user, "ops");
  EXPECT_EQ(prod->session, "desk");
  EXPECT_EQ(prod->tls, true);
  EXPECT_EQ(prod->caFile, "/etc/ca.pem");
  EXPECT_EQ(prod->certFile, "c.pem");
  EXPECT_EQ(prod->keyFile, "k.pem");
  const TNamedServer* local = FindServer(file, "local");
  ASSERT_NE(local, nullptr);
  EXPECT_EQ(local->host, "::1");
  EXPECT_FALSE(local->port || local->user || local->session || local->tls);
  EXPECT_EQ(FindServer(file, "other"), nullptr);
  EXPECT_TRUE(ReadServersFile(dir.Path() + "/none.ini").servers.empty());
  EXPECT_TRUE(ReadServersFile(dir.Path() + "/none.ini").problems.empty()) << "a missing file is an empty list";
}

TEST(ServersFile, ProblemsNameTheirServerOrTheFile) {
  struct Case {
    std::string text, server, problem;
  };
  const Case cases[] = {
      {"[a]\npassword = x\n", "a", "[a] a password is never read from this file"},
      {"[a]\nport = 0\n", "a", "[a] port must be a number from 1 to 65535: 0"},
      {"[a]\nport = 80x\n", "a", "[a] port must be a number from 1 to 65535: 80x"},
      {"[a]\ntls = maybe\n", "a", "[a] tls must be true or false: maybe"},
      {"[a]\nhots = h\n", "a", "[a] unknown key \"hots\""},
      {"[a]\nhost = h\n[b]\nhost = i\n[a]\nport = 1\n", "a", "[a] the name comes twice"},
      {"host = h\n[a]\n", "", "stands before the first [NAME]"},
      {"[a]\nhost = h\nno equals sign\n", "", ":3: not a NAME = VALUE or [NAME] line"},
  };
  testing::ScratchDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const TServersFile file = ReadServersFile(dir.Write("servers.ini", c.text));
    ASSERT_FALSE(file.problems.empty());
    EXPECT_EQ(file.problems.front().server, c.server);
    EXPECT_EQ(file.problems.front().text.rfind(file.path, 0), 0u);
    EXPECT_NE(file.problems.front().text.find(c.problem), std::string::npos) << file.problems.front().text;
    EXPECT_FALSE(file.ProblemOf(c.server).empty());
  }
  // Another server's problem is not this one's.
  const TServersFile file = ReadServersFile(dir.Write("servers.ini", "[a]\nhost = h\n[b]\npassword = p\n"));
  EXPECT_EQ(file.ProblemOf("a"), "");
  EXPECT_NE(file.ProblemOf("b"), "");
}

TEST(ServersFile, LivesUnderTheConfigFolder) {
  const auto path = [](const char* xdg, const char* home) {
    xdg ? ::setenv("XDG_CONFIG_HOME", xdg, 1) : ::unsetenv("XDG_CONFIG_HOME");
    home ? ::setenv("HOME", home, 1) : ::unsetenv("HOME");
    return ServersFilePath();
  };
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  const std::string savedXdg = xdg ? xdg : "";
  EXPECT_EQ(path("/cfg", "/home/u"), "/cfg/ondrelxb/servers.ini");
  EXPECT_EQ(path("relative", "/home/u"), "/home/u/.config/ondrelxb/servers.ini");
  EXPECT_EQ(path(nullptr, "/home/u"), "/home/u/.config/ondrelxb/servers.ini");
  EXPECT_EQ(path(nullptr, nullptr), "");
  path(xdg ? savedXdg.c_str() : nullptr, home.empty() ? nullptr : home.c_str());
}

}  // namespace
}  // namespace ondrelxb
