// Contents into xbclient (standard input, files, lines, subscribe --json output) and
// out of it (one line a message, raw bytes, JSON with base64 for what is not UTF-8).

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "XbclientRun.h"
#include "support/JsonReader.h"

namespace ondrelxb {
namespace {

using testing::ChildProcess;
using testing::JsonParser;
using testing::ScratchDir;
using testing::Shell;
using testing::SplitLines;
using testing::Xbc;
using testing::XbsimServer;

// The content of the topic's one message, through --json.
std::string StoredContent(const std::string& port, const std::string& oid) {
  const auto run = Xbc({"--port", port, "--json", "get", oid});
  if (run.status != 0 || SplitLines(run.out).size() != 1) return "(no message: " + run.err + run.out + ")";
  const auto message = JsonParser(run.out).Document();
  return message.Has("content") ? message["content"].Str() : testing::FromBase64(message["content_base64"].Str());
}

TEST(XbclientContent, StandardInputFilesAndEmptyContentsArriveByteForByte) {
  XbsimServer sim({"--max-frame", "4194304"});
  const std::string port = std::to_string(sim.Port());
  ScratchDir dir;
  std::string big(1 << 20, '\0');
  std::mt19937 random(7);
  for (char& c : big) c = static_cast<char>(random());
  const std::string file = dir.Write("big.bin", big);

  auto run = Shell("$XBC --port " + port + " publish big.stdin - < " + file);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(StoredContent(port, "big.stdin"), big);
  run = Xbc({"--port", port, "publish", "big.file", "--file", file});
  ASSERT_EQ(run.status, 0) << run.err;
  // --raw writes the bytes as they came: the file again.
  run = Xbc({"--port", port, "get", "big.file", "--raw"});
  EXPECT_TRUE(run.out == big) << run.out.size();

  run = Xbc({"--port", port, "publish", "empty", ""});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(StoredContent(port, "empty"), "");

  run = Xbc({"--port", port, "publish", "x", "--file", dir.Path() + "/missing"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "xbclient: cannot read " + dir.Path() + "/missing: No such file or directory\n");
}

// 10,000 lines over one login, with the window: every line a message, in order, and
// each exactly its line (line ends "\n" or "\r\n", an empty line, a last line without
// end). The server keeps them all, so a get of the whole history reads them back.
TEST(XbclientContent, TenThousandLinesGoOutOverOneLoginInOrder) {
  constexpr int kLines = 10000;
  XbsimServer sim({"--history-max", std::to_string(kLines), "--max-frame", std::to_string(64 << 20)});
  const std::string port = std::to_string(sim.Port());
  std::vector<std::string> lines;
  std::string text;
  for (int i = 0; i < kLines; ++i) {
    lines.push_back(i == 5 ? "" : "line " + std::to_string(i) + " \"quoted\" \t tab");
    text += lines.back() + (i % 3 == 0 ? "\r\n" : i + 1 == kLines ? "" : "\n");
  }
  ScratchDir dir;
  const std::string file = dir.Write("lines.txt", text);

  auto run = Shell("$XBC --port " + port + " --verbose publish lines --lines < " + file);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.rfind("published 10000 messages in ", 0), 0u) << run.out;
  std::size_t logins = 0;
  for (std::size_t at = 0; (at = run.err.find("Connect with host", at)) != std::string::npos; ++at) ++logins;
  EXPECT_EQ(logins, 1u) << run.err;

  run = Xbc({"--port", port, "--json", "get", "lines", "--history", "0"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> got = SplitLines(run.out);
  ASSERT_EQ(got.size(), lines.size());
  for (std::size_t i = 0; i < got.size(); ++i) {  // newest first
    ASSERT_EQ(JsonParser(got[i]).Document()["content"].Str(), lines[lines.size() - 1 - i]) << i;
  }
}

// A topic copied from one server to another through `subscribe --json | publish --ndjson`:
// contents (one not UTF-8), client properties, type and priority; no erase notice.
TEST(XbclientContent, NdjsonCopiesTopicsToAnotherServer) {
  XbsimServer from, to;
  const std::string a = std::to_string(from.Port()), b = std::to_string(to.Port());
  ScratchDir dir;
  const std::string binary = std::string("\xff\x00\xfe bytes", 9);
  const std::string file = dir.Write("binary", binary);
  ASSERT_EQ(Xbc({"--port", a, "publish", "copy.text", "--prop", "origin=a", "--mime", "application/json",
                 "--priority", "7", "{\"v\": 1}"})
                .status,
            0);
  ASSERT_EQ(Xbc({"--port", a, "publish", "copy.bin", "--file", file}).status, 0);

  auto run = Shell("$XBC --port " + a + " --json subscribe --xpath \"//key[starts-with(@oid,'copy.')]\" --count 2 | " +
                   "$XBC --port " + b + " publish --ndjson");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.rfind("published 2 messages in ", 0), 0u) << run.out;
  EXPECT_EQ(StoredContent(b, "copy.bin"), binary);
  run = Xbc({"--port", b, "--json", "get", "copy.text"});
  const auto copied = JsonParser(run.out).Document();
  EXPECT_EQ(copied["content"].Str(), "{\"v\": 1}");
  EXPECT_EQ(copied["contentMime"].Str(), "application/json");
  EXPECT_EQ(copied["priority"].Num(), 7);
  EXPECT_EQ(copied["properties"]["origin"].Str(), "a");
  EXPECT_FALSE(copied["properties"].Has("__isInitialUpdate"));

  // A notice is no message; a line that is no object stops with its number.
  run = Shell("printf '%s\\n' '{\"oid\":\"n\",\"state\":\"ERASED\",\"content\":\"gone\"}' '{\"oid\":\"n\",\"content\":\"1\"}' "
              "'not json' | $XBC --port " + b + " publish --ndjson");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "xbclient: line 3: not a JSON object\n");
  EXPECT_EQ(StoredContent(b, "n"), "1");
}

// Plain output is one line a message, whatever the content holds; --raw gives the bytes.
TEST(XbclientContent, PlainOutputIsOneLineAMessage) {
  XbsimServer sim;
  const std::string port = std::to_string(sim.Port());
  ScratchDir dir;
  const std::string content = std::string("a\tb\nc\\d\r\x01\x7f\0", 11) + "\xc3\xa9";
  ASSERT_EQ(Xbc({"--port", port, "publish", "one.line", "--file", dir.Write("c", content)}).status, 0);
  const std::string line = "a\\tb\\nc\\\\d\\r\\x01\\x7f\\x00\xc3\xa9";
  EXPECT_EQ(Xbc({"--port", port, "get", "one.line"}).out, line + "\n");
  EXPECT_EQ(Xbc({"--port", port, "get", "--xpath", "//key[@oid='one.line']"}).out, "one.line\t" + line + "\n");
  EXPECT_EQ(Xbc({"--port", port, "subscribe", "one.line", "--count", "1"}).out, "one.line\t" + line + "\n");
  EXPECT_EQ(Xbc({"--port", port, "get", "one.line", "--raw"}).out, content);
}

// UTF-8 goes into JSON as it is, with an "é" kept whole; anything else as base64.
TEST(XbclientContent, JsonHoldsUtf8AsItIsAndOtherBytesAsBase64) {
  XbsimServer sim;
  const std::string port = std::to_string(sim.Port());
  ScratchDir dir;
  const std::string text = "caf\xc3\xa9";
  const std::string mixed = text + "\xe9\xff";
  ASSERT_EQ(Xbc({"--port", port, "publish", "utf8", text}).status, 0);
  ASSERT_EQ(Xbc({"--port", port, "publish", "latin", "--file", dir.Write("m", mixed)}).status, 0);
  auto doc = JsonParser(Xbc({"--port", port, "--json", "get", "utf8"}).out).Document();
  EXPECT_EQ(doc["content"].Str(), text);
  EXPECT_FALSE(doc.Has("content_base64"));
  const std::string out = Xbc({"--port", port, "--json", "subscribe", "latin", "--count", "1"}).out;
  doc = JsonParser(out).Document();
  EXPECT_FALSE(doc.Has("content")) << out;
  EXPECT_EQ(testing::FromBase64(doc["content_base64"].Str()), mixed);
  EXPECT_EQ(out.find("\xc3\x83"), std::string::npos) << "no byte read as Latin-1";
}

}  // namespace
}  // namespace ondrelxb
