#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>

#include <cmath>
#include <mutex>

#include "explorer/ExplorerPane.h"
#include "explorer/PublishFormWidget.h"
#include "explorer/TopicTreeModel.h"
#include "support/ChildProcess.h"
#include "support/PumpUntil.h"

namespace ondrelxb::explorer {
namespace {

using testing::PumpUntil;
using testing::XbsimServer;

xb::Message Msg(std::string topic, std::string content, int ms = 0) {
  xb::Message m;
  m.topic = std::move(topic);
  m.content = std::move(content);
  m.received = std::chrono::system_clock::time_point(std::chrono::milliseconds(1700000000000 + ms));
  return m;
}

xb::Options LoginTo(int port) {
  return {.host = "127.0.0.1", .port = static_cast<std::uint16_t>(port), .user = "username",
          .password = XbsimServer::kPassword};
}

TEST(ExplorerPane, TreeRowsFollowArrivalsSearchAndSortKeepingTheSelection) {
  ExplorerPane pane;
  pane.resize(1000, 600);
  pane.show();
  pane.Feed({Msg("plant.b.t", "1"), Msg("plant.a.t", "2"), Msg("flat", "3")});
  TopicTreeModel& model = pane.Model();
  ASSERT_EQ(model.rowCount(), 2);
  EXPECT_EQ(model.index(0, 0).data().toString(), "flat");
  const QModelIndex plant = model.index(1, 0);
  EXPECT_EQ(model.index(1, TopicTreeModel::kCount).data().toULongLong(), 2u);
  EXPECT_EQ(model.index(0, 0, plant).data().toString(), "a");
  EXPECT_EQ(model.parent(model.index(0, 0, plant)), plant);

  pane.SelectTopic("plant.b.t");
  ASSERT_NE(pane.SelectedTopic(), nullptr);
  pane.SetSearch("b.t");
  EXPECT_EQ(model.rowCount(), 1);
  ASSERT_NE(pane.SelectedTopic(), nullptr);  // the selection survives the layout change
  EXPECT_EQ(pane.SelectedTopic()->oid, "plant.b.t");
  pane.SetSearch("");
  pane.SetSort(SortBy::last);
  EXPECT_EQ(model.rowCount(), 2);
  EXPECT_EQ(pane.SelectedTopic()->oid, "plant.b.t");
  // A branch is lit right after a message.
  EXPECT_TRUE(model.index(0, 0).data(Qt::BackgroundRole).isValid());
  model.Now = [] { return Clock::now() + std::chrono::seconds(5); };
  EXPECT_FALSE(model.index(0, 0).data(Qt::BackgroundRole).isValid());
}

double Luminance(const QColor& c) {
  const auto linear = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
}

double Contrast(const QColor& a, const QColor& b) {
  const double la = Luminance(a), lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QPalette PaletteOf(QColor base, QColor text, QColor highlight) {
  QPalette p;
  p.setColor(QPalette::Base, base);
  p.setColor(QPalette::Text, text);
  p.setColor(QPalette::Highlight, highlight);
  return p;
}

TEST(ExplorerPane, LitRowsTakeTheirColourFromThePaletteAndKeepTheTextReadable) {
  const QPalette before = QApplication::palette();
  const struct {
    const char* name;
    QPalette palette;
  } cases[] = {
      {"light", PaletteOf(Qt::white, Qt::black, QColor(0x30, 0x8c, 0xc6))},
      {"dark", PaletteOf(QColor(0x2d, 0x2d, 0x2d), QColor(0xee, 0xee, 0xee), QColor(0x2a, 0x82, 0xda))},
      {"dark, pale highlight", PaletteOf(QColor(0x1e, 0x1e, 0x1e), Qt::white, QColor(0xa0, 0xc8, 0xff))},
  };
  ExplorerPane pane;
  pane.Feed({Msg("plant.a", "1")});
  const QModelIndex row = pane.Model().index(0, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QApplication::setPalette(c.palette);
    const QVariant brush = row.data(Qt::BackgroundRole);
    ASSERT_TRUE(brush.isValid());
    const QColor lit = brush.value<QBrush>().color();
    EXPECT_EQ(lit, TopicTreeModel::LitColour(c.palette));
    EXPECT_GE(Contrast(lit, c.palette.color(QPalette::Text)), 4.5);
    EXPECT_GT(Contrast(lit, c.palette.color(QPalette::Base)), 1.15);  // still stands out
  }
  QApplication::setPalette(before);
}

TEST(ExplorerPane, SelectedTopicShowsHistoryContentDiffAndPlot) {
  ExplorerPane pane;
  xb::Message stored = Msg("s", R"({"v": 1, "unit": "C"})", 0);
  stored.initial = true;
  pane.Feed({stored, Msg("s", R"({"v": 2, "unit": "C"})", 1000), Msg("s", R"({"v": 4, "unit": "K"})", 2000)});
  pane.SelectTopic("s");
  auto* history = pane.findChild<QTableWidget*>("ExplorerHistory");
  ASSERT_EQ(history->rowCount(), 3);
  EXPECT_TRUE(history->item(0, 0)->text().endsWith("(stored)"));
  EXPECT_EQ(pane.CurrentViewer(), Viewer::json);
  EXPECT_TRUE(pane.ContentText().contains("\"unit\": \"K\""));
  EXPECT_EQ(pane.DiffText(1, 2), "~ /v: 2 -> 4\n~ /unit: \"C\" -> \"K\"\n");
  EXPECT_EQ(pane.findChild<QPlainTextEdit*>("ExplorerDiff")->toPlainText(), pane.DiffText(1, 2));  // the last two
  pane.SetPlotField("v");
  EXPECT_EQ(pane.PlotPoints(), 3u);
  pane.SetPlotField("unit");
  EXPECT_EQ(pane.PlotPoints(), 0u);
  pane.SetViewer(Viewer::hex);
  EXPECT_TRUE(pane.ContentText().startsWith("00000000"));
}

TEST(ExplorerPane, SaveAndLoadGiveTheSameTopicsOfflineBytesThatAreNotUtf8Included) {
  QTemporaryDir dir;
  const QString path = dir.filePath("all.ndjson");
  xb::Message odd = Msg("odd\xff", "4", 3);
  odd.sender = "s\xc3";
  odd.state = "OK\x80";
  odd.content_type = "text/\xfe";
  odd.properties = {{"p\xff", "v\xc0"}, {"fine", "v"}};
  {
    ExplorerPane pane;
    pane.Feed({Msg("a.x", "1"), Msg("b", "two"), Msg("a.x", "3"), odd});
    ASSERT_TRUE(pane.Save(path, true));
  }
  ExplorerPane pane;
  ASSERT_TRUE(pane.Load(path));
  EXPECT_TRUE(pane.Paused());
  ASSERT_TRUE(PumpUntil([&] { return !pane.Loading(); }));
  ASSERT_NE(pane.Tree().Find("a.x"), nullptr);
  EXPECT_EQ(pane.Tree().Find("a.x")->history.back().message.content, "3");
  EXPECT_EQ(pane.Tree().MessageCount(), 4u);
  const TopicNode* back = pane.Tree().Find(odd.topic);
  ASSERT_NE(back, nullptr);
  const xb::Message& m = back->history.back().message;
  EXPECT_EQ(std::tie(m.sender, m.state, m.content_type, m.properties),
            std::tie(odd.sender, odd.state, odd.content_type, odd.properties));
}

// A big file is read a slice per turn of the event loop, with its progress shown, and
// loading can be cancelled keeping what was read.
TEST(ExplorerPane, LoadingABigFileLetsTheEventLoopTurnAndCanBeCancelled) {
  QTemporaryDir dir;
  const QString path = dir.filePath("big.ndjson");
  constexpr int kLines = 3000;
  {
    ExplorerPane pane;
    std::vector<xb::Message> all;
    for (int i = 0; i < kLines; ++i) all.push_back(Msg("t" + std::to_string(i % 50), std::string(100, 'x'), i));
    pane.Tree().SetHistoryLimit(kLines);
    pane.Feed(std::move(all));
    ASSERT_TRUE(pane.Save(path, true));
  }
  ExplorerPane pane;
  pane.Tree().SetHistoryLimit(kLines);
  pane.loadSliceBytes = 16 << 10;
  auto* status = pane.findChild<QLabel*>("ExplorerStatus");
  int turns = 0, partial = 0;
  bool progressShown = false;
  QTimer turn;
  QObject::connect(&turn, &QTimer::timeout, [&] {
    ++turns;
    const auto n = pane.Tree().MessageCount();
    if (pane.Loading() && n > 0 && n < kLines) ++partial;
    progressShown = progressShown || status->text().contains("loading");
  });
  turn.start(0);
  ASSERT_TRUE(pane.Load(path));
  EXPECT_TRUE(pane.Loading());
  ASSERT_TRUE(PumpUntil([&] { return !pane.Loading(); }));
  EXPECT_GT(partial, 1);
  EXPECT_TRUE(progressShown);
  EXPECT_EQ(pane.Tree().MessageCount(), static_cast<std::uint64_t>(kLines));

  ASSERT_TRUE(pane.Load(path));
  ASSERT_TRUE(PumpUntil([&] { return pane.Tree().MessageCount() > 0; }));
  pane.findChild<QPushButton*>("ExplorerCancelLoad")->click();
  EXPECT_FALSE(pane.Loading());
  const auto kept = pane.Tree().MessageCount();
  EXPECT_LT(kept, static_cast<std::uint64_t>(kLines));
  EXPECT_TRUE(status->text().contains("cancelled"));
  PumpUntil([] { return false; }, std::chrono::milliseconds(50));
  EXPECT_EQ(pane.Tree().MessageCount(), kept);  // nothing more is read
}

TEST(ExplorerPane, MessagesHeldWhilePausedShareTheMemoryCapWithTheTreeOldestOut) {
  ExplorerPane pane;
  const auto numbered = [](int from, int to) {
    std::vector<xb::Message> out;
    for (int i = from; i < to; ++i) out.push_back(Msg("t" + std::to_string(100 + i), "c", i));
    return out;
  };
  const std::size_t one = MessageBytes(numbered(0, 1).front());
  pane.Tree().SetMemoryCap(20 * one);
  pane.Feed(numbered(0, 15));
  pane.SetPaused(true);
  const auto withinCap = [&] { return pane.Tree().MemoryUsed() + pane.HeldBytes() <= pane.Tree().MemoryCap(); };

  pane.Receive(numbered(15, 25));
  EXPECT_TRUE(withinCap());
  EXPECT_EQ(pane.HeldCount(), 10u);
  EXPECT_EQ(pane.HeldDropped(), 5u);  // the tree's oldest
  EXPECT_TRUE(pane.Tree().Find("t100")->history.empty());
  EXPECT_FALSE(pane.Tree().Find("t105")->history.empty());
  pane.Tick();
  EXPECT_TRUE(pane.findChild<QLabel*>("ExplorerStatus")->text().contains("10 waiting (5 dropped)"));

  pane.Receive(numbered(25, 55));  // more than the cap alone
  EXPECT_TRUE(withinCap());
  EXPECT_EQ(pane.HeldCount(), 20u);
  EXPECT_EQ(pane.HeldDropped(), 5u + 10u + 20u);
  EXPECT_EQ(pane.Tree().MemoryUsed(), 0u);

  pane.SetPaused(false);
  EXPECT_EQ(pane.HeldCount(), 0u);
  EXPECT_EQ(pane.Tree().MemoryUsed(), 20 * one);
  EXPECT_EQ(pane.Tree().Find("t134"), nullptr);  // dropped while held, never filed
  EXPECT_FALSE(pane.Tree().Find("t135")->history.empty());
}

// Against xbsim: the live feed, and what the publish form shows is what goes out.
TEST(ExplorerPane, LiveFeedAndThePublishFormWritesTheQosItShows) {
  XbsimServer server;
  xb::Client publisher(LoginTo(server.Port()));
  publisher.publish("quiet.topic", "held");  // listed from the topic list before anything flows

  ExplorerPane pane;
  const xb::Options options = LoginTo(server.Port());
  pane.Source = [options] { return options; };
  pane.Tick();
  ASSERT_TRUE(PumpUntil([&] { return pane.Session().GetPhase() == ExplorerSession::Phase::connected; }))
      << pane.Session().LastError();
  for (int i = 0; i < 20; ++i) publisher.publish("live/n" + std::to_string(i % 4), std::to_string(i));
  ASSERT_TRUE(PumpUntil([&] { return pane.Tree().MessageCount() >= 21; }));  // the stored one, then 20
  EXPECT_NE(pane.Tree().Find("quiet.topic"), nullptr);
  EXPECT_EQ(pane.Tree().Find("live/n0")->count, 5u);

  // A watcher records what arrives for the form's topic.
  std::mutex mutex;
  std::vector<xb::Message> got;
  xb::Subscription watch = publisher.subscribe("form.topic", [&](const xb::Message& m) {
    std::lock_guard lock(mutex);
    got.push_back(m);
  }, {.initial = false});

  PublishFormWidget& form = pane.PublishForm();
  form.findChild<QLineEdit*>("PublishOid")->setText("form.topic");
  form.findChild<QPlainTextEdit*>("PublishContent")->setPlainText(R"({"x": 1})");
  form.findChild<QComboBox*>("PublishContentType")->setCurrentText("application/json");
  form.findChild<QSpinBox*>("PublishPriority")->setValue(8);
  form.findChild<QCheckBox*>("PublishPersistent")->setChecked(true);
  form.findChild<QPlainTextEdit*>("PublishProperties")->setPlainText("unit=C\nsite=north");
  form.findChild<QPushButton*>("PublishButton")->click();
  ASSERT_TRUE(PumpUntil([&] {
    std::lock_guard lock(mutex);
    return !got.empty();
  }));
  const xb::Message m = [&] {
    std::lock_guard lock(mutex);
    return got.front();
  }();
  EXPECT_EQ(m.content, R"({"x": 1})");
  EXPECT_EQ(m.content_type, "application/json");
  EXPECT_EQ(m.priority, 8);
  EXPECT_TRUE(m.persistent);
  EXPECT_EQ(m.properties, (std::map<std::string, std::string>{{"site", "north"}, {"unit", "C"}}));
  EXPECT_TRUE(PumpUntil([&] { return form.findChild<QLabel*>("PublishResult")->text() == "published"; }));

  // "Publish again" fills the form with the message as the explorer holds it.
  ASSERT_TRUE(PumpUntil([&] { return pane.Tree().Find("form.topic") != nullptr; }));
  pane.SelectTopic("form.topic");
  pane.PublishAgain(0);
  const PublishForm again = form.Form();
  EXPECT_EQ(std::tie(again.oid, again.content, again.contentType, again.priority, again.persistent),
            std::tie(m.topic, m.content, m.content_type, m.priority, m.persistent));
  EXPECT_EQ(again.properties.size(), 2u);

  // Paused, nothing is filed; resumed, all of it.
  pane.SetPaused(true);
  const auto before = pane.Tree().MessageCount();
  for (int i = 0; i < 5; ++i) publisher.publish("live/n0", "p");
  PumpUntil([&] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(pane.Tree().MessageCount(), before);
  pane.SetPaused(false);
  EXPECT_TRUE(PumpUntil([&] { return pane.Tree().MessageCount() == before + 5; }));
}

}  // namespace
}  // namespace ondrelxb::explorer
