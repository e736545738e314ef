// Several servers side by side, their state in the status bar, and the actions that
// change a server, against xbsim over loopback.
#include <QProgressBar>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "FakeAccess.h"
#include "FormFixture.h"
#include "admin/AdminView.h"
#include "client/zvOndrelXBExpress.h"
#include "support/ChildProcess.h"
#include "support/PumpUntil.h"
#include "support/TestCerts.h"

namespace ondrelxb::test {
namespace {

using ondrelxb::testing::XbsimServer;

// Drives the window against real xbsim processes on loopback. Servers are registered through the
// address dialog and then used through the tree, just as a user would do it.
class Servers : public FormFixture {
 protected:
  // Has to match the password that Start gives the server, or every login is refused.
  Servers() { form.PassWord = [] { return std::string("right"); }; }

  // Puts the host option before the caller's arguments. The caller owns the returned server and
  // keeps it for as long as it should run; resetting the pointer takes the server away.
  std::unique_ptr<XbsimServer> Start(std::vector<std::string> args = {"--demo"}) {
    args.insert(args.begin(), {"--host", "127.0.0.1"});
    auto server = std::make_unique<XbsimServer>(std::move(args), "right");
    EXPECT_GT(server->Port(), 0);
    return server;
  }
  // Register typed as "host:port", then Connect.
  void ConnectTo(int port) {
    // The port is part of the typed address, so several servers on the same host can be registered
    // one after the other.
    answer = "127.0.0.1:" + std::to_string(port);
    Action("ActionRegister")->trigger();
    Action("ActionConnect")->trigger();
  }
  // Only moves the selection. The request to the server belongs to TrvMainClick, which Click calls
  // as well.
  void Select(QTreeWidgetItem* node) { Tree()->setCurrentItem(node); }
  void Click(QTreeWidgetItem* node) {
    Select(node);
    form.RunGuarded([this] { form.TrvMainClick(); });
  }
  // Looks at direct children only and returns null when none matches, so a test asserts the result
  // before using it.
  QTreeWidgetItem* Child(QTreeWidgetItem* parent, const char* text) {
    for (int i = 0; i < parent->childCount(); ++i)
      if (parent->child(i)->text(0) == QString::fromUtf8(text)) return parent->child(i);
    return nullptr;
  }
  std::string Status() { return form.StatusBarText().toStdString(); }
  std::string NodeValue(const char* caption) {
    QTableWidget* grid = Grid("SgrNode");
    for (int r = 0; r < grid->rowCount(); ++r)
      if (grid->item(r, 0) && grid->item(r, 0)->text() == QString::fromUtf8(caption))
        return grid->item(r, 1)->text().toStdString();
    // A text instead of an error, so that a failed comparison names the missing row.
    return "(no row " + std::string(caption) + ")";
  }
  std::vector<std::string> TopicList(const TMainForm::TClient& client) {
    // Asks the server itself, so a test can tell a real change from one made only in the tree.
    return SplitAdminList(form.QueryValue(client, "?topicList"));
  }
  static bool Has(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
  }
};

TEST_F(Servers, EachAddressGetsItsNodeAndDisconnectActsOnTheSelectedOne) {
  const auto a = Start({"--demo"});
  const auto b = Start({"--clients", "2"});
  ConnectTo(a->Port());
  ConnectTo(b->Port());
  ASSERT_TRUE(errors.empty()) << errors.front();
  ASSERT_EQ(Root()->childCount(), 2);
  const std::string labelA = "127.0.0.1:" + std::to_string(a->Port());
  const std::string labelB = "127.0.0.1:" + std::to_string(b->Port());
  // Same host: the ports tell the two apart.
  EXPECT_EQ(Texts(Root()), (std::vector<std::string>{labelA, labelB}));
  QTreeWidgetItem* nodeA = Root()->child(0);
  QTreeWidgetItem* nodeB = Root()->child(1);
  EXPECT_EQ(NodeValue("Port"), std::to_string(b->Port()));
  // rfind with position 0 tests whether the text starts this way. The measured time that follows
  // differs from run to run and is left out.
  EXPECT_EQ(Status().rfind("Connected to " + labelB + " (round trip ", 0), 0u) << Status();

  // Selecting a server shows its node values and its state, without asking it anything.
  Select(nodeA);
  EXPECT_EQ(NodeValue("Port"), std::to_string(a->Port()));
  EXPECT_EQ(Status().rfind("Connected to " + labelA, 0), 0u) << Status();
  // A click below each server asks that server.
  QTreeWidgetItem* topicA = Child(nodeA->child(1), "orders.new");
  // The topic was looked up below the second child of the server node, which holds the topics. The
  // first child holds the clients.
  ASSERT_NE(topicA, nullptr);
  Click(topicA);
  EXPECT_NE(Rows("SgrTopic").front().find("orders.new"), std::string::npos);
  // The server was started with two clients, and more logins may be listed beside them.
  ASSERT_GE(nodeB->child(0)->childCount(), 2);
  Click(nodeB->child(0)->child(0));
  EXPECT_EQ(nodeB->child(0)->child(0)->child(0)->text(0), "Sessions");
  ASSERT_TRUE(errors.empty()) << errors.front();

  // The selection is B's topics node, not the server node itself. Disconnect has to find the
  // server that the node belongs to.
  Select(nodeB->child(1));
  Action("ActionDisconnect")->trigger();
  ASSERT_TRUE(errors.empty()) << errors.front();
  EXPECT_EQ(Texts(Root()), std::vector<std::string>{labelA});
  EXPECT_EQ(Status(), "Disconnected from " + labelB);
  const auto& servers = form.GetServers();
  // The entry of B stays in the list after its node has gone, which is why its client can still be
  // asked below.
  ASSERT_EQ(servers.size(), 2u);
  EXPECT_TRUE(servers[0]->client->GetConnected());
  EXPECT_FALSE(servers[1]->client->GetConnected());

  // Connect again to the registered address brings it back beside the other.
  Action("ActionConnect")->trigger();
  // B was registered last and is still the current address, so the Connect above needed no new
  // Register.
  ASSERT_TRUE(errors.empty()) << errors.front();
  EXPECT_EQ(Root()->childCount(), 2);
  EXPECT_TRUE(servers[0]->client->GetConnected());
}

TEST_F(Servers, ALostServerIsShownAtOnce) {
  // Not const, because the test ends this server halfway through.
  auto a = Start();
  const auto b = Start();
  ConnectTo(a->Port());
  ConnectTo(b->Port());
  ASSERT_TRUE(errors.empty()) << errors.front();
  Select(Root()->child(0));
  const std::string labelA = "127.0.0.1:" + std::to_string(a->Port());
  a.reset();  // the server goes away; nobody clicks anything
  // Runs the event loop until the status changes. The loss arrives as an event, so without the
  // loop nothing would be noticed.
  ASSERT_TRUE(ondrelxb::testing::PumpUntil([this] { return Status().rfind("Lost ", 0) == 0; })) << Status();
  // The status has to be longer than its fixed beginning, which means that some reason follows the
  // colon.
  EXPECT_GT(Status().size(), ("Lost " + labelA + ": ").size()) << "with a reason: " << Status();
  EXPECT_EQ(Status().rfind("Lost " + labelA + ": ", 0), 0u) << Status();
  EXPECT_TRUE(errors.empty()) << errors.front();
  // Servers are listed in the order they were connected, so index 0 is the one that was ended.
  EXPECT_EQ(form.GetServers()[0]->status.state, ssLost);
  EXPECT_EQ(form.GetServers()[1]->status.state, ssConnected);
  // The other server is untouched; selecting it shows its own state.
  Select(Root()->child(1));
  // The status bar follows the selected server, so the loss of the other one is not shown here.
  EXPECT_EQ(Status().rfind("Connected to ", 0), 0u) << Status();
  // The lost one can still be disconnected, and its node goes.
  Select(Root()->child(0));
  Action("ActionDisconnect")->trigger();
  EXPECT_EQ(Root()->childCount(), 1);
}

TEST_F(Servers, TheUsersDisconnectEndsTheRetries) {
  auto a = Start();
  const int port = a->Port();
  ConnectTo(port);
  ASSERT_TRUE(errors.empty()) << errors.front();
  a.reset();
  ASSERT_TRUE(ondrelxb::testing::PumpUntil([this] { return Status().find(", reconnecting (attempt 2)") != std::string::npos; }))
      << Status();
  Select(Root()->child(0));
  Action("ActionDisconnect")->trigger();
  EXPECT_EQ(Root()->childCount(), 0);
  const std::string label = "127.0.0.1:" + std::to_string(port);
  EXPECT_EQ(Status().rfind("Disconnected from " + label, 0), 0u) << Status();
  // Back on its port, it stays disconnected: no attempt is left that would log in.
  a = std::make_unique<XbsimServer>(std::vector<std::string>{"--host", "127.0.0.1", "--demo"}, "right", port);
  EXPECT_FALSE(ondrelxb::testing::PumpUntil([this] { return form.GetServers()[0]->status.state != ssDisconnected; },
                                            std::chrono::milliseconds(1500)));
  EXPECT_EQ(Root()->childCount(), 0);
  EXPECT_TRUE(errors.empty()) << errors.front();
}

TEST_F(Servers, RefusedLoginTellsWhyWithoutThePassword) {
  const auto a = Start();
  form.PassWord = [] { return std::string("wrong-pw"); };
  ConnectTo(a->Port());
  ASSERT_EQ(errors.size(), 1u);
  // The label is followed by the server's error. Its code is not compared, only that one is there.
  EXPECT_EQ(Status().rfind("Disconnected from 127.0.0.1:" + std::to_string(a->Port()) + ": Error: (", 0), 0u)
      << Status();
  EXPECT_EQ(Status().find("wrong-pw"), std::string::npos);
}

// Takes each action through a cancelled and a confirmed round, and asks the server for its topic
// list after both. A question that is shown while the request goes out anyway would be caught by
// that list.
TEST_F(Servers, PublishPeekAndEraseAskFirstAndCancelSendsNothing) {
  const auto a = Start();
  ConnectTo(a->Port());
  ASSERT_TRUE(errors.empty()) << errors.front();
  const auto client = form.GetClient();
  QTreeWidgetItem* topics = Root()->child(0)->child(1);
  QTreeWidgetItem* orders = Child(topics, "orders.new");
  ASSERT_NE(orders, nullptr);
  Select(orders);

  std::vector<std::string> offered;
  form.PublishQuery = [&offered](const std::string& oid) {
    // The content is eight bytes with a zero in the middle. The question says "8 bytes", so the
    // length is not cut off at the zero.
    offered.push_back(oid);
    return std::optional<TPublishRequest>({"browser.test", std::string("hi\0there", 8), ""});
  };
  std::vector<std::pair<std::string, std::string>> shown;
  form.ShowContent = [&shown](const std::string& oid, const std::string& content) { shown.emplace_back(oid, content); };

  // Publish still opens its own dialog, as offered shows. Only the question that follows is
  // declined.
  confirm = false;
  Action("ActionPublish")->trigger();
  Action("ActionErase")->trigger();
  EXPECT_TRUE(errors.empty()) << errors.front();
  EXPECT_EQ(offered, std::vector<std::string>{"orders.new"}) << "the selected topic is offered";
  const std::string label = "127.0.0.1:" + std::to_string(a->Port());
  EXPECT_EQ(questions, (std::vector<std::string>{
                           "Publish 8 bytes to the topic \"browser.test\" on " + label + "?",
                           "Erase the topic \"orders.new\" on " + label +
                               "? Its messages and its subscriptions are removed."}));
  EXPECT_FALSE(Has(TopicList(client), "browser.test"));
  EXPECT_TRUE(Has(TopicList(client), "orders.new"));
  // Compares the node pointer, so the same item is still in the tree and not one made anew.
  EXPECT_EQ(Child(topics, "orders.new"), orders) << "a cancelled erase keeps the node";

  confirm = true;
  Action("ActionPublish")->trigger();
  ASSERT_TRUE(errors.empty()) << errors.front();
  EXPECT_TRUE(Has(TopicList(client), "browser.test"));

  Action("ActionPeek")->trigger();  // reads only: no question
  // Two questions were declined and one was confirmed, which makes three. Peek added none.
  EXPECT_EQ(questions.size(), 3u);
  ASSERT_EQ(shown.size(), 1u);
  // Publishing another topic did not move the selection, so Peek reads the topic selected at the
  // start.
  EXPECT_EQ(shown[0].first, "orders.new");
  EXPECT_EQ(shown[0].second, "<order id='4711' qty='3'/>");

  Action("ActionDelete")->trigger();  // Del on a topic erases it, after the question
  ASSERT_TRUE(errors.empty()) << errors.front();
  ASSERT_EQ(questions.size(), 4u);
  EXPECT_EQ(questions[3].rfind("Erase the topic \"orders.new\"", 0), 0u);
  EXPECT_FALSE(Has(TopicList(client), "orders.new"));
  EXPECT_EQ(Child(topics, "orders.new"), nullptr);

  // Without a topic selected there is nothing to peek at or erase: said, and nothing sent.
  Select(Root()->child(0));
  Action("ActionPeek")->trigger();
  Action("ActionErase")->trigger();
  // One error for each action. The count of questions is unchanged, so both stopped before asking.
  EXPECT_EQ(errors.size(), 2u);
  EXPECT_EQ(questions.size(), 4u);
}

TEST_F(Servers, KillSessionLogsThatSessionOut) {
  const auto a = Start();
  ConnectTo(a->Port());
  ASSERT_TRUE(errors.empty()) << errors.front();
  QTreeWidgetItem* jack = Child(Root()->child(0)->child(0), "jack");
  ASSERT_NE(jack, nullptr);
  // The click loads the sessions below the client; the node found by name does not show them yet.
  Click(jack);
  ASSERT_EQ(jack->child(0)->childCount(), 1);
  QTreeWidgetItem* session = jack->child(0)->child(0);
  const std::string name = session->text(0).toStdString();  // jack/-N
  Select(session);
  confirm = false;
  Action("ActionKillSession")->trigger();
  // The list comes from the server, so it proves that the declined kill was not sent.
  EXPECT_EQ(SplitAdminList(form.QueryValue(form.GetClient(), SessionListQuery("jack"))).size(), 1u);
  confirm = true;
  Action("ActionKillSession")->trigger();
  ASSERT_TRUE(errors.empty()) << errors.front();
  ASSERT_EQ(infos.size(), 1u);
  // Only the end is compared, since the reply starts with the name of the server's node.
  EXPECT_TRUE(infos[0].ends_with("/client/" + name + " killed")) << infos[0];
  EXPECT_EQ(jack->child(0)->childCount(), 0);
  // jack had this one session: the server forgets him.
  EXPECT_FALSE(Has(SplitAdminList(form.QueryValue(form.GetClient(), "?clientList")), "jack"));
  EXPECT_TRUE(form.GetClient()->GetConnected()) << "the browser's own login goes on";
}

// One TLS server meets three logins: with the CA that signed it, with another CA, and without TLS.
// Only the first may succeed, which shows that both the switch and the CA file of the dialog are
// used.
TEST_F(Servers, TlsSettingsOfTheDialogReachTheLogin) {
  const ondrelxb::testing::TestCerts certs;
  const auto a = Start({"--tls-cert", certs.Server().cert, "--tls-key", certs.Server().key});
  struct Case {
    bool tls;
    std::string ca;
    bool loads;
  };
  const Case cases[] = {
      {true, certs.CaFile(), true},
      {true, certs.OtherCaFile(), false},  // a server this CA did not sign is refused
      {false, "", false},                  // plain TCP to a TLS server
  };
  for (const Case& c : cases) {
    errors.clear();
    // Set again for each row, because the answer depends on the row. The request must offer TLS
    // for the fields to be there at all.
    form.ConnectionQuery = [&](const TConnectRequest& request) {
      EXPECT_TRUE(request.offerTls);
      TConnectSettings s = request.settings;
      s.host = "127.0.0.1";
      s.port = a->Port();
      s.tls = c.tls;
      s.caFile = c.ca;
      return std::optional<TConnectSettings>(s);
    };
    Action("ActionRegister")->trigger();
    Action("ActionConnect")->trigger();
    // A refused login leaves no node behind in the tree.
    EXPECT_EQ(Root()->childCount(), c.loads ? 1 : 0) << c.ca;
    EXPECT_EQ(errors.empty(), c.loads) << c.ca << ": " << (errors.empty() ? "" : errors.front());
    if (!c.loads) {
      // Plain TCP meets a server that closes: the loss may be told before the login fails.
      EXPECT_TRUE(Status().starts_with("Disconnected from ") || Status().starts_with("Lost ")) << Status();
    }
    // After the first row this removes the connected server. Left in place, its node would still
    // be counted in the rows that follow.
    Action("ActionDisconnect")->trigger();  // after a failed login: "Not connected!"
  }
}

// With a scripted server: what is sent for a session kill, and what the window shows while it waits.
class ServerFake : public FormFixture {
 protected:
  ServerFake() {
    server->LoadDemo();
    form.ClientCreated = [this](TOndrelXBExpress& client) {
      client.SetAccessFactory([state = server] { return std::make_shared<FakeAccess>(state); });
    };
    form.SetServerPort(7611);
    // No port is typed, so the 7611 set above is used. No socket is opened for it, as the scripted
    // access answers in memory.
    answer = "127.0.0.1";
  }
  std::shared_ptr<FakeServerState> server = std::make_shared<FakeServerState>();
};

TEST_F(ServerFake, KillSessionAsksThenGetsTheKillQuery) {
  server->Set("client/joe/1/?killSession", "/node/xbsim/client/joe/1 killed");
  Action("ActionConnect")->trigger();
  // The path goes from the server to its clients and then to the first of them, which is joe in
  // the demo data.
  QTreeWidgetItem* joe = Root()->child(0)->child(0)->child(0);
  Tree()->setCurrentItem(joe);
  form.RunGuarded([this] { form.TrvMainClick(); });
  QTreeWidgetItem* sessions = joe->child(0);
  ASSERT_EQ(sessions->childCount(), 2);
  sessions->child(0)->setText(0, "joe/2");  // a rename does not change whom it kills
  Tree()->setCurrentItem(sessions->child(0));
  // Drops the requests made by the login and the click, so that the log holds nothing but the
  // kill.
  server->requests.clear();
  confirm = false;
  Action("ActionKillSession")->trigger();
  EXPECT_TRUE(server->requests.empty());
  // The hook set next runs while the first kill waits for its reply. It is removed before it runs,
  // so the nested kill gets its answer directly and the recursion ends after two requests.
  confirm = true;
  // A second Del while the first waits: both are sent, the node goes once.
  server->duringGet[AdminOid("client/joe/1/?killSession")] = [this] { Action("ActionDelete")->trigger(); };
  Action("ActionDelete")->trigger();
  EXPECT_TRUE(errors.empty()) << errors.front();
  EXPECT_EQ(server->Gets(), std::vector<std::string>(2, "__cmd:client/joe/1/?killSession"));
  // One declined question and two confirmed ones. All three name joe/1, although the node was
  // renamed to joe/2.
  EXPECT_EQ(questions, (std::vector<std::string>(
                           3, "Kill the session joe/1 on 127.0.0.1:7611? That client is logged out.")));
  EXPECT_EQ(infos, std::vector<std::string>(2, "/node/xbsim/client/joe/1 killed"));
  // One node is left, the real joe/2. If the nested and the outer kill had each removed a node,
  // the list would be empty.
  EXPECT_EQ(Texts(sessions), std::vector<std::string>{"joe/2"});
}

// While the question is open the window's events run: a refresh may take the picked node out of
// the tree and its reaper delete it.
TEST_F(ServerFake, ANodeTakenOutWhileTheQuestionIsOpenIsNotTouched) {
  server->Set("client/joe/1/?killSession", "/node/xbsim/client/joe/1 killed");
  Action("ActionConnect")->trigger();
  ASSERT_TRUE(errors.empty()) << errors.front();
  const void* client = form.GetClient().get();
  QTreeWidgetItem* clients = Root()->child(0)->child(0);
  const auto reap = [] { ondrelxb::testing::PumpUntil([] { return false; }, std::chrono::milliseconds(100)); };

  Tree()->setCurrentItem(clients->child(0));
  form.RunGuarded([this] { form.TrvMainClick(); });
  Tree()->setCurrentItem(clients->child(0)->child(0)->child(0));  // joe/1
  form.Confirm = [&](const std::string&) {
    form.UpdateList(client, lkClients, {"jack"});  // joe logged out meanwhile
    reap();
    return true;
  };
  Action("ActionKillSession")->trigger();
  EXPECT_TRUE(errors.empty()) << errors.front();
  EXPECT_EQ(infos, std::vector<std::string>{"/node/xbsim/client/joe/1 killed"});
  EXPECT_EQ(Texts(clients), std::vector<std::string>{"jack"});

}

// A server back after a loss, clicked while another server is being loaded, is brought up
// to date then: the node grid the load is filling is left to it.
TEST_F(ServerFake, AServerBroughtUpToDateDuringAnotherLoadLeavesItsGridAlone) {
  server->Set("?port", "B");
  Action("ActionConnect")->trigger();
  ASSERT_TRUE(errors.empty()) << errors.front();
  const auto b = form.GetServers().at(0);
  server->duringGet[AdminOid(kNodeQueries[0].query)] = [&] {
    b->reloadPending = true;  // as when it came back while the other was shown
    Tree()->setCurrentItem(b->node);
    EXPECT_TRUE(ondrelxb::testing::PumpUntil([&] { return !b->reloadPending; }));
    server->Set("?port", "A");
  };
  answer = "127.0.0.2";
  Action("ActionRegister")->trigger();
  Action("ActionConnect")->trigger();
  ASSERT_TRUE(errors.empty()) << errors.front();
  ASSERT_EQ(form.GetServers().size(), 2u);
  const auto a = form.GetServers().at(1);
  ASSERT_TRUE(a->loaded);
  ASSERT_EQ(a->nodeRows.size(), kNodeQueries.size());
  ASSERT_EQ(b->nodeRows.size(), kNodeQueries.size());
  // The grid shows the selected server's values, its own only.
  for (const auto& [shown, port] : {std::pair{b, "B"}, std::pair{a, "A"}, std::pair{b, "B"}}) {
    if (Tree()->currentItem() != shown->node) Tree()->setCurrentItem(shown->node);
    const std::vector<std::string> rows = Rows("SgrNode");
    EXPECT_EQ(rows.size(), kNodeQueries.size()) << port;
    EXPECT_EQ(std::count(rows.begin(), rows.end(), std::string("Port=") + port), 1) << port;
  }
}

TEST_F(ServerFake, ConnectingAndBusyAreShownWhileWaiting) {
  std::vector<std::string> seen;
  // Runs inside the login, when the request is out and no reply has come back.
  server->duringConnect = [&] {
    seen.push_back(form.StatusBarText().toStdString() + (form.Busy() ? " busy" : ""));
  };
  server->duringGet[AdminOid("?uptime")] = [&] {
    // The window is not shown in this test, so isVisible would be false throughout. isVisibleTo
    // tells whether the bar would be seen if the form were.
    seen.push_back(form.StatusBarText().toStdString() + (Find<QProgressBar>("PrgBusy")->isVisibleTo(&form) ? " busy" : ""));
  };
  Action("ActionConnect")->trigger();
  ASSERT_TRUE(errors.empty()) << errors.front();
  // One entry from the login and one from the uptime query, so both hooks did run.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], "Connecting to 127.0.0.1:7611 ... busy");
  EXPECT_EQ(seen[1].rfind("Connected to 127.0.0.1:7611", 0), 0u) << seen[1];
  // The last five characters, the length of " busy". The round trip before them varies and is not
  // compared.
  EXPECT_EQ(seen[1].substr(seen[1].size() - 5), " busy");
  EXPECT_FALSE(form.Busy());
  EXPECT_FALSE(Find<QProgressBar>("PrgBusy")->isVisibleTo(&form));
}

TEST_F(ServerFake, ShortcutsAccessibleNamesAndQuit) {
  struct Expected {
    const char* action;
    QKeySequence keys;
  };
  const Expected expected[] = {
      {"ActionQuit", QKeySequence(Qt::CTRL | Qt::Key_Q)}, {"ActionDelete", QKeySequence(Qt::Key_Delete)},
      {"ActionConnect", QKeySequence(Qt::CTRL | Qt::Key_K)}, {"ActionRegister", QKeySequence(Qt::CTRL | Qt::Key_N)},
      {"ActionPublish", QKeySequence(Qt::CTRL | Qt::Key_P)}, {"ActionPeek", QKeySequence(Qt::CTRL | Qt::Key_G)},
  };
  for (const Expected& e : expected) EXPECT_EQ(Action(e.action)->shortcut(), e.keys) << e.action;
  // One key, one action: a key bound twice fires neither.
  QList<QKeySequence> keys;
  // Goes through all actions of the window, so a new action with a key already in use fails here
  // without being added to the table above.
  for (QAction* action : form.findChildren<QAction*>()) {
    if (action->shortcut().isEmpty()) continue;
    EXPECT_FALSE(keys.contains(action->shortcut())) << action->objectName().toStdString();
    keys.append(action->shortcut());
  }
  for (const char* name : {"TrvMain", "PgcMain", "SgrNode", "SgrSession", "SgrTopic", "LblServerState", "PrgBusy"})
    EXPECT_FALSE(Find<QWidget>(name)->accessibleName().isEmpty()) << name;
  EXPECT_GE(form.width(), 753);
  EXPECT_GE(form.height(), 535);

  // The window has to be visible first, or the check after Quit would pass without Quit doing
  // anything.
  form.show();
  ASSERT_TRUE(form.isVisible());
  Action("ActionQuit")->trigger();
  EXPECT_FALSE(form.isVisible());
}

}  // namespace
}  // namespace ondrelxb::test
