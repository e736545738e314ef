#include <gtest/gtest.h>

#include <sstream>

#include "explorer/Deliveries.h"
#include "explorer/Diff.h"
#include "explorer/Ndjson.h"
#include "explorer/Payload.h"
#include "explorer/Series.h"
#include "explorer/TopicTree.h"

namespace ondrelxb::explorer {
namespace {

xb::Message Msg(std::string topic, std::string content, int ms = 0) {
  xb::Message m;
  m.topic = std::move(topic);
  m.content = std::move(content);
  m.received = std::chrono::system_clock::time_point(std::chrono::milliseconds(1700000000000 + ms));
  return m;
}

std::vector<std::string> Names(const TopicNode& n) {
  std::vector<std::string> out;
  for (const TopicNode* c : n.shown) out.push_back(c->name);
  return out;
}

TEST(RecentDeliveries, ADeliveryThroughASecondFilterIsRecognisedThoughOthersCameBetween) {
  xb::Message other = Msg("t", "1", 1);
  other.sender = "someone else";
  const struct {
    const char* name;
    std::vector<xb::Message> in;
    std::vector<bool> seen;
  } cases[] = {
      {"interleaved", {Msg("t", "1", 1), Msg("t", "2", 2), Msg("t", "1", 1), Msg("t", "2", 2)}, {0, 0, 1, 1}},
      {"other topics between", {Msg("t", "1", 1), Msg("u", "1", 1), Msg("t", "1", 1), Msg("u", "1", 1)}, {0, 0, 1, 1}},
      {"same time, other sender or content", {Msg("t", "1", 1), other, Msg("t", "2", 1)}, {0, 0, 0}},
      {"published again later", {Msg("t", "1", 1), Msg("t", "1", 2)}, {0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecentDeliveries recent;
    std::vector<bool> seen;
    for (const auto& m : c.in) seen.push_back(recent.Seen(m));
    EXPECT_EQ(seen, c.seen);
  }
  // A window, not a memory of everything: a topic's old message is forgotten.
  RecentDeliveries recent;
  for (int i = 0; i <= static_cast<int>(RecentDeliveries::kWindow); ++i) recent.Seen(Msg("t", "x", i));
  EXPECT_TRUE(recent.Seen(Msg("t", "x", 1)));
  EXPECT_FALSE(recent.Seen(Msg("t", "x", 0)));
}

TEST(TopicTree, NestedNamesBranchAtDotsAndSlashesWithCountsOnEveryLevel) {
  TopicTree tree;
  tree.Add(Msg("plant.hall1/temp", "20"));
  tree.Add(Msg("plant.hall1/temp", "21"));
  tree.Add(Msg("plant.hall2/temp", "19"));
  tree.Add(Msg("plant", "branch and topic at once"));

  const TopicNode& plant = *tree.Root().shown.at(0);
  EXPECT_EQ(plant.name, "plant");
  EXPECT_TRUE(plant.topic);
  EXPECT_EQ(plant.count, 4u);
  EXPECT_EQ(Names(plant), (std::vector<std::string>{"hall1", "hall2"}));
  const TopicNode* temp = tree.Find("plant.hall1/temp");
  ASSERT_NE(temp, nullptr);
  EXPECT_EQ(temp->count, 2u);
  EXPECT_EQ(temp->parent->count, 2u);
  EXPECT_EQ(tree.TopicCount(), 3u);
  EXPECT_EQ(tree.Find("plant.hall1"), nullptr);  // a branch, not a topic
  EXPECT_EQ(SplitOid("/a..b"), (std::vector<std::string_view>{"", "a", "", "b"}));
}

TEST(TopicTree, FlatNamesMakeAFlatListAndAnErasedTopicIsMarkedUntilItsNextMessage) {
  TopicTree tree;
  for (const char* oid : {"gamma", "alpha", "beta"}) tree.Add(Msg(oid, "x"));
  EXPECT_EQ(Names(tree.Root()), (std::vector<std::string>{"alpha", "beta", "gamma"}));
  for (const TopicNode* n : tree.Root().shown) EXPECT_TRUE(n->children.empty());

  xb::Message erased = Msg("beta", "beta");
  erased.state = "ERASED";
  tree.Add(erased);
  const TopicNode* beta = tree.Find("beta");
  EXPECT_TRUE(beta->erased);
  EXPECT_EQ(beta->history.back().message.state, "ERASED");
  tree.Add(Msg("beta", "back"));
  EXPECT_FALSE(beta->erased);
}

TEST(TopicTree, RatesSortAndSearchKeepBranchesOfMatches) {
  TopicTree tree;
  const auto t0 = Clock::now();
  tree.Tick(t0);
  for (int i = 0; i < 5; ++i) tree.Add(Msg("b.busy", "1", i));
  tree.Add(Msg("a.quiet", "1", 100));
  tree.Ensure("c.silent");
  tree.Tick(t0 + std::chrono::seconds(1));
  EXPECT_DOUBLE_EQ(tree.Find("b.busy")->rate, 5.0);
  EXPECT_DOUBLE_EQ(tree.Root().rate, 6.0);

  EXPECT_EQ(Names(tree.Root()), (std::vector<std::string>{"a", "b", "c"}));
  tree.SetSort(SortBy::rate);
  EXPECT_EQ(Names(tree.Root()), (std::vector<std::string>{"b", "a", "c"}));
  tree.SetSort(SortBy::last);
  EXPECT_EQ(Names(tree.Root()), (std::vector<std::string>{"a", "b", "c"}));  // a's message is the latest

  tree.SetSearch("QUI");
  EXPECT_EQ(Names(tree.Root()), (std::vector<std::string>{"a"}));
  EXPECT_EQ(Names(*tree.Root().shown[0]), (std::vector<std::string>{"quiet"}));
  tree.Add(Msg("d.quietest", "1"));  // arrives matching: shown with its branch
  tree.Add(Msg("e.loud", "1"));      // does not
  EXPECT_EQ(Names(tree.Root()), (std::vector<std::string>{"a", "d"}));
  EXPECT_EQ(RowOf(*tree.Root().shown[1]), 1);
  tree.SetSearch("");
  EXPECT_EQ(tree.Root().shown.size(), 5u);
}

TEST(TopicTree, HistoryKeepsTheLastNPerTopicAndTheOldestGoFirstUnderTheMemoryCap) {
  TopicTree tree;
  tree.SetHistoryLimit(3);
  for (int i = 0; i < 5; ++i) tree.Add(Msg("a", std::to_string(i)));
  const TopicNode* a = tree.Find("a");
  ASSERT_EQ(a->history.size(), 3u);
  EXPECT_EQ(a->history.front().message.content, "2");
  EXPECT_EQ(a->count, 5u);  // counted, even when no longer kept

  const std::string big(1000, 'x');
  const std::size_t one = MessageBytes(Msg("b", big));
  tree.SetHistoryLimit(100);
  tree.SetMemoryCap(tree.MemoryUsed() + 4 * one);
  for (int i = 0; i < 4; ++i) tree.Add(Msg("b", big));
  tree.Add(Msg("c", big));  // over the cap: the oldest messages anywhere go, a's first
  EXPECT_LE(tree.MemoryUsed(), tree.MemoryCap());
  EXPECT_LT(a->history.size(), 3u);
  EXPECT_EQ(tree.Find("c")->history.size(), 1u);

  // Used bytes follow what is kept, through both limits.
  std::size_t sum = 0;
  for (const char* oid : {"a", "b", "c"})
    for (const Entry& e : tree.Find(oid)->history) sum += e.bytes;
  EXPECT_EQ(sum, tree.MemoryUsed());
  tree.SetMemoryCap(0);
  EXPECT_EQ(tree.MemoryUsed(), 0u);
}

TEST(Payload, ViewerIsChosenFromTheContentTypeElseTheContent) {
  struct Case {
    const char* type;
    std::string content;
    Viewer expected;
  } cases[] = {
      {"application/json", "not json at all", Viewer::json},
      {"text/xml", "x", Viewer::xml},
      {"application/octet-stream", "text", Viewer::hex},
      {"text/plain", " {\"a\": 1}", Viewer::json},
      {"text/plain", "{broken", Viewer::text},
      {"", "<a><b/></a>", Viewer::xml},
      {"", "plain words", Viewer::text},
      {"", std::string("\x01\x02\xff", 3), Viewer::hex},
      {"", "caf\xc3\xa9", Viewer::text},
  };
  for (const Case& c : cases) EXPECT_EQ(ChooseViewer(c.type, c.content), c.expected) << c.type << " " << c.content;
}

TEST(Payload, RenderPrettyPrintsCapsLargeContentsAndFallsBackToText) {
  EXPECT_EQ(Render(Viewer::json, R"({"a":[1,2]})").text, "{\n  \"a\": [\n    1,\n    2\n  ]\n}");
  EXPECT_EQ(Render(Viewer::xml, "<a><b>x</b></a>").text, "<a>\n  <b>x</b>\n</a>\n");
  const Rendered bad = Render(Viewer::json, "{oops");
  EXPECT_TRUE(bad.fellBack);
  EXPECT_EQ(bad.text, "{oops");

  const std::string big(1 << 20, 'y');
  const Rendered cut = Render(Viewer::text, big, 1000);
  EXPECT_TRUE(cut.truncated);
  EXPECT_EQ(cut.text.size(), 1000u);
  const Rendered hex = Render(Viewer::hex, big, 7500);
  EXPECT_TRUE(hex.truncated);
  EXPECT_LE(hex.text.size(), 7500u);
  EXPECT_FALSE(Render(Viewer::text, "short").truncated);
}

TEST(Diff, JsonFieldsChangedAddedAndRemoved) {
  const auto d = JsonDiff(R"({"t": 20.5, "unit": "C", "tags": [1, 2], "old": true})",
                          R"({"t": 21, "unit": "C", "tags": [1, 3, 4], "new": null})");
  ASSERT_TRUE(d);
  std::vector<std::string> seen;
  for (const FieldChange& c : *d) seen.push_back(std::to_string(c.kind) + " " + c.path + " " + c.before + ">" + c.after);
  EXPECT_EQ(seen, (std::vector<std::string>{"0 /t 20.5>21", "0 /tags/1 2>3", "2 /tags/2 >4", "1 /old true>",
                                            "2 /new >null"}));
  EXPECT_FALSE(JsonDiff("{", "{}"));
  EXPECT_TRUE(JsonDiff("[1]", "[1]")->empty());
}

TEST(Diff, LinesAreAShortestEditScript) {
  const auto d = LineDiff("a\nb\nc\nd", "a\nc\nx\nd");
  ASSERT_TRUE(d);
  std::string shown;
  for (const DiffLine& l : *d) shown += (l.kind == DiffLine::added ? "+" : l.kind == DiffLine::removed ? "-" : " ") + l.text + ";";
  EXPECT_EQ(shown, " a;-b; c;+x; d;");
  EXPECT_EQ(LineDiff("", "x")->size(), 1u);
  // Two unrelated long texts stop early instead of running on.
  std::string a, b;
  for (int i = 0; i < 5000; ++i) a += "a" + std::to_string(i) + "\n", b += "b" + std::to_string(i) + "\n";
  EXPECT_FALSE(LineDiff(a, b));
}

TEST(Series, PlotsTheContentOrAJsonFieldOverTheHistory) {
  TopicTree tree;
  tree.Add(Msg("s", R"({"temp": {"c": 20.5}, "ok": true})", 0));
  tree.Add(Msg("s", R"({"temp": {"c": "21"}})", 1000));
  tree.Add(Msg("s", R"({"other": 1})", 2000));
  tree.Add(Msg("s", R"({"temp": {"c": 23}})", 3000));
  const auto points = PlotSeries(tree.Find("s")->history, "temp.c");
  ASSERT_EQ(points.size(), 3u);
  EXPECT_DOUBLE_EQ(points[0].value, 20.5);
  EXPECT_DOUBLE_EQ(points[1].value, 21);
  EXPECT_DOUBLE_EQ(points[2].value, 23);
  EXPECT_DOUBLE_EQ(points[2].ms - points[0].ms, 3000);
  EXPECT_EQ(PlotSeries(tree.Find("s")->history, "/temp/c").size(), 3u);
  EXPECT_EQ(NumericFields(R"({"temp": {"c": 20.5}, "n": [1, "x"]})"), (std::vector<std::string>{"/n/0", "/temp/c"}));
  EXPECT_EQ(NumericValue(" 42.5\n"), 42.5);
  EXPECT_FALSE(NumericValue("42 apples"));
}

TEST(Ndjson, SaveAndLoadRoundTripEveryField) {
  xb::Message m = Msg("plant/a", std::string("bin\0\xff", 5), 123);
  m.received += std::chrono::nanoseconds(456789);
  m.sender = "joe";
  m.key_xml = "<key oid='plant/a'/>\n";
  m.qos_xml = "<qos><state id='OK'/></qos>";
  m.state = "OK";
  m.content_type = "application/octet-stream";
  m.priority = 9;
  m.persistent = true;
  m.initial = true;
  m.subscription_id = "__subId:1";
  m.properties = {{"unit", "C"}, {"n", "1"}};
  const std::string line = NdjsonLine(m);
  EXPECT_NE(line.find("\"content_base64\""), std::string::npos);
  EXPECT_EQ(line.find("\"oid\""), 1u);  // fields in xbclient's order

  std::istringstream in(line + "\nnot json\n" + NdjsonLine(Msg("t", "text")));
  const Loaded loaded = LoadNdjson(in);
  ASSERT_EQ(loaded.messages.size(), 2u);
  ASSERT_EQ(loaded.errors.size(), 1u);
  EXPECT_EQ(loaded.errors[0].rfind("line 3:", 0), 0u);
  const xb::Message& back = loaded.messages[0];
  EXPECT_EQ(back.content, m.content);
  EXPECT_EQ(back.received, m.received);
  EXPECT_EQ(back.key_xml, "<key oid='plant/a'/>");  // the line end is trimmed, as xbclient does
  EXPECT_EQ(back.qos_xml, m.qos_xml);
  EXPECT_EQ(back.properties, m.properties);
  EXPECT_EQ(std::tie(back.topic, back.sender, back.state, back.content_type, back.priority, back.persistent, back.initial,
                     back.subscription_id),
            std::tie(m.topic, m.sender, m.state, m.content_type, m.priority, m.persistent, m.initial, m.subscription_id));
  EXPECT_EQ(NdjsonLine(back), line);
}

}  // namespace
}  // namespace ondrelxb::explorer
