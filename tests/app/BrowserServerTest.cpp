// The window against xbsim over loopback, with the real client component.
#include <chrono>
#include <string>
#include <vector>

#include "FormFixture.h"
#include "admin/AdminView.h"
#include "client/zvOndrelXBExpress.h"
#include "support/ChildProcess.h"

namespace ondrelxb::test {
namespace {

// Drives the form as a user would, against an xbsim process that each test starts for itself.
// Start() must come before Connect(), since it tells the form the port, the password source and
// the host to answer with.
class BrowserServer : public FormFixture {
 protected:
  // A second call replaces the running server. A failed ASSERT in here leaves only this function,
  // so the test body goes on after it.
  void Start(const QStringList& options) {
    std::vector<std::string> args{"--host", "127.0.0.1"};
    for (const QString& option : options) args.push_back(option.toStdString());
    server_ = std::make_unique<ondrelxb::testing::XbsimServer>(std::move(args), "right");
    ASSERT_GT(server_->Port(), 0) << "xbsim did not start";
    form.SetServerPort(server_->Port());
    // The form asks for the password through this function, so a test can change the member
    // between two connects and the next login uses the new value.
    form.PassWord = [this] { return password; };
    answer = "127.0.0.1";
  }
  void Connect() {
    // Cleared first, so that errors holds only what this attempt and the steps after it report.
    errors.clear();
    Action("ActionConnect")->trigger();
  }
  void Click(QTreeWidgetItem* node) {
    Tree()->setCurrentItem(node);
    // Calls the click handler directly after selecting the node. RunGuarded() lets a failing query
    // end up in errors, where the tests look for it.
    form.RunGuarded([this] { form.TrvMainClick(); });
  }
  QTreeWidgetItem* ServerNode() { return Root()->child(0); }
  QTreeWidgetItem* Group(int index) { return ServerNode()->child(index); }
  // Compares direct children only. Without a match it records a failure and returns null, so check
  // the result before using it.
  QTreeWidgetItem* ChildNamed(QTreeWidgetItem* parent, const char* text) {
    for (int i = 0; i < parent->childCount(); ++i)
      if (parent->child(i)->text(0) == QString::fromUtf8(text)) return parent->child(i);
    ADD_FAILURE() << "no node " << text;
    return nullptr;
  }
  // Column 1 holds the value and column 0 the caption. Rows follow kNodeQueries, so row 10 is the
  // port and rows 13, 15 and 16 are the client, topic and subscription lists.
  std::string Value(int row) { return Grid("SgrNode")->item(row, 1)->text().toStdString(); }

  std::string password = "right";
  std::unique_ptr<ondrelxb::testing::XbsimServer> server_;
};

TEST_F(BrowserServer, LoadsTheDemoAndAnswersClicks) {
  Start({"--demo"});
  Connect();
  ASSERT_TRUE(errors.empty()) << errors.front();
  EXPECT_TRUE(Checked());
  ASSERT_EQ(Root()->childCount(), 1);
  EXPECT_EQ(ServerNode()->text(0), "127.0.0.1");
  EXPECT_EQ(Texts(ServerNode()), (std::vector<std::string>{"Clients", "Topics", "Subscriptions"}));

  QTableWidget* grid = Grid("SgrNode");
  ASSERT_EQ(grid->rowCount(), 17);
  for (int row = 0; row < 17; ++row) {
    EXPECT_EQ(grid->item(row, 0)->text().toStdString(), kNodeQueries[static_cast<std::size_t>(row)].caption);
    EXPECT_FALSE(grid->item(row, 1)->text().isEmpty()) << row;
  }
  EXPECT_EQ(Value(10), std::to_string(server_->Port()));
  // The tree holds the items of the three list rows, in order.
  EXPECT_EQ(Texts(Group(0)), SplitAdminList(Value(13)));
  EXPECT_EQ(Texts(Group(1)), SplitAdminList(Value(15)));
  EXPECT_EQ(Texts(Group(2)), SplitAdminList(Value(16)));
  // Lower bounds, because the test's own login adds to what the demo holds.
  EXPECT_GE(Group(0)->childCount(), 4);
  EXPECT_GE(Group(1)->childCount(), 5);
  EXPECT_GE(Group(2)->childCount(), 1);

  QTreeWidgetItem* jack = ChildNamed(Group(0), "jack");
  ASSERT_NE(jack, nullptr);
  Click(jack);
  ASSERT_EQ(jack->childCount(), 1);
  QTreeWidgetItem* sessions = jack->child(0);
  EXPECT_EQ(sessions->text(0), "Sessions");
  ASSERT_EQ(sessions->childCount(), 1);
  EXPECT_EQ(sessions->child(0)->text(0).left(5), "jack/");
  // A second click on the same client must not add another "Sessions" node or list its session
  // twice.
  Click(jack);
  EXPECT_EQ(jack->childCount(), 1);
  EXPECT_EQ(sessions->childCount(), 1);

  // The demo's joe has two sessions of its own; this login is a third.
  QTreeWidgetItem* joe = ChildNamed(Group(0), "joe");
  ASSERT_NE(joe, nullptr);
  Click(joe);
  ASSERT_GE(joe->child(0)->childCount(), 2);
  Click(joe->child(0)->child(0));
  EXPECT_EQ(Pages()->currentWidget()->objectName(), "TbsSession");
  // joe's two demo sessions have different counters, so these rows show which session the grid
  // holds. The next click must replace them: six rows again, not twelve.
  EXPECT_EQ(Rows("SgrSession"),
            (std::vector<std::string>{"Num Publish=12", "Num Get=240", "Num Subscribe=3", "Num UnSubscribe=1",
                                      "Num UnErase=0", "Num Update=57"}));
  Click(joe->child(0)->child(1));
  EXPECT_EQ(Rows("SgrSession"),
            (std::vector<std::string>{"Num Publish=0", "Num Get=18", "Num Subscribe=1", "Num UnSubscribe=0",
                                      "Num UnErase=0", "Num Update=4"}));

  QTreeWidgetItem* topic = ChildNamed(Group(1), "orders.new");
  ASSERT_NE(topic, nullptr);
  Click(topic);
  EXPECT_EQ(Pages()->currentWidget()->objectName(), "TbsTopic");
  const std::vector<std::string> topicRows = Rows("SgrTopic");
  // The XML is shown in a single row. Only its start and the topic's name are checked, so the rest
  // of the text is free to vary.
  ASSERT_EQ(topicRows.size(), 1u);
  EXPECT_EQ(topicRows[0].rfind("Topic=<", 0), 0u) << topicRows[0];
  EXPECT_NE(topicRows[0].find("orders.new"), std::string::npos) << topicRows[0];
  EXPECT_TRUE(errors.empty()) << errors.front();

  Action("ActionDisconnect")->trigger();
  EXPECT_TRUE(errors.empty()) << errors.front();
  EXPECT_FALSE(Checked());
  EXPECT_EQ(Root()->childCount(), 0);
  // Disconnecting empties the tree and leaves the node grid with one row whose caption and value
  // are both blank, which Rows() gives as "=". The session and topic grids keep what they last
  // showed.
  EXPECT_EQ(Rows("SgrNode"), std::vector<std::string>{"="});
  EXPECT_EQ(Rows("SgrSession").size(), 6u);
  EXPECT_EQ(Rows("SgrTopic"), topicRows);
}

TEST_F(BrowserServer, EmptyListsShowASingleBlank) {
  Start({});
  Connect();
  ASSERT_TRUE(errors.empty()) << errors.front();
  ASSERT_EQ(Grid("SgrNode")->rowCount(), 17);
  // An empty list shows as one blank in its cell, yet the tree gets no child for it, as
  // SplitAdminList() returns no items for blank text.
  EXPECT_EQ(Value(16), " ");  // no subscription
  EXPECT_EQ(Group(2)->childCount(), 0);
  EXPECT_EQ(Group(1)->childCount(), 0);
}

TEST_F(BrowserServer, RefusedLoginThenNotConnectedThenLogin) {
  Start({"--demo"});
  password = "wrong";
  Connect();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].rfind("Error: (", 0), 0u) << errors[0];
  EXPECT_EQ(errors[0].find("wrong"), std::string::npos) << "the password is not shown";
  // The action stays checked after a refused login. The next trigger therefore does not log in,
  // even with the right password: it reports "Not connected!" and clears the check. Only the third
  // trigger connects.
  EXPECT_TRUE(Checked());
  EXPECT_EQ(Root()->childCount(), 0);

  password = "right";
  Connect();
  EXPECT_EQ(errors, std::vector<std::string>{"Not connected!"});
  EXPECT_FALSE(Checked());
  EXPECT_EQ(Root()->childCount(), 0);

  Connect();
  EXPECT_TRUE(errors.empty()) << errors.front();
  EXPECT_TRUE(Checked());
  EXPECT_EQ(Grid("SgrNode")->rowCount(), 17);
}

TEST_F(BrowserServer, ConnectWhileConnectedAndAfterTheServerWent) {
  Start({"--demo"});
  Connect();
  ASSERT_TRUE(errors.empty()) << errors.front();
  // Kept so that the first client can still be asked after the form has replaced it: connecting
  // again must close the old client and leave one server node, not two.
  const auto first = form.GetClient();
  Connect();
  EXPECT_TRUE(errors.empty()) << errors.front();
  EXPECT_FALSE(first->GetActive());
  EXPECT_NE(form.GetClient(), first);
  EXPECT_EQ(Root()->childCount(), 1);
  EXPECT_EQ(Grid("SgrNode")->rowCount(), 17);

  server_.reset();  // the server goes away: the next query fails, the window goes on
  Click(ChildNamed(Group(1), "orders.new"));
  EXPECT_EQ(errors.size(), 1u);
  Action("ActionDisconnect")->trigger();
  EXPECT_EQ(Root()->childCount(), 0);
  EXPECT_FALSE(Checked());
}

// Not a speed test: the view of a large server loads and the window works afterwards.
// The load times it prints show how the load grows with the server.
TEST_F(BrowserServer, LargeServerLoadsAndStaysUsable) {
  // The window is shown, so the measured load includes work on visible widgets.
  form.show();
  for (int size : {1000, 10000}) {
    Start({"--clients", QString::number(size), "--topics", QString::number(size)});
    const auto start = std::chrono::steady_clock::now();
    Connect();
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    ASSERT_TRUE(errors.empty()) << errors.front();
    // The cast matches %lld, since the type that count() returns differs between platforms.
    std::printf("load of %d clients and %d topics: %lld ms\n", size, size, static_cast<long long>(ms));
    // The client list also has this test's own login, so it may be longer than size; the topics
    // must match exactly.
    EXPECT_GE(Group(0)->childCount(), size);
    EXPECT_EQ(Group(1)->childCount(), size);
    // The last entries are used here and for the topic below, to show that the far end of a long
    // list answers clicks too.
    QTreeWidgetItem* last = Group(0)->child(Group(0)->childCount() - 1);
    Click(last);
    EXPECT_TRUE(errors.empty()) << errors.front();
    ASSERT_EQ(last->childCount(), 1);
    EXPECT_EQ(last->child(0)->childCount(), 1);
    Click(last->child(0)->child(0));
    EXPECT_EQ(Rows("SgrSession").size(), 6u);
    Click(Group(1)->child(size - 1));
    EXPECT_EQ(Rows("SgrTopic").size(), 1u);
    // Logs out before the next round replaces the server, so that the larger load also starts from
    // an empty, unconnected window.
    Action("ActionDisconnect")->trigger();
    EXPECT_TRUE(errors.empty()) << errors.front();
    EXPECT_EQ(Root()->childCount(), 0);
  }
}

}  // namespace
}  // namespace ondrelxb::test
