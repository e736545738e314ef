// The window's handlers against a scripted server (no network), including handlers
// run inside a waiting request, as the user can do while the window waits.
#include <QCoreApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>

#include <algorithm>
#include <cstdlib>

#include "FakeAccess.h"
#include "FormFixture.h"
#include "log/ZvLogFactory.h"

namespace ondrelxb::test {
namespace {

// Drives the window's actions and tree clicks against a scripted server state, then compares the
// tree, the grids, the error texts and the recorded requests. The constructor gives each client
// component of the window an access that shares one server state, so successive logins write one
// record and a test can change answers between them. Nodes exist only after a load, so tests
// connect before they click and may clear the record to isolate later requests. The duringGet and
// duringConnect hooks run a window action inside a pending request, to check how the interrupted
// handler goes on.
class WindowLogic : public FormFixture {
 protected:
  WindowLogic() {
    server->LoadDemo();
    form.ClientCreated = [this](TOndrelXBExpress& client) {
      ++components;
      // The lambda holds its own reference to the state because form is a member of the base: it
      // is destroyed after this class's server member, and its accesses may still need a state to
      // record in.
      client.SetAccessFactory([state = server] { return std::make_shared<FakeAccess>(state); });
    };
    form.SetServerPort(7611);
    answer = "127.0.0.1";
  }

  void Trigger(const char* action) { Action(action)->trigger(); }
  // Calls the click handler directly, so its requests are over when Click returns; a mouse click
  // reaches the handler only through the event loop.
  void Click(QTreeWidgetItem* node) {
    Tree()->setCurrentItem(node);
    form.RunGuarded([this] { form.TrvMainClick(); });
  }
  // Null before a load and after a disconnect. Group does not test for it, so callers need a tree
  // with a server node.
  QTreeWidgetItem* ServerNode() { return Root()->childCount() ? Root()->child(0) : nullptr; }
  QTreeWidgetItem* Group(int index) { return ServerNode()->child(index); }
  QTreeWidgetItem* Joe() { return Group(0)->child(0); }
  int Image(const QTreeWidgetItem* node) { return node->data(0, TMainForm::kImageIndexRole).toInt(); }

  // Expected rows as caption=value. The demo answer to a query is its caption followed by "
  // value", except for the four rows set below, which are addressed by their position in
  // kNodeQueries: a change in that table's order must be followed here.
  std::vector<std::string> LoadedNodeRows() {
    std::vector<std::string> rows;
    for (const TAdminQuery& q : kNodeQueries) rows.push_back(std::string(q.caption) + "=" + q.caption.data() + " value");
    rows[11] = "Clients= ";
    rows[13] = "Client List=joe,jack";
    rows[15] = "Topic List=t1";
    rows[16] = "Subscription List= ";
    return rows;
  }
  // The ASSERT guards the node access below it, but leaves only this helper: a failing test goes
  // on after the call.
  void ExpectLoaded() {
    ASSERT_EQ(Root()->childCount(), 1);
    EXPECT_EQ(Texts(ServerNode()), (std::vector<std::string>{"Clients", "Topics", "Subscriptions"}));
    EXPECT_EQ(Texts(Group(0)), (std::vector<std::string>{"joe", "jack"}));
    EXPECT_EQ(Texts(Group(1)), (std::vector<std::string>{"t1"}));
    EXPECT_EQ(Group(2)->childCount(), 0);
    EXPECT_EQ(Rows("SgrNode"), LoadedNodeRows());
    EXPECT_TRUE(Checked());
  }
  void ExpectCleared() {
    EXPECT_EQ(Root()->childCount(), 0);
    EXPECT_EQ(Rows("SgrNode"), std::vector<std::string>{"="});
  }

  std::shared_ptr<FakeServerState> server = std::make_shared<FakeServerState>();
  int components = 0;
};

TEST_F(WindowLogic, ServerLoadBuildsTreeAndNodeGrid) {
  form.show();
  Trigger("ActionConnect");
  EXPECT_TRUE(errors.empty()) << errors.front();
  // One connect and 17 node queries; the highest row LoadedNodeRows overwrites is 16, the last.
  ASSERT_EQ(server->requests.size(), 18u);
  EXPECT_EQ(server->requests[0], "connect 127.0.0.1:7611 joe username/secret");
  std::vector<std::string> expected;
  for (const TAdminQuery& q : kNodeQueries) expected.push_back(AdminOid(q.query));
  EXPECT_EQ(server->Gets(), expected);
  ExpectLoaded();

  EXPECT_EQ(ServerNode()->text(0), "127.0.0.1");
  EXPECT_EQ(Image(ServerNode()), 63);
  EXPECT_EQ(Image(Group(0)), 43);
  EXPECT_EQ(Image(Group(1)), 35);
  EXPECT_EQ(Image(Group(2)), 32);
  EXPECT_EQ(Image(Joe()), 37);
  EXPECT_EQ(Image(Group(1)->child(0)), 12);
  EXPECT_EQ(Tree()->currentItem(), ServerNode());
  EXPECT_TRUE(ServerNode()->isExpanded());
  EXPECT_TRUE(Group(0)->isExpanded());
  EXPECT_TRUE(Grid("SgrNode")->isVisible());
  EXPECT_EQ(Pages()->currentWidget()->objectName(), "TabSheet1");
}

// Blank and comma both separate items, and quotes keep a blank inside one. The client text gives a
// b, c, c and, after its last comma, an empty item; equal names stay separate nodes.
TEST_F(WindowLogic, ListItemsBecomeNodesInOrderWithEmptyAndDuplicateItems) {
  server->Set("?clientList", "\"a b\" c,c,");
  server->Set("?subscriptionList", "__subId:1 __subId:2");
  Trigger("ActionConnect");
  EXPECT_EQ(Texts(Group(0)), (std::vector<std::string>{"a b", "c", "c", ""}));
  EXPECT_EQ(Texts(Group(2)), (std::vector<std::string>{"__subId:1", "__subId:2"}));
  EXPECT_EQ(Image(Group(2)->child(1)), 12);
}

TEST_F(WindowLogic, ClientSessionAndTopicClicks) {
  Trigger("ActionConnect");
  server->requests.clear();

  Click(Joe());
  EXPECT_EQ(server->Gets(), std::vector<std::string>{"__cmd:client/joe/?sessionList"});
  ASSERT_EQ(Joe()->childCount(), 1);
  QTreeWidgetItem* sessions = Joe()->child(0);
  EXPECT_EQ(sessions->text(0), "Sessions");
  EXPECT_EQ(Image(sessions), 11);
  EXPECT_EQ(Texts(sessions), (std::vector<std::string>{"joe/1", "joe/2"}));
  EXPECT_EQ(Image(sessions->child(0)), 12);
  EXPECT_TRUE(sessions->isExpanded());
  Click(Joe());
  EXPECT_EQ(server->Gets().size(), 1u) << "a second click on a client sends nothing";

  server->requests.clear();
  Click(sessions->child(0));
  EXPECT_EQ(server->Gets(),
            (std::vector<std::string>{"__cmd:client/joe/1/?numPublish", "__cmd:client/joe/1/?numGet",
                                      "__cmd:client/joe/1/?numSubscribe", "__cmd:client/joe/1/?numUnSubscribe",
                                      "__cmd:client/joe/1/?numErase", "__cmd:client/joe/1/?numUpdate"}));
  EXPECT_EQ(Pages()->currentWidget()->objectName(), "TbsSession");
  EXPECT_EQ(Rows("SgrSession"),
            (std::vector<std::string>{"Num Publish=joe/1 Num Publish", "Num Get=joe/1 Num Get",
                                      "Num Subscribe=joe/1 Num Subscribe", "Num UnSubscribe=joe/1 Num UnSubscribe",
                                      "Num UnErase=joe/1 Num UnErase", "Num Update=joe/1 Num Update"}));
  Click(sessions->child(1));
  EXPECT_EQ(Rows("SgrSession"),
            (std::vector<std::string>{"Num Publish=joe/2 Num Publish", "Num Get=joe/2 Num Get",
                                      "Num Subscribe=joe/2 Num Subscribe", "Num UnSubscribe=joe/2 Num UnSubscribe",
                                      "Num UnErase=joe/2 Num UnErase", "Num Update=joe/2 Num Update"}));

  server->requests.clear();
  Click(Group(1)->child(0));
  EXPECT_EQ(server->Gets(), std::vector<std::string>{"__cmd:topic/t1/?toXml"});
  EXPECT_EQ(Rows("SgrTopic"), std::vector<std::string>{"Topic=<topic oid='t1'/>"});
  EXPECT_EQ(Pages()->currentWidget()->objectName(), "TbsTopic");

  // Only client, session and topic nodes query anything.
  server->Set("?subscriptionList", "s1");
  server->requests.clear();
  // sessions still points to a live node here, as the clicks in between neither reload nor clear
  // the tree.
  for (QTreeWidgetItem* node : {Root(), ServerNode(), Group(0), Group(1), Group(2), sessions}) Click(node);
  Tree()->clearSelection();
  form.RunGuarded([this] { form.TrvMainClick(); });
  EXPECT_TRUE(server->requests.empty());
  EXPECT_TRUE(errors.empty());
}

TEST_F(WindowLogic, ATopicDumpThatStartsWithALineBreakShowsFromItsFirstTag) {
  // A real server's dump begins with a line break; a one-line cell would show only that.
  server->Set("topic/t1/?toXml", "\n <topic oid='t1'>\n  <state>ALIVE</state>\n </topic>\n");
  Trigger("ActionConnect");
  Click(Group(1)->child(0));
  QTableWidgetItem* cell = Grid("SgrTopic")->item(0, 1);
  ASSERT_NE(cell, nullptr);
  EXPECT_TRUE(cell->text().startsWith(" <topic oid='t1'>")) << cell->text().toStdString();
  EXPECT_TRUE(cell->toolTip().contains("<state>ALIVE</state>"));  // the whole dump, on hover
  // Only line breaks go: a value of blanks, or one that is a line break only, shows as it came.
  server->Set("topic/t1/?toXml", "\n");
  Click(Group(1)->child(0));
  EXPECT_EQ(Rows("SgrTopic"), std::vector<std::string>{"Topic=\n"});
}

TEST_F(WindowLogic, MouseClickInTheTreeRunsTheClickHandler) {
  // visualItemRect needs a laid-out tree, and the item must be scrolled into the viewport for the
  // click to land on it.
  form.show();
  Trigger("ActionConnect");
  QTreeWidgetItem* joe = Joe();
  Tree()->scrollToItem(joe);
  const QPoint at = Tree()->visualItemRect(joe).center();
  QWidget* viewport = Tree()->viewport();
  for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
    QMouseEvent event(type, at, viewport->mapToGlobal(at), Qt::LeftButton,
                      type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &event);
  }
  EXPECT_EQ(Tree()->currentItem(), joe);
  QCoreApplication::processEvents();  // the handler runs after the tree has taken the click
  EXPECT_EQ(Texts(joe), std::vector<std::string>{"Sessions"});
  EXPECT_EQ(Texts(joe->child(0)), (std::vector<std::string>{"joe/1", "joe/2"}));
}

// No label turns into an editor, so Del always acts on the topic or session it names.
TEST_F(WindowLogic, TreeLabelsAreNotEditable) {
  Trigger("ActionConnect");
  form.show();
  QTreeWidgetItem* topic = Group(1)->child(0);
  Tree()->setCurrentItem(topic);
  Tree()->editItem(topic);
  QKeyEvent f2(QEvent::KeyPress, Qt::Key_F2, Qt::NoModifier);
  QCoreApplication::sendEvent(Tree(), &f2);
  QCoreApplication::processEvents();
  EXPECT_EQ(Tree()->findChild<QLineEdit*>(), nullptr);
  for (QTreeWidgetItem* node : {Root(), ServerNode(), Group(1), topic}) EXPECT_FALSE(node->flags() & Qt::ItemIsEditable);
  confirm = false;
  Trigger("ActionDelete");
  EXPECT_TRUE(errors.empty()) << errors.front();
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0].rfind("Erase the topic \"t1\" on ", 0), 0u) << questions[0];
}

// Names edited in place stay what the user sees; the queries keep the names the server gave.
TEST_F(WindowLogic, RenamedNodesQueryWhatTheServerNamedThem) {
  Trigger("ActionConnect");
  Group(0)->child(1)->setText(0, "joe");  // jack, renamed to his neighbour
  Group(1)->child(0)->setText(0, "t9");
  Click(Joe());
  QTreeWidgetItem* sessions = Joe()->child(0);
  sessions->setText(0, "Sitzungen");
  sessions->child(0)->setText(0, "jack/7");
  server->requests.clear();
  Click(sessions->child(0));
  Click(Group(1)->child(0));
  Click(Group(0)->child(1));
  EXPECT_TRUE(errors.empty()) << errors.front();
  const std::vector<std::string> gets = server->Gets();
  // Six session queries at 0 to 5, then one topic query and one session list query.
  ASSERT_EQ(gets.size(), 8u);
  EXPECT_EQ(gets[0], "__cmd:client/joe/1/?numPublish");
  EXPECT_EQ(gets[5], "__cmd:client/joe/1/?numUpdate");
  EXPECT_EQ(gets[6], "__cmd:topic/t1/?toXml");
  EXPECT_EQ(gets[7], "__cmd:" + SessionListQuery("jack"));
  EXPECT_EQ(Rows("SgrSession").front(), "Num Publish=joe/1 Num Publish");
  EXPECT_EQ(Group(0)->child(1)->text(0), "joe") << "the edited text stays shown";
}

TEST_F(WindowLogic, FailingQueryStopsTheLoadWhereItIs) {
  // With no value for this query its get fails, and the ten values before it are already in the
  // grid. Row 10 stays empty and the client group gets no nodes.
  server->values.erase(AdminOid("?port"));
  Trigger("ActionConnect");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("\"__cmd:?port\""), std::string::npos) << errors[0];
  EXPECT_TRUE(Checked());
  // form is not shown in this test, so isVisible would be false in any case; isVisibleTo asks
  // whether the grid would appear with the window.
  EXPECT_FALSE(Grid("SgrNode")->isVisibleTo(&form));
  EXPECT_EQ(Grid("SgrNode")->rowCount(), 11);  // ten rows and the trailing empty one
  EXPECT_EQ(Grid("SgrNode")->item(10, 0), nullptr);
  EXPECT_EQ(Group(0)->childCount(), 0);
  // The node values are asked together, so the failing one is among them, not the last.
  const std::vector<std::string> gets = server->Gets();
  EXPECT_NE(std::find(gets.begin(), gets.end(), "__cmd:?port"), gets.end());

  server->errors[AdminOid("?uptime")] = "Error: (5) internal";
  // The port answers again, so the second load meets only the server's own error, whose text must
  // reach the user unchanged.
  server->values[AdminOid("?port")] = "7607";
  Trigger("ActionConnect");
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[1], "Error: (5) internal");
}

TEST_F(WindowLogic, DisconnectClearsTreeAndNodeGridOnly) {
  Trigger("ActionConnect");
  Click(Joe());
  Click(Joe()->child(0)->child(0));
  Click(Group(1)->child(0));
  const auto sessionRows = Rows("SgrSession");
  Trigger("ActionDisconnect");
  EXPECT_FALSE(Checked());
  ExpectCleared();
  EXPECT_EQ(Rows("SgrSession"), sessionRows);
  EXPECT_EQ(Rows("SgrTopic"), std::vector<std::string>{"Topic=<topic oid='t1'/>"});
  EXPECT_EQ(server->requests.back(), "disconnect");
  ASSERT_NE(form.GetClient(), nullptr);
  EXPECT_FALSE(form.GetClient()->GetActive());
  EXPECT_TRUE(errors.empty());
}

TEST_F(WindowLogic, ConnectWhileConnectedLogsOutAndLoadsAnew) {
  Trigger("ActionConnect");
  const auto first = form.GetClient();
  server->requests.clear();
  Trigger("ActionConnect");
  EXPECT_EQ(server->requests.front(), "disconnect");
  EXPECT_EQ(server->requests[1].rfind("connect ", 0), 0u);
  EXPECT_FALSE(first->GetActive());
  EXPECT_NE(form.GetClient(), first);
  ExpectLoaded();
  EXPECT_EQ(components, 2);
}

// Takes three attempts. The refused login leaves the component switched on but not connected, and
// the action checked. The second connect first closes that component, gets its error and ends
// unchecked without logging in. The third finds nothing left to close and loads.
TEST_F(WindowLogic, RefusedLoginThenNotConnectedThenLogin) {
  server->refuseLogin = "Error: (13) Access denied";
  Trigger("ActionConnect");
  EXPECT_EQ(errors, std::vector<std::string>{"Error: (13) Access denied"});
  EXPECT_TRUE(Checked());
  EXPECT_EQ(Root()->childCount(), 0);

  server->refuseLogin.clear();
  Trigger("ActionConnect");
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[1], "Not connected!");
  EXPECT_FALSE(Checked());
  EXPECT_EQ(Root()->childCount(), 0);

  Trigger("ActionConnect");
  EXPECT_EQ(errors.size(), 2u);
  ExpectLoaded();
  EXPECT_EQ(server->logins, 1);
}

TEST_F(WindowLogic, FirstConnectRegistersAndCancelKeepsTheProposal) {
  // No answer stands for a cancelled dialog; the address it proposed is then used for the login.
  answer = std::nullopt;
  proposal = "127.0.0.9";
  Trigger("ActionConnect");
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(server->requests.front(), "connect 127.0.0.9:7611 joe username/secret");
  Trigger("ActionConnect");
  EXPECT_EQ(dialogs.size(), 1u) << "registered once";
}

// An empty address counts as none registered. The first connect fails at the login, the second
// only closes that component with an error, and the third asks again and gets a usable address.
TEST_F(WindowLogic, EmptyRegisteredAddressFailsTheLoginAndAsksAgain) {
  answer = "";
  Trigger("ActionConnect");
  EXPECT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(server->requests.front(), "connect :7611 joe username/secret");
  EXPECT_EQ(errors.size(), 1u);
  Trigger("ActionConnect");  // "Not connected!" from the failed login's Close
  answer = "127.0.0.1";
  Trigger("ActionConnect");
  EXPECT_EQ(dialogs.size(), 2u);
  ExpectLoaded();
}

TEST_F(WindowLogic, PasswordComesFromTheEnvironmentAndIsNeverLogged) {
  std::vector<std::string> lines;
  ILoggingPtr logger = TLogFactory::GetLogger();
  const TLogLevel level = logger->GetLevel();
  // At trace level even the most detailed lines reach the callback, so the search below covers
  // them too. The level found before is put back at the end.
  logger->SetLevel(llTrace);
  logger->SetOnLog([&lines](const std::string& line, TLogLevel) { lines.push_back(line); });
  ::setenv("XB_PASSWORD", "pw-from-env", 1);
  {
    TMainForm window;
    window.ConnectionQuery = [](const TConnectRequest& request) {
      TConnectSettings settings = request.settings;
      settings.host = "127.0.0.1";
      return std::optional<TConnectSettings>(settings);
    };
    window.ShowError = [this](const std::string& message) { errors.push_back(message); };
    window.ClientCreated = form.ClientCreated;
    window.SetServerPort(7611);
    window.findChild<QAction*>("ActionConnect")->trigger();
    window.findChild<QAction*>("ActionDisconnect")->trigger();
  }
  ::unsetenv("XB_PASSWORD");
  // The callback writes to the local lines, so it must be removed before the test returns.
  logger->SetOnLog(nullptr);
  logger->SetLevel(level);
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(server->requests.front(), "connect 127.0.0.1:7611 joe username/pw-from-env");
  // Without a captured line the loop below would pass without testing anything.
  EXPECT_FALSE(lines.empty());
  for (const std::string& line : lines) EXPECT_EQ(line.find("pw-from-env"), std::string::npos) << line;
}

// Handlers that run inside a waiting request.

TEST_F(WindowLogic, DisconnectInsideTheLoadLeavesTheDisconnectedState) {
  // When the nested disconnect returns, the outer load still has queries to send and nodes to
  // fill. It must notice that its login is over and stop without an error.
  server->duringGet[AdminOid("?uptime")] = [this] { Trigger("ActionDisconnect"); };
  Trigger("ActionConnect");
  EXPECT_TRUE(errors.empty()) << errors.front();
  EXPECT_FALSE(Checked());
  ExpectCleared();
  EXPECT_FALSE(form.GetClient()->GetActive());
  EXPECT_FALSE(form.GetClient()->GetConnected());
  EXPECT_EQ(server->Gets().back(), "__cmd:?uptime") << "the load went no further";
}

TEST_F(WindowLogic, ConnectInsideTheLoadLeavesTheConnectedState) {
  // The nested load asks for the same list, so the hook may run only once; otherwise connects
  // would nest without end and components would pass 2. The outer load must then leave the new
  // tree alone: ExpectLoaded fails on a second server node.
  server->duringGet[AdminOid("?clientList")] = [this] { Trigger("ActionConnect"); };
  Trigger("ActionConnect");
  EXPECT_TRUE(errors.empty()) << errors.front();
  ExpectLoaded();
  EXPECT_EQ(components, 2);
  EXPECT_TRUE(form.GetClient()->GetConnected());
}

TEST_F(WindowLogic, ClickInsideTheLoadAndConnectInsideAClick) {
  // A click while the load waits for its answers (the groups are still empty): the load goes on.
  server->duringGet[AdminOid("?topicList")] = [this] { Click(Group(0)); };
  Trigger("ActionConnect");
  EXPECT_TRUE(errors.empty()) << errors.front();
  ExpectLoaded();
  Click(Joe());
  EXPECT_EQ(Texts(Joe()->child(0)), (std::vector<std::string>{"joe/1", "joe/2"}));

  // A Connect while a session list is awaited: the old nodes are gone, the click ends.
  server->duringGet[AdminOid(SessionListQuery("jack"))] = [this] {
    Trigger("ActionConnect");
  };
  Click(Group(0)->child(1));
  EXPECT_TRUE(errors.empty()) << errors.front();
  ExpectLoaded();
  // jack is a node of the new tree; the interrupted click must not hang its session list below it.
  EXPECT_EQ(Group(0)->child(1)->childCount(), 0);
}

TEST_F(WindowLogic, SecondSessionClickInsideTheFirstLeavesOnlyItsValues) {
  Trigger("ActionConnect");
  Click(Joe());
  QTreeWidgetItem* sessions = Joe()->child(0);
  // Fires at the third of six queries. The nested click fills the grid for joe/2, and the outer
  // one must not write its own values over that when it goes on.
  server->duringGet[AdminOid("client/joe/1/?numSubscribe")] = [this, sessions] { Click(sessions->child(1)); };
  Click(sessions->child(0));
  EXPECT_TRUE(errors.empty()) << errors.front();
  EXPECT_EQ(Rows("SgrSession"),
            (std::vector<std::string>{"Num Publish=joe/2 Num Publish", "Num Get=joe/2 Num Get",
                                      "Num Subscribe=joe/2 Num Subscribe", "Num UnSubscribe=joe/2 Num UnSubscribe",
                                      "Num UnErase=joe/2 Num UnErase", "Num Update=joe/2 Num Update"}));
}

TEST_F(WindowLogic, DisconnectDuringTheLoginLogsThatSessionOut) {
  answer = "127.0.0.1";
  // The login is still pending, so the nested disconnect has no session to end and raises its
  // error. When the server then accepts, the window must log that session out itself; otherwise it
  // would stay open at the server although the action is unchecked.
  server->duringConnect = [this] { Trigger("ActionDisconnect"); };
  Trigger("ActionConnect");
  // The nested Disconnect met a component not yet connected.
  EXPECT_EQ(errors, std::vector<std::string>{"Not connected!"});
  EXPECT_FALSE(Checked());
  ExpectCleared();
  EXPECT_FALSE(form.GetClient()->GetConnected());
  EXPECT_EQ(server->requests.back(), "disconnect");
}

}  // namespace
}  // namespace ondrelxb::test
