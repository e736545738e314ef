// The console docked in the browser's window against xbsim over loopback.
#include <gtest/gtest.h>

#include <QDockWidget>
#include <QLineSeries>
#include <QPlainTextEdit>

#include "admin/AdminAccess.h"
#include "app/FormFixture.h"
#include "client/zvOndrelXBExpress.h"
#include "console/ConsoleData.h"
#include "console/ConsoleDock.h"
#include "console/ConsolePane.h"
#include "console/ConsoleTableModel.h"
#include "support/ChildProcess.h"
#include "support/PumpUntil.h"

namespace ondrelxb::test {
namespace {

class ConsoleServer : public FormFixture {
 protected:
  void SetUp() override {
    server_ = std::make_unique<ondrelxb::testing::XbsimServer>(std::vector<std::string>{"--host", "127.0.0.1", "--demo"},
                                                                "right");
    ASSERT_GT(server_->Port(), 0);
    form.SetServerPort(server_->Port());
    form.PassWord = [] { return std::string("right"); };
    answer = "127.0.0.1";
    ASSERT_NE(AttachConsole(form), nullptr);
    pane = ConsoleOf(form);
    ASSERT_NE(pane, nullptr);
  }
  // Loads and refreshes answer in the background.
  void Settle() {
    ASSERT_TRUE(ondrelxb::testing::PumpUntil([this] { return !pane->Busy(); }, std::chrono::milliseconds(10000)));
  }
  QStringList Column(ConsolePane::Table table, int column) {
    QStringList out;
    for (int r = 0; r < pane->Model(table)->rowCount(); ++r) out << pane->Model(table)->Row(r)[column].raw;
    return out;
  }

  std::unique_ptr<ondrelxb::testing::XbsimServer> server_;
  ConsolePane* pane = nullptr;
};

TEST_F(ConsoleServer, FollowsTheWindowsServerAndShowsItsView) {
  pane->RefreshNow();  // not connected: nothing to show, no error
  EXPECT_EQ(pane->Model(ConsolePane::kClients)->rowCount(), 0);
  EXPECT_TRUE(pane->LastError().isEmpty());

  Action("ActionConnect")->trigger();
  ASSERT_TRUE(errors.empty()) << errors.front();
  pane->RefreshNow();
  Settle();
  ASSERT_TRUE(pane->LastError().isEmpty()) << pane->LastError().toStdString();
  EXPECT_TRUE(Column(ConsolePane::kClients, 0).contains("orders-service"));
  EXPECT_EQ(Column(ConsolePane::kTopics, 0).size(), 5);
  const int joe = static_cast<int>(Column(ConsolePane::kSessions, 0).indexOf("joe/-2"));
  ASSERT_GE(joe, 0);
  const auto& row = pane->Model(ConsolePane::kSessions)->Row(joe);
  EXPECT_EQ(row[1].raw, "ALIVE");
  EXPECT_EQ(row[12].raw, "57");  // the seeded update count
  EXPECT_EQ(row[5].raw, "1000");

  ASSERT_TRUE(pane->Select(ConsolePane::kTopics, "orders.new"));
  Settle();
  const QString xml = pane->findChild<QPlainTextEdit*>("ConsoleTopicXml")->toPlainText();
  EXPECT_TRUE(xml.startsWith("<TopicHandler id='node1/topic/orders.new'")) << xml.toStdString();
  EXPECT_TRUE(xml.contains("\n  <RamQueuePlugin")) << xml.toStdString();

  // Refreshes keep the selected session's row and feed the charts.
  ASSERT_TRUE(pane->Select(ConsolePane::kSessions, "joe/-2"));
  Settle();
  pane->RefreshNow();
  Settle();
  EXPECT_EQ(pane->Model(ConsolePane::kSessions)->Row(joe)[12].raw, "57");
  EXPECT_GE(pane->ChartSeries(ConsolePane::kClientsSeries)->count(), 2);

  // Disconnected: the next refresh empties the view instead of failing on every tick.
  Action("ActionDisconnect")->trigger();
  pane->RefreshNow();
  EXPECT_EQ(pane->Model(ConsolePane::kClients)->rowCount(), 0);
  EXPECT_TRUE(pane->LastError().isEmpty()) << pane->LastError().toStdString();
}

TEST_F(ConsoleServer, TheViewIsNamedAfterItsServerNotTheNextRegisteredAddress) {
  Action("ActionConnect")->trigger();
  ASSERT_TRUE(errors.empty()) << errors.front();
  // Another address registered for the next Connect; the window's server is still the first.
  answer = "127.0.0.9";
  Action("ActionRegister")->trigger();
  ASSERT_TRUE(errors.empty()) << errors.front();
  pane->RefreshNow();
  Settle();
  ASSERT_TRUE(pane->LastError().isEmpty()) << pane->LastError().toStdString();
  EXPECT_EQ(pane->Snapshot().view.host, "127.0.0.1");
}

TEST_F(ConsoleServer, AnUnknownPropertyIsNotAvailableNotAFailure) {
  Action("ActionConnect")->trigger();
  ASSERT_TRUE(errors.empty()) << errors.front();
  const TMainForm::TClient client = form.GetClient();
  const AdminGet get =
      AdminGetOver([client](const IGetKeyPtr& key, const IGetQosPtr& qos) { return client->Get(key, qos); });
  EXPECT_TRUE(QueryOrNa(get, "topic/orders.new/?uptime").na);
  EXPECT_TRUE(QueryOrNa(get, "client/joe/-2/?bananas").na);
  const ConsoleValue known = QueryOrNa(get, "topic/orders.new/?numSubscribers");
  EXPECT_FALSE(known.na);
  EXPECT_EQ(known.raw, "2");
}

}  // namespace
}  // namespace ondrelxb::test
