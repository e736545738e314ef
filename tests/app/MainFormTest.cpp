#include <QApplication>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QSplitter>
#include <QStatusBar>
#include <QToolBar>

#include "FormFixture.h"
#include "ImageList.h"

namespace ondrelxb::test {
namespace {

using MainForm = FormFixture;

TEST_F(MainForm, LayoutNamesAndCaptions) {
  EXPECT_EQ(QApplication::applicationName(), "Ondrel XB - Brenvo");
  EXPECT_EQ(form.windowTitle(), "Ondrel XB Client - Brenvo Demo Application");
  for (const char* name : {"ActionMainMenuBar1", "ActionToolBar1", "Panel1", "TrvMain", "Splitter1", "PgcMain",
                           "TabSheet1", "TbsSession", "TbsTopic", "SgrNode", "SgrSession", "SgrTopic",
                           "StatusBar1", "ImageList1", "ActionManager1"})
    EXPECT_NE(form.findChild<QObject*>(name), nullptr) << name;

  // The connection menu comes first with its four actions; Quit, the server's menu and the
  // exports follow.
  const QList<QAction*> menus = Find<QMenuBar>("ActionMainMenuBar1")->actions();
  ASSERT_EQ(menus.size(), 3);
  EXPECT_EQ(menus[0]->text(), "&Connection");
  EXPECT_EQ(menus[1]->text(), "&Server");
  EXPECT_EQ(menus[2]->text(), "E&xport");
  struct Expected {
    const char* name;
    const char* menu;
    const char* caption;
    int image;
  };
  const Expected expected[] = {{"ActionConnect", "&Connect", "Connect", 11},
                               {"ActionDisconnect", "&Disconnect", "Disconnect", 31},
                               {"ActionRegister", "&Register ...", "Register ...", 21},
                               {"ActionUnregister", "&Unregister", "Unregister", 24}};
  const QList<QAction*> items = menus[0]->menu()->actions();
  auto* toolBar = Find<QToolBar>("ActionToolBar1");
  ASSERT_EQ(items.size(), 6);
  EXPECT_TRUE(items[4]->isSeparator());
  EXPECT_EQ(items[5]->objectName(), "ActionQuit");
  ASSERT_EQ(toolBar->actions().size(), 4);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(items[i]->objectName(), expected[i].name);
    EXPECT_EQ(toolBar->actions()[i], items[i]);
    EXPECT_EQ(items[i]->text(), expected[i].menu);
    EXPECT_EQ(items[i]->iconText(), expected[i].caption);
    EXPECT_EQ(items[i]->property("imageIndex").toInt(), expected[i].image);
    EXPECT_FALSE(items[i]->icon().isNull());
    EXPECT_TRUE(items[i]->isEnabled());
  }
  EXPECT_EQ(toolBar->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
  EXPECT_TRUE(Action("ActionConnect")->isCheckable());
  EXPECT_FALSE(Checked());

  ASSERT_EQ(Pages()->count(), 3);
  EXPECT_EQ(Pages()->tabText(0), "Node");
  EXPECT_EQ(Pages()->tabText(1), "Session");
  EXPECT_EQ(Pages()->tabText(2), "Topic");
  EXPECT_EQ(Pages()->currentWidget()->objectName(), "TabSheet1");
  for (const char* name : {"SgrNode", "SgrSession", "SgrTopic"}) {
    QTableWidget* grid = Grid(name);
    EXPECT_EQ(grid->columnCount(), 2);
    EXPECT_EQ(grid->rowCount(), 1);  // the empty data row under the header
    EXPECT_EQ(grid->columnWidth(0), 141);
    EXPECT_EQ(grid->columnWidth(1), 373);
    EXPECT_EQ(grid->editTriggers(), QAbstractItemView::NoEditTriggers);
  }

  ASSERT_EQ(Tree()->topLevelItemCount(), 1);
  EXPECT_EQ(Root()->text(0), "Connections");
  EXPECT_EQ(Root()->data(0, TMainForm::kImageIndexRole).toInt(), 39);
  EXPECT_EQ(Root()->childCount(), 0);
  EXPECT_FALSE(Tree()->rootIsDecorated());
  EXPECT_EQ(Tree()->indentation(), 27);
  EXPECT_EQ(Find<QSplitter>("Splitter1")->widget(0)->objectName(), "Panel1");
}

// Draws each listed picture at 24 by 24 pixels and counts those that are not fully transparent. An
// icon can exist and still paint nothing, so a null check alone would not do.
TEST_F(MainForm, EveryPictureIsDrawn) {
  TImageList images;
  for (int index : {11, 12, 21, 24, 31, 32, 35, 37, 39, 43, 63}) {
    const QIcon icon = images.Icon(index);
    ASSERT_FALSE(icon.isNull()) << index;
    const QImage image = icon.pixmap(24, 24).toImage();
    ASSERT_EQ(image.size(), QSize(24, 24)) << index;
    int painted = 0;
    for (int y = 0; y < 24; ++y)
      for (int x = 0; x < 24; ++x) painted += qAlpha(image.pixel(x, y)) > 0;
    // 24 * 24 / 6 is 96, so more than 96 of the 576 pixels have to be painted.
    EXPECT_GT(painted, 24 * 24 / 6) << index;
  }
  // An index without a picture gives a null icon.
  EXPECT_TRUE(images.Icon(0).isNull());
}

TEST_F(MainForm, RegisterTakesTheDialogsTextOrTheProposalOnCancel) {
  proposal = "192.0.2.7";
  answer = "10.0.0.1";
  Action("ActionRegister")->trigger();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].title, "Register xmlBlaster Connection");
  EXPECT_EQ(dialogs[0].prompt, "IP Address");
  EXPECT_EQ(dialogs[0].text, "192.0.2.7");
  EXPECT_EQ(form.GetServerAddress(), "10.0.0.1");

  answer = std::nullopt;
  Action("ActionRegister")->trigger();
  EXPECT_EQ(form.GetServerAddress(), "192.0.2.7");

  // An empty text that was confirmed is taken as it is. The proposal does not replace it, and no
  // error is shown.
  answer = "";
  Action("ActionRegister")->trigger();
  EXPECT_EQ(form.GetServerAddress(), "");
  EXPECT_TRUE(errors.empty());
}

TEST_F(MainForm, DisconnectAndUnregisterBeforeAnyConnect) {
  answer = "10.0.0.1";
  Action("ActionRegister")->trigger();
  // What a Disconnect must leave alone: the session and topic pages' values, the
  // active page; and a check mark it must clear.
  Grid("SgrSession")->setItem(0, 0, new QTableWidgetItem("Num Get"));
  Grid("SgrSession")->setItem(0, 1, new QTableWidgetItem("5"));
  Grid("SgrTopic")->setItem(0, 0, new QTableWidgetItem("Topic"));
  Grid("SgrTopic")->setItem(0, 1, new QTableWidgetItem("<topic/>"));
  Pages()->setCurrentIndex(2);
  // Set by hand, since nothing has connected. It gives Disconnect something visible to clear.
  Action("ActionConnect")->setChecked(true);
  // Collects what neither action may change: the address, the active page, the number of servers
  // in the tree, the dialogs shown and whether a client exists. The check mark is left out because
  // Disconnect does change it.
  auto state = [this] {
    return std::vector<std::string>{form.GetServerAddress(),
                                    std::to_string(Pages()->currentIndex()),
                                    std::to_string(Root()->childCount()),
                                    std::to_string(dialogs.size()),
                                    form.GetClient() ? "client" : "no client"};
  };
  const std::vector<std::string> before = state();
  const std::vector<std::string> session = Rows("SgrSession"), topic = Rows("SgrTopic"), node = Rows("SgrNode");

  Action("ActionUnregister")->trigger();
  EXPECT_EQ(state(), before);
  EXPECT_TRUE(Checked()) << "Unregister changes nothing";

  Action("ActionDisconnect")->trigger();
  EXPECT_FALSE(Checked());
  // The dialog count is part of the state, so this also shows that Disconnect asked nothing.
  EXPECT_EQ(state(), before);
  EXPECT_EQ(Rows("SgrSession"), session);
  EXPECT_EQ(Rows("SgrTopic"), topic);
  EXPECT_EQ(Rows("SgrNode"), node);
  // Shows that the snapshot held the value set above, so that the comparisons were not made
  // between empty grids.
  EXPECT_EQ(session, (std::vector<std::string>{"Num Get=5"}));

  // Once more, now with the check mark off, to show that Unregister does not set it again.
  Action("ActionUnregister")->trigger();
  EXPECT_EQ(state(), before);
  EXPECT_FALSE(Checked());
  // A click needs a client component first.
  Tree()->setCurrentItem(Root());
  // An exception from the click would be turned into an entry in errors, which has to be empty
  // below.
  form.RunGuarded([this] { form.TrvMainClick(); });
  EXPECT_EQ(state(), before);
  EXPECT_TRUE(errors.empty());
}

// RunGuarded turns the exception into a message for the error box and returns normally. The
// Register that follows shows that the window still handles actions.
TEST_F(MainForm, ErrorEscapingAHandlerIsShownAndTheWindowGoesOn) {
  form.RunGuarded([] { throw std::runtime_error("Error: (7) broken"); });
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "Error: (7) broken");
  answer = "10.0.0.1";
  Action("ActionRegister")->trigger();
  EXPECT_EQ(form.GetServerAddress(), "10.0.0.1");
}

}  // namespace
}  // namespace ondrelxb::test
