// Hostile names, contents and files, and a session whose filters the server refuses.
#include <gtest/gtest.h>

#include <QPlainTextEdit>

#include <condition_variable>
#include <mutex>
#include <sstream>

#include "explorer/Diff.h"
#include "explorer/ExplorerPane.h"
#include "explorer/Ndjson.h"
#include "explorer/Payload.h"
#include "explorer/PublishFormWidget.h"
#include "explorer/Series.h"
#include "explorer/TopicTree.h"
#include "support/ChildProcess.h"
#include "support/PumpUntil.h"

namespace ondrelxb::explorer {
namespace {

using testing::PumpUntil;
using testing::XbsimServer;

xb::Message Msg(std::string topic, std::string content) {
  xb::Message m;
  m.topic = std::move(topic);
  m.content = std::move(content);
  return m;
}

TEST(Hostile, OidsThatSplitAlikeStayTopicsOfTheirOwn) {
  TopicTree tree;
  const std::vector<std::string> oids = {"a.b", "a/b", "", "/", ".", "..", "a//b", "a/./b", "a.b."};
  for (const auto& oid : oids) tree.Add(Msg(oid, oid));
  EXPECT_EQ(tree.TopicCount(), oids.size());
  for (const auto& oid : oids) {
    const TopicNode* t = tree.Find(oid);
    ASSERT_NE(t, nullptr) << "'" << oid << "'";
    EXPECT_EQ(t->oid, oid);
    ASSERT_EQ(t->history.size(), 1u) << "'" << oid << "'";
    EXPECT_EQ(t->history.front().message.topic, oid);
  }
}

TEST(Hostile, DeepJsonIsShownAsTextAndNeitherPlottedNorComparedByField) {
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  const std::string deepObject = [] {
    std::string s;
    for (int i = 0; i < 200000; ++i) s += "{\"a\":";
    s += "1";
    s += std::string(200000, '}');
    return s;
  }();
  for (const std::string* content : {&deep, &deepObject}) {
    EXPECT_EQ(ChooseViewer("", *content), Viewer::text);
    const Rendered r = Render(Viewer::json, *content);
    EXPECT_TRUE(r.fellBack);
    EXPECT_TRUE(NumericFields(*content).empty());
    EXPECT_FALSE(NumericValue(*content, "/a"));
    EXPECT_FALSE(JsonDiff(*content, *content));
  }
  // A shallow document still goes through them all.
  EXPECT_EQ(ChooseViewer("", R"({"a":[[1]]})"), Viewer::json);
  EXPECT_EQ(NumericValue(R"({"a":[[1]]})", "/a/0/0"), 1.0);
}

TEST(Hostile, NdjsonGarbageLinesAreReportedAndSkipped) {
  const std::string good = NdjsonLine(Msg("ok", "fine"));
  std::stringstream in;
  in << "not json\n"
     << "[1,2]\n"
     << R"({"oid":"x","content_base64":"!!!!"})" << "\n"
     << R"({"oid":"x","content_base64":"AAA"})" << "\n"
     << R"({"oid":"x","content_base64":"A==="})" << "\n"
     << R"({"oid":"x","content_base64":"===="})" << "\n"
     << R"({"oid":"x","content_base64":"AB=C"})" << "\n"
     << R"({"oid":"x","content_base64":"QR=="})" << "\n"  // stray bits
     << R"({"oid":"x","content":"x","key_base64":"!"})" << "\n"
     << R"({"oid":5,"content":"x"})" << "\n"
     << R"({"oid":"x","content":"x","priority":"high"})" << "\n"
     << good;
  std::vector<xb::Message> got;
  const auto errors = LoadNdjson(in, [&](xb::Message m) { got.push_back(std::move(m)); });
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got.front().content, "fine");
  ASSERT_EQ(errors.size(), 11u);
  EXPECT_EQ(errors[2], "line 3: \"content_base64\" is not base64");
  EXPECT_EQ(errors[8], "line 9: \"key_base64\" is not base64");
}

TEST(Hostile, NdjsonLineOverTheLimitIsSkippedWithoutBeingHeld) {
  std::stringstream in;
  in << R"({"oid":"big","content":")" << std::string(3000, 'x') << "\"}\n" << NdjsonLine(Msg("small", "s"))
     << std::string(5000, 'y');  // a last line without an end
  std::vector<xb::Message> got;
  const auto errors = LoadNdjson(in, [&](xb::Message m) { got.push_back(std::move(m)); }, 1024);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got.front().topic, "small");
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_NE(errors.front().find("line 1"), std::string::npos);
  EXPECT_NE(errors.back().find("line 3"), std::string::npos);
}

TEST(Hostile, PublishAgainWritesTheBytesAndPropertiesOfTheMessage) {
  xb::Message m = Msg("t", "line one\r\nline\u00a0two\r\n");
  m.properties = {{"multi", "a\nb"}, {"with=sign", "v"}, {"padded", " x "}};
  PublishFormWidget widget;
  widget.SetForm(FormOf(m));
  const PublishForm f = widget.Form();
  EXPECT_EQ(f.content, m.content);
  EXPECT_EQ(f.properties, (std::vector<std::pair<std::string, std::string>>(m.properties.begin(), m.properties.end())));
}

TEST(Hostile, DiffOfHugeOrIdenticalTextsStaysWithinTheRenderCap) {
  ExplorerPane pane;
  std::string big;
  for (int i = 0; i < 200000; ++i) big += "line " + std::to_string(i) + "\n";
  pane.Feed({Msg("huge", big), Msg("huge", big), Msg("huge", big + "one more\n")});
  pane.SelectTopic("huge");
  const QString same = pane.DiffText(0, 1);
  EXPECT_LE(static_cast<std::size_t>(same.size()), kRenderLimit + 200);
  EXPECT_TRUE(same.contains("identical")) << same.left(200).toStdString();
  const QString changed = pane.DiffText(1, 2);
  EXPECT_LE(static_cast<std::size_t>(changed.size()), kRenderLimit + 200);
  EXPECT_TRUE(changed.contains("+ one more"));  // the change is shown, not cut away with the context
}

xb::Options LoginTo(int port) {
  return {.host = "127.0.0.1", .port = static_cast<std::uint16_t>(port), .user = "username",
          .password = XbsimServer::kPassword};
}

TEST(Hostile, ARefusedFilterNeitherStopsTheOthersNorShiftsWhichOneIsRemoved) {
  XbsimServer server;
  xb::Client publisher(LoginTo(server.Port()));
  ExplorerSession session;
  session.Start(LoginTo(server.Port()), {Filter{"", false}, Filter{"kept", false}});
  session.AddFilter(Filter{"", true});
  session.AddFilter(Filter{"removed", false});
  ASSERT_TRUE(PumpUntil([&] { return session.GetPhase() == ExplorerSession::Phase::connected; }));
  session.RemoveFilter(3);  // "removed"
  // A round trip through the worker: the removal is done once the stored marker arrives.
  publisher.publish("marker", "m");
  session.AddFilter(Filter{"marker", false});
  std::vector<std::string> topics;
  const auto arrived = [&](const std::string& oid) {
    for (auto& m : session.Take()) topics.push_back(m.topic);
    return std::find(topics.begin(), topics.end(), oid) != topics.end();
  };
  ASSERT_TRUE(PumpUntil([&] { return arrived("marker"); }));
  publisher.publish("removed", "r");
  publisher.publish("kept", "k");
  EXPECT_TRUE(PumpUntil([&] { return arrived("kept"); })) << session.LastError();
  EXPECT_FALSE(arrived("removed"));
  EXPECT_FALSE(session.LastError().empty());  // the refusals are told
}

// The worker is held up inside a task (as by a logout the server does not answer);
// ending the session must not wait for it.
TEST(Hostile, EndingTheSessionDoesNotWaitForItsWorker) {
  std::mutex mutex;
  std::condition_variable changed;
  bool inside = false, ended = false, endedWhileHeld = false;
  {
    auto session = std::make_unique<ExplorerSession>();
    session->Publish(PublishForm{}, [&](const std::string&) {  // runs on the worker: no login
      std::unique_lock lock(mutex);
      inside = true;
      changed.notify_all();
      endedWhileHeld = changed.wait_for(lock, std::chrono::seconds(10), [&] { return ended; });
      changed.notify_all();
    });
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return inside; }));
    lock.unlock();
    session.reset();
    lock.lock();
    ended = true;
    changed.notify_all();
  }
  // The worker lets go of the task before the retired workers are joined at exit.
  std::unique_lock lock(mutex);
  EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return endedWhileHeld; }));
}

}  // namespace
}  // namespace ondrelxb::explorer
