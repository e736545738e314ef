// Hostile input found in review: what xbclient must refuse rather than report as done.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "XbclientRun.h"

namespace ondrelxb {
namespace {

using testing::ScratchDir;
using testing::Shell;
using testing::Xbc;
using testing::XbsimServer;

// A content_base64 that is not base64 fails its line; the topic keeps what it had.
TEST(XbclientReview, NdjsonRefusesContentBase64ThatIsNotBase64) {
  XbsimServer sim;
  const std::string port = std::to_string(sim.Port());
  ScratchDir dir;
  // As they stand inside the JSON string.
  const char* bad[] = {
      "QQ=A",    // padding inside
      "====",    // padding alone
      "Q===",    // three padding characters
      "QQ=",     // not a multiple of four
      "Q Q=",    // a space
      "!!!!",    // outside the alphabet
      "QR==",    // bits past the last byte
      "QUJD\\n", // a line end
  };
  for (const char* text : bad) {
    ASSERT_EQ(Xbc({"--port", port, "publish", "b64", "before"}).status, 0);
    const std::string line = std::string("{\"oid\":\"b64\",\"content_base64\":\"") + text + "\"}\n";
    const auto run = Shell("$XBC --port " + port + " publish --ndjson < " + dir.Write("in.ndjson", line));
    EXPECT_EQ(run.status, 1) << text << ": " << run.out;
    EXPECT_NE(run.err.find("line 1: \"content_base64\" is not base64"), std::string::npos) << text << ": " << run.err;
    EXPECT_EQ(Xbc({"--port", port, "get", "b64"}).out, "before\n") << text;
  }
  // Canonical forms still decode, the empty one included.
  const std::string good = "{\"oid\":\"b64\",\"content_base64\":\"QUI=\"}\n{\"oid\":\"b64.e\",\"content_base64\":\"\"}\n";
  const auto run = Shell("$XBC --port " + port + " publish --ndjson < " + dir.Write("good.ndjson", good));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Xbc({"--port", port, "get", "b64"}).out, "AB\n");
  EXPECT_NE(Xbc({"--port", port, "--json", "get", "b64.e"}).out.find("\"content\":\"\""), std::string::npos);
}

// A servers file that cannot be read says why, rather than that the name is missing.
TEST(XbclientReview, ServersFileThatIsAFolderSaysSo) {
  ScratchDir config;
  std::filesystem::create_directories(config.Path() + "/ondrelxb/servers.ini");
  const auto run = Xbc({"--server", "prod", "get", "x"}, {{"XDG_CONFIG_HOME", config.Path()}});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("servers.ini: Is a directory"), std::string::npos) << run.err;
}

// XB_HOST and XB_PORT fill in what a --server entry leaves out; what it sets wins.
TEST(XbclientReview, EnvironmentFillsWhatTheServerEntryLeavesOut) {
  XbsimServer sim;
  const std::string port = std::to_string(sim.Port());
  ScratchDir config;
  config.Write("ondrelxb/servers.ini", "[sessiononly]\nsession = fromfile\n[deadport]\nport = 1\n");
  auto run = Xbc({"--server", "sessiononly", "get", "__cmd:?nodeId"},
                 {{"XDG_CONFIG_HOME", config.Path()}, {"XB_HOST", "127.0.0.1"}, {"XB_PORT", port}});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "node1\n");
  run = Xbc({"--server", "deadport", "get", "__cmd:?nodeId"}, {{"XDG_CONFIG_HOME", config.Path()}, {"XB_PORT", port}});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("127.0.0.1:1:"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace ondrelxb
