// The console docked in the browser's window against xbsim over loopback.
#include <gtest/gtest.h>

#include <algorithm>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QDockWidget>
#include <QLineEdit>
#include <QTabWidget>
#include <QTableView>
#include <QTreeWidget>
#include <QLineSeries>
#include <QPlainTextEdit>

#include "admin/AdminAccess.h"
#include "app/FormFixture.h"
#include "client/zvOndrelXBExpress.h"
#include "qos/xbQosTypes.h"
#include "console/ConsoleData.h"
#include "console/ConsoleDock.h"
#include "console/ConsoleExport.h"
#include "console/ConsolePane.h"
#include "console/ConsoleTableModel.h"
#include "support/ChildProcess.h"
#include "support/PumpUntil.h"

// Exported by Qt's GUI module for its own test library.
Q_GUI_EXPORT bool qt_sendShortcutOverrideEvent(QObject* o, ulong timestamp, int k, Qt::KeyboardModifiers mods,
                                               const QString& text = QString(), bool autorep = false,
                                               ushort count = 1);

namespace ondrelxb::test {
namespace {

// Runs the console, the form and the client together against a simulator process, so real answers
// and real delays are involved. SetUp starts the server, gives the form its port, password and
// address, and attaches the console; the tests then connect through the form's actions as a user
// would. Loads end in the background, so the order is RefreshNow or Select, then Settle, and only
// then a look at the models.
class ConsoleServer : public FormFixture {
 protected:
  void SetUp() override {
    server_ = std::make_unique<ondrelxb::testing::XbsimServer>(std::vector<std::string>{"--host", "127.0.0.1", "--demo"},
                                                                "right");
    // A failed ASSERT in SetUp keeps the test body from running, so no test works with a missing
    // server or pane.
    ASSERT_GT(server_->Port(), 0);
    form.SetServerPort(server_->Port());
    // Must be the same password as the one the server was started with above.
    form.PassWord = [] { return std::string("right"); };
    answer = "127.0.0.1";
    ASSERT_NE(AttachConsole(form), nullptr);
    pane = ConsoleOf(form);
    ASSERT_NE(pane, nullptr);
  }
  // Loads and refreshes answer in the background.
  void Settle() {
    // A timeout here ends only Settle, not the test that called it; the checks after it then run
    // on an unfinished view.
    ASSERT_TRUE(ondrelxb::testing::PumpUntil([this] { return !pane->Busy(); }, std::chrono::milliseconds(10000)));
  }
  // Reads the model and not the proxy, so a position found in the list can be used directly as a
  // model row.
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
  // The message is built only if the check fails, so front is not called on an empty list.
  ASSERT_TRUE(errors.empty()) << errors.front();
  pane->RefreshNow();
  Settle();
  ASSERT_TRUE(pane->LastError().isEmpty()) << pane->LastError().toStdString();
  EXPECT_TRUE(Column(ConsolePane::kClients, 0).contains("orders-service"));
  EXPECT_EQ(Column(ConsolePane::kTopics, 0).size(), 5);
  const int joe = static_cast<int>(Column(ConsolePane::kSessions, 0).indexOf("joe/-2"));
  // indexOf gives -1 for a missing session, which must not reach Row below.
  ASSERT_GE(joe, 0);
  const auto& row = pane->Model(ConsolePane::kSessions)->Row(joe);
  EXPECT_EQ(row[1].raw, "ALIVE");
  EXPECT_EQ(row[12].raw, "57");  // the seeded update count
  EXPECT_EQ(row[5].raw, "1000");

  ASSERT_TRUE(pane->Select(ConsolePane::kTopics, "orders.new"));
  // The XML is fetched when the topic is selected, so it has to arrive before the text is read.
  Settle();
  const QString xml = pane->findChild<QPlainTextEdit*>("ConsoleTopicXml")->toPlainText();
  EXPECT_TRUE(xml.startsWith("<TopicHandler id='node1/topic/orders.new'")) << xml.toStdString();
  EXPECT_TRUE(xml.contains("\n  <RamQueuePlugin")) << xml.toStdString();

  // Refreshes keep the selected session's row and feed the charts.
  ASSERT_TRUE(pane->Select(ConsolePane::kSessions, "joe/-2"));
  Settle();
  pane->RefreshNow();
  Settle();
  // The row number found before the refresh is used again: a refresh updates values in place and
  // does not reorder the rows.
  EXPECT_EQ(pane->Model(ConsolePane::kSessions)->Row(joe)[12].raw, "57");
  EXPECT_GE(pane->ChartSeries(ConsolePane::kClientsSeries)->count(), 2);

  // Disconnected: the next refresh empties the view instead of failing on every tick.
  Action("ActionDisconnect")->trigger();
  pane->RefreshNow();
  // No Settle before this: with no connection there is nothing to wait for, and the view is empty
  // when RefreshNow returns.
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

TEST_F(ConsoleServer, FollowsTheSelectedServerAndNamesIt) {
  const auto other = std::make_unique<ondrelxb::testing::XbsimServer>(
      std::vector<std::string>{"--host", "127.0.0.1", "--clients", "2"}, "right");
  const std::string labelA = "127.0.0.1:" + std::to_string(form.GetServerPort());
  const std::string labelB = "127.0.0.1:" + std::to_string(other->Port());
  Action("ActionConnect")->trigger();
  answer = labelB;
  Action("ActionRegister")->trigger();
  Action("ActionConnect")->trigger();
  ASSERT_TRUE(errors.empty()) << errors.front();
  const auto& servers = form.GetServers();
  ASSERT_EQ(servers.size(), 2u);
  auto* dock = form.findChild<QDockWidget*>("ConsoleDock");
  // The last Connect selected B: the console shows B and says so.
  Settle();
  EXPECT_EQ(pane->Identity(), servers[1]->client.get());
  EXPECT_FALSE(Column(ConsolePane::kClients, 0).contains("orders-service"));
  EXPECT_EQ(dock->windowTitle().toStdString(), "Console - Server: " + labelB);
  // Selecting anything of A's shows A, without waiting for the next tick.
  Tree()->setCurrentItem(Root()->child(0)->child(1));
  Settle();
  EXPECT_EQ(pane->Identity(), servers[0]->client.get());
  EXPECT_TRUE(Column(ConsolePane::kClients, 0).contains("orders-service"));
  EXPECT_EQ(dock->windowTitle().toStdString(), "Console - Server: " + labelA);
  Tree()->setCurrentItem(Root()->child(1));
  Settle();
  EXPECT_EQ(pane->Identity(), servers[1]->client.get());
  EXPECT_EQ(dock->windowTitle().toStdString(), "Console - Server: " + labelB);
}

bool qtShortcut(QWidget* target, int key, Qt::KeyboardModifiers modifiers);

TEST_F(ConsoleServer, ActionsTakeTheConsolesSelectionAndCtrlFReachesItsFilter) {
  std::vector<std::string> shown;
  form.ShowContent = [&](const std::string& oid, const std::string&) { shown.push_back(oid); };
  form.show();
  QApplication::setActiveWindow(&form);
  Action("ActionConnect")->trigger();
  ASSERT_TRUE(errors.empty()) << errors.front();
  Settle();
  QTreeWidgetItem* topics = Root()->child(0)->child(1);
  QTreeWidgetItem* treeTopic = topics->child(0)->text(0) == "orders.new" ? topics->child(1) : topics->child(0);
  const std::string treeOid = treeTopic->text(0).toStdString();

  // The tree shows the server node, the Topics table a topic: Peek takes the table's.
  Tree()->setCurrentItem(Root()->child(0));
  auto* tabs = pane->findChild<QTabWidget*>("ConsoleTabs");
  tabs->setCurrentWidget(pane->View(ConsolePane::kTopics));
  ASSERT_TRUE(pane->Select(ConsolePane::kTopics, "orders.new"));
  Action("ActionPeek")->trigger();
  ASSERT_TRUE(errors.empty()) << errors.front();
  EXPECT_EQ(shown, std::vector<std::string>{"orders.new"});

  // Both have a topic: the one the user worked in last decides.
  confirm = false;
  Tree()->setCurrentItem(treeTopic);
  Tree()->setFocus();
  Action("ActionErase")->trigger();
  pane->View(ConsolePane::kTopics)->setFocus();
  Action("ActionDelete")->trigger();
  tabs->setCurrentWidget(pane->View(ConsolePane::kSessions));
  ASSERT_TRUE(pane->Select(ConsolePane::kSessions, "joe/-2"));
  pane->View(ConsolePane::kSessions)->setFocus();
  Action("ActionKillSession")->trigger();
  // Del in the console's Clients table: nothing there to delete, and not the tree's topic.
  tabs->setCurrentWidget(pane->View(ConsolePane::kClients));
  pane->View(ConsolePane::kClients)->setFocus();
  Action("ActionDelete")->trigger();
  ASSERT_TRUE(errors.empty()) << errors.front();
  const std::string on = " on 127.0.0.1:" + std::to_string(form.GetServerPort());
  EXPECT_EQ(questions, (std::vector<std::string>{
                           "Erase the topic \"" + treeOid + "\"" + on + "? Its messages and its subscriptions are removed.",
                           "Erase the topic \"orders.new\"" + on + "? Its messages and its subscriptions are removed.",
                           "Kill the session joe/-2" + on + "? That client is logged out."}));

  // Ctrl+F in the tree goes to the console's filter, not to the tree's type-ahead.
  Tree()->setFocus();
  ASSERT_EQ(QApplication::focusWidget(), Tree());
  EXPECT_TRUE(qtShortcut(Tree(), Qt::Key_F, Qt::ControlModifier));
  EXPECT_EQ(QApplication::focusWidget(), pane->findChild<QLineEdit*>("ConsoleFilter"));

  // F5 in the tree refreshes the console as well.
  pane->SetIntervalSeconds(0);
  Settle();
  const int points = pane->ChartSeries(ConsolePane::kClientsSeries)->count();
  Tree()->setFocus();
  EXPECT_TRUE(qtShortcut(Tree(), Qt::Key_F5, Qt::NoModifier));
  Settle();
  EXPECT_EQ(pane->ChartSeries(ConsolePane::kClientsSeries)->count(), points + 1);
}

TEST_F(ConsoleServer, AServerRestartedOnItsPortComesBackByItselfWithItsCharts) {
  const int port = form.GetServerPort();
  Action("ActionConnect")->trigger();
  ASSERT_TRUE(errors.empty()) << errors.front();
  Settle();
  pane->RefreshNow();
  Settle();
  const int points = pane->ChartSeries(ConsolePane::kClientsSeries)->count();
  ASSERT_GE(points, 2);
  const auto server = form.GetServers()[0];
  const auto first = server->client;
  // A client's sessions opened and a topic selected in the tree.
  QTreeWidgetItem* clients = Root()->child(0)->child(0);
  QTreeWidgetItem* joe = nullptr;
  for (int i = 0; i < clients->childCount(); ++i)
    if (clients->child(i)->text(0) == "joe") joe = clients->child(i);
  ASSERT_NE(joe, nullptr);
  Tree()->setCurrentItem(joe);
  form.RunGuarded([this] { form.TrvMainClick(); });
  ASSERT_EQ(joe->childCount(), 1);  // "Sessions"
  QTreeWidgetItem* topic = Root()->child(0)->child(1)->child(0);
  const QString topicName = topic->text(0);
  Tree()->setCurrentItem(topic);

  server_.reset();  // killed; nobody presses Ctrl+K
  ASSERT_TRUE(ondrelxb::testing::PumpUntil(
      [this] { return form.StatusBarText().contains("reconnecting (attempt "); }, std::chrono::milliseconds(5000)))
      << form.StatusBarText().toStdString();
  EXPECT_TRUE(Root()->child(0)->toolTip(0).contains("reconnecting")) << Root()->child(0)->toolTip(0).toStdString();
  EXPECT_TRUE(form.findChild<QDockWidget*>("ConsoleDock")->windowTitle().endsWith("(reconnecting)"));
  pane->RefreshNow();  // away: the view and its charts stay
  EXPECT_TRUE(Column(ConsolePane::kClients, 0).contains("orders-service"));
  // Let a few attempts fail before the server is back.
  ASSERT_TRUE(ondrelxb::testing::PumpUntil([&] { return server->status.reconnectAttempt >= 3; },
                                           std::chrono::milliseconds(8000)));

  server_ = std::make_unique<ondrelxb::testing::XbsimServer>(
      std::vector<std::string>{"--host", "127.0.0.1", "--demo"}, "right", port);
  ASSERT_EQ(server_->Port(), port);
  ASSERT_TRUE(ondrelxb::testing::PumpUntil([&] { return server->status.state == ssConnected; },
                                           std::chrono::milliseconds(15000)))
      << form.StatusBarText().toStdString();
  EXPECT_NE(server->client, first);
  EXPECT_TRUE(server->client->GetConnected());
  EXPECT_TRUE(form.StatusBarText().startsWith("Connected to ")) << form.StatusBarText().toStdString();
  ASSERT_EQ(Root()->childCount(), 1);
  EXPECT_GE(Root()->child(0)->child(0)->childCount(), 4);  // the lists read anew
  // The tree brought up to date where it stands: the same nodes, the selection kept; the
  // sessions of the server that went are gone, read again at the next click.
  ASSERT_EQ(Root()->child(0)->child(0), clients);
  ASSERT_EQ(Tree()->currentItem(), topic);
  EXPECT_EQ(topic->text(0), topicName);
  EXPECT_EQ(joe->childCount(), 0);
  Settle();
  pane->RefreshNow();
  Settle();
  EXPECT_EQ(pane->Identity(), server->client.get());
  EXPECT_TRUE(Column(ConsolePane::kClients, 0).contains("orders-service"));
  EXPECT_GT(pane->ChartSeries(ConsolePane::kClientsSeries)->count(), points) << "the history goes on";
  EXPECT_TRUE(errors.empty()) << errors.front();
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

TEST_F(ConsoleServer, ListsFollowTheServerAtEachRefreshInTheTablesTheTreeAndTheExports) {
  Action("ActionConnect")->trigger();
  ASSERT_TRUE(errors.empty()) << errors.front();
  pane->RefreshNow();
  Settle();
  // Another login publishes a topic, erases one and kills a client's only session.
  auto other = std::make_shared<TOndrelXBExpress>();
  other->SetHost("127.0.0.1");
  other->SetPort(server_->Port());
  other->GetOptionsConnect()->SetSessionName("tester");
  other->GetOptionsConnect()->SetUserName("username");
  other->GetOptionsConnect()->SetPassWord("right");
  other->Open();
  const IXmlBlasterAccessPtr access = other->GetAccess();
  ASSERT_NE(access, nullptr);
  const IXmlConverterPtr xml = access->GetXmlConverter();
  access->Publish(std::make_shared<TMsgUnit>(xml->PublishKeyToXml(std::make_shared<TPublishKey>("live.new")), "hi",
                                             xml->PublishQosToXml(std::make_shared<TPublishQos>())));
  access->Erase(std::make_shared<TEraseKey>("orders.new"), std::make_shared<TEraseQos>());
  QString killed;
  QString killedSession;
  const QStringList sessions = Column(ConsolePane::kSessions, 0);
  for (const QString& client : Column(ConsolePane::kClients, 0)) {
    if (client == "joe") continue;
    const QStringList own = sessions.filter(QRegularExpression("^" + QRegularExpression::escape(client) + "/"));
    if (own.size() != 1) continue;
    killed = client;
    killedSession = own.front();
    break;
  }
  ASSERT_FALSE(killed.isEmpty()) << "the demo has a client of one session";
  form.QueryValue(other, "client/" + killedSession.toStdString() + "/?killSession");
  other->Close();

  pane->RefreshNow();
  Settle();
  ASSERT_TRUE(pane->LastError().isEmpty()) << pane->LastError().toStdString();
  const QStringList topics = Column(ConsolePane::kTopics, 0);
  EXPECT_TRUE(topics.contains("live.new"));
  EXPECT_FALSE(topics.contains("orders.new"));
  EXPECT_FALSE(Column(ConsolePane::kClients, 0).contains(killed));
  EXPECT_FALSE(Column(ConsolePane::kSessions, 0).contains(killedSession));
  // The new topic's row is asked like any other: its values come.
  const int live = static_cast<int>(topics.indexOf("live.new"));
  ASSERT_GE(live, 0);
  EXPECT_EQ(pane->Model(ConsolePane::kTopics)->Row(live)[2].raw, "1");  // one history entry

  QTreeWidgetItem* serverNode = Root()->child(0);
  QStringList treeTopics;
  for (const std::string& t : Texts(serverNode->child(1))) treeTopics << QString::fromStdString(t);
  QStringList shownTopics = topics;
  shownTopics.sort();
  treeTopics.sort();
  EXPECT_EQ(treeTopics, shownTopics);
  QStringList treeClients;
  for (const std::string& c : Texts(serverNode->child(0))) treeClients << QString::fromStdString(c);
  EXPECT_FALSE(treeClients.contains(killed));
  EXPECT_EQ(treeClients.size(), Column(ConsolePane::kClients, 0).size());

  // The exports agree with what is shown: as many topics as the count says.
  QTemporaryDir dir;
  ASSERT_TRUE(pane->ExportCsv(dir.path()));
  QFile csv(QDir(dir.path()).filePath("topics.csv"));
  ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
  const auto records = ReadCsv(QString::fromUtf8(csv.readAll()));
  EXPECT_EQ(static_cast<int>(records.size()) - 1, topics.size());
  const ConsoleTableModel* node = pane->Model(ConsolePane::kNode);
  for (int r = 0; r < node->rowCount(); ++r) {
    const auto row = node->Row(r);
    if (row[0].raw == "?numTopics") {
      EXPECT_EQ(row[1].raw.toInt(), topics.size());
    } else if (row[0].raw == "?topicList") {
      EXPECT_EQ(SplitAdminList(row[1].raw.toStdString()).size(), static_cast<std::size_t>(topics.size()));
    }
  }
  const QString json = dir.filePath("view.json");
  ASSERT_TRUE(pane->ExportJson(json));
  QFile jsonFile(json);
  ASSERT_TRUE(jsonFile.open(QIODevice::ReadOnly));
  const QByteArray text = jsonFile.readAll();
  EXPECT_TRUE(text.contains("\"live.new\""));
  EXPECT_FALSE(text.contains("\"orders.new\""));
  EXPECT_TRUE(errors.empty()) << errors.front();
}

TEST_F(ConsoleServer, ASessionThatGoesOrComesWhileItsClientStaysFollowsAtTheNextRefreshForOneListPerClient) {
  // Without live traffic every seeded session keeps its counters: each row's own values can be told apart.
  server_ = std::make_unique<ondrelxb::testing::XbsimServer>(
      std::vector<std::string>{"--host", "127.0.0.1", "--demo", "--demo-traffic", "off"}, "right");
  form.SetServerPort(server_->Port());
  // Every query the console sends; shared, as a fetcher may outlive this body.
  const auto sentBox = std::make_shared<std::vector<std::string>>();
  std::vector<std::string>& sent = *sentBox;
  const auto source = pane->Source;
  pane->Source = [source, sentBox] {
    ConsoleSource s = source();
    if (s.getAsync) {
      s.getAsync = [get = s.getAsync, sentBox](const std::string& oid, AdminDone done) {
        sentBox->push_back(oid);
        get(oid, std::move(done));
      };
    }
    return s;
  };
  const auto listsSent = [&sent](const std::string& client) {
    return std::count(sent.begin(), sent.end(), AdminOid("client/" + client + "/?sessionList"));
  };
  const auto allListsSent = [&sent] {
    return std::count_if(sent.begin(), sent.end(), [](const std::string& o) { return o.ends_with("/?sessionList"); });
  };
  const auto login = [this](const std::string& name) {
    auto client = std::make_shared<TOndrelXBExpress>();
    client->SetHost("127.0.0.1");
    client->SetPort(server_->Port());
    client->GetOptionsConnect()->SetSessionName(name);
    client->GetOptionsConnect()->SetUserName("username");
    client->GetOptionsConnect()->SetPassWord("right");
    client->Open();
    return client;
  };
  const auto sessionsOf = [this](const QString& client) {
    return Column(ConsolePane::kSessions, 0).filter(QRegularExpression("^" + QRegularExpression::escape(client) + "/"));
  };
  const auto row = [this](const QString& session) {
    const int at = static_cast<int>(Column(ConsolePane::kSessions, 0).indexOf(session));
    const ConsoleTableModel* model = pane->Model(ConsolePane::kSessions);
    return at < 0 ? std::vector<ConsoleCell>(static_cast<std::size_t>(model->columnCount())) : model->Row(at);
  };
  pane->SetIntervalSeconds(0);
  form.resize(1400, 1000);
  form.show();
  auto* tabs = pane->findChild<QTabWidget*>("ConsoleTabs");
  tabs->setCurrentWidget(pane->View(ConsolePane::kSessions));
  Action("ActionConnect")->trigger();
  ASSERT_TRUE(errors.empty()) << errors.front();
  Settle();
  ASSERT_EQ(sessionsOf("joe").size(), 3) << "two seeded and the window's own";
  ASSERT_TRUE(sessionsOf("joe").contains("joe/-2") && sessionsOf("joe").contains("joe/-3"));
  ASSERT_EQ(sessionsOf("jack").size(), 1);
  const QString oldJack = sessionsOf("jack").front();
  ASSERT_TRUE(pane->Select(ConsolePane::kSessions, "monitor/1"));
  Settle();

  // joe loses two of his three sessions; jack logs in anew and his old session is killed, so
  // his count stays: only the rows on screen, whose session is not there, tell.
  const auto tester = login("tester");
  form.QueryValue(tester, "client/joe/-2/?killSession");
  form.QueryValue(tester, "client/joe/-3/?killSession");
  const auto jack = login("jack");
  form.QueryValue(tester, "client/" + oldJack.toStdString() + "/?killSession");
  sent.clear();
  pane->RefreshNow();
  Settle();
  ASSERT_TRUE(pane->LastError().isEmpty()) << pane->LastError().toStdString();
  EXPECT_EQ(sessionsOf("joe").size(), 1) << sessionsOf("joe").join(',').toStdString();
  EXPECT_FALSE(sessionsOf("joe").contains("joe/-2"));
  ASSERT_EQ(sessionsOf("jack").size(), 1);
  const QString newJack = sessionsOf("jack").front();
  EXPECT_NE(newJack, oldJack);
  EXPECT_EQ(row(newJack)[1].raw, "ALIVE");  // the new row's values are asked like any other's
  EXPECT_EQ(row(newJack)[7].raw, "0");
  EXPECT_EQ(listsSent("joe"), 1) << "one list for two rows gone";
  EXPECT_EQ(listsSent("jack"), 1);
  // The rows that stay keep their own values and the selection.
  EXPECT_EQ(pane->SelectedKey(ConsolePane::kSessions), "monitor/1");
  EXPECT_EQ(row("monitor/1")[8].raw, "1204");
  EXPECT_EQ(row("monitor/1")[12].raw, "388");
  ASSERT_EQ(sessionsOf("orders-service").size(), 1);
  EXPECT_EQ(row(sessionsOf("orders-service").front())[7].raw, "5120");
  EXPECT_EQ(row(sessionsOf("orders-service").front())[11].raw, "14");

  // A new session of a known client: its count in the Clients table tells.
  const auto monitor = login("monitor");
  tabs->setCurrentWidget(pane->View(ConsolePane::kClients));
  sent.clear();
  pane->RefreshNow();
  Settle();
  ASSERT_EQ(sessionsOf("monitor").size(), 2);
  EXPECT_EQ(allListsSent(), 1) << "the other counts agree with the table";
  EXPECT_EQ(listsSent("monitor"), 1);
  EXPECT_EQ(pane->SelectedKey(ConsolePane::kSessions), "monitor/1");
  const QString newMonitor = sessionsOf("monitor").front() == "monitor/1" ? sessionsOf("monitor").back() : sessionsOf("monitor").front();
  EXPECT_EQ(row(newMonitor)[1].raw, "ALIVE");
  EXPECT_EQ(row("monitor/1")[8].raw, "1204");

  // Nothing changed: a refresh of the Sessions tab reads no list.
  tabs->setCurrentWidget(pane->View(ConsolePane::kSessions));
  sent.clear();
  pane->RefreshNow();
  Settle();
  EXPECT_EQ(allListsSent(), 0);
  EXPECT_GT(std::count_if(sent.begin(), sent.end(), [](const std::string& o) { return o.ends_with("/?numGet"); }), 0);
  for (const auto& client : {tester, jack, monitor}) client->Close();
  EXPECT_TRUE(errors.empty()) << errors.front();
}

// What a key press does first: the window's shortcuts, as a real key press tries them.
bool qtShortcut(QWidget* target, int key, Qt::KeyboardModifiers modifiers) {
  return qt_sendShortcutOverrideEvent(target, 0, key, modifiers);
}

}  // namespace
}  // namespace ondrelxb::test
