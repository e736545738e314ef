#include "MainFrm.h"

// The Connection and Server menus, the tool bar and their shortcuts.

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QToolBar>

#include "ImageList.h"

namespace ondrelxb {

void TMainForm::CreateActions() {
  ActionManager1 = new QObject(this);
  ActionManager1->setObjectName(QStringLiteral("ActionManager1"));
  struct ActionDef {
    QAction*& action;
    const char* name;
    const char* caption;
    int image;
    void (TMainForm::*handler)();
  };
  const ActionDef actionDefs[] = {
      {ActionConnect, "ActionConnect", "Connect", TImageList::iiPlugConnect, &TMainForm::ActionConnectExecute},
      {ActionDisconnect, "ActionDisconnect", "Disconnect", TImageList::iiPlugUnplugged,
       &TMainForm::ActionDisconnectExecute},
      {ActionRegister, "ActionRegister", "Register ...", TImageList::iiDatabaseAdd,
       &TMainForm::ActionRegisterExecute},
      {ActionUnregister, "ActionUnregister", "Unregister", TImageList::iiDatabaseRemove,
       &TMainForm::ActionUnregisterExecute},
  };
  ActionMainMenuBar1 = new QMenuBar(this);
  ActionMainMenuBar1->setObjectName(QStringLiteral("ActionMainMenuBar1"));
  ActionMainMenuBar1->setFixedHeight(24);
  setMenuBar(ActionMainMenuBar1);
  QMenu* menu = ActionMainMenuBar1->addMenu(QStringLiteral("&Connection"));
  menu->setObjectName(QStringLiteral("MenuConnection"));
  ActionToolBar1 = new QToolBar(this);
  ActionToolBar1->setObjectName(QStringLiteral("ActionToolBar1"));
  ActionToolBar1->setMovable(false);
  ActionToolBar1->setFloatable(false);
  ActionToolBar1->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  ActionToolBar1->setIconSize(QSize(TImageList::kSize, TImageList::kSize));
  ActionToolBar1->setMinimumHeight(51);
  ActionToolBar1->setContentsMargins(3, 3, 3, 3);
  addToolBar(Qt::TopToolBarArea, ActionToolBar1);
  const QColor highlight(226, 225, 219);
  for (QWidget* bar : {static_cast<QWidget*>(ActionMainMenuBar1), static_cast<QWidget*>(ActionToolBar1)}) {
    QPalette palette = bar->palette();
    palette.setColor(QPalette::Highlight, highlight);
    palette.setColor(QPalette::HighlightedText, Qt::black);
    bar->setPalette(palette);
  }

  for (const ActionDef& def : actionDefs) {
    // The menu shows "&Connect" where the tool bar shows "Connect".
    def.action = new QAction(ImageList1->Icon(def.image), QStringLiteral("&") + QString::fromUtf8(def.caption),
                              ActionManager1);
    def.action->setObjectName(QString::fromUtf8(def.name));
    def.action->setIconText(QString::fromUtf8(def.caption));
    def.action->setProperty("category", QStringLiteral("Connection"));
    def.action->setProperty("imageIndex", def.image);
    menu->addAction(def.action);
    ActionToolBar1->addAction(def.action);
    const auto handler = def.handler;
    connect(def.action, &QAction::triggered, this, [this, handler] { RunGuarded([this, handler] { (this->*handler)(); }); });
  }
  ActionConnect->setCheckable(true);
  ActionConnect->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_K));
  ActionDisconnect->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_K));
  ActionRegister->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
  for (QAction* action : {ActionConnect, ActionDisconnect, ActionRegister, ActionUnregister})
    action->setToolTip(action->iconText() + (action->shortcut().isEmpty()
                                                 ? QString()
                                                 : QStringLiteral(" (") + action->shortcut().toString(QKeySequence::NativeText) + QStringLiteral(")")));
  ActionMainMenuBar1->setAccessibleName(QStringLiteral("Menu bar"));
  ActionToolBar1->setAccessibleName(QStringLiteral("Connection tool bar"));
}

void TMainForm::CreateServerActions() {
  struct ActionDef {
    QAction*& action;
    const char* name;
    const char* text;
    QKeySequence shortcut;
    void (TMainForm::*handler)();
  };
  const ActionDef defs[] = {
      {ActionPublish, "ActionPublish", "&Publish test message ...", QKeySequence(Qt::CTRL | Qt::Key_P),
       &TMainForm::ActionPublishExecute},
      {ActionPeek, "ActionPeek", "P&eek at current message", QKeySequence(Qt::CTRL | Qt::Key_G),
       &TMainForm::ActionPeekExecute},
      {ActionErase, "ActionErase", "&Erase topic ...", QKeySequence(), &TMainForm::ActionEraseExecute},
      {ActionKillSession, "ActionKillSession", "&Kill session ...", QKeySequence(),
       &TMainForm::ActionKillSessionExecute},
      {ActionDelete, "ActionDelete", "&Delete selected ...", QKeySequence(QKeySequence::Delete),
       &TMainForm::ActionDeleteExecute},
      {ActionQuit, "ActionQuit", "&Quit", QKeySequence(Qt::CTRL | Qt::Key_Q), &TMainForm::ActionQuitExecute},
  };
  QMenu* server = ActionMainMenuBar1->addMenu(QStringLiteral("&Server"));
  server->setObjectName(QStringLiteral("MenuServer"));
  for (const ActionDef& def : defs) {
    def.action = new QAction(QString::fromUtf8(def.text), ActionManager1);
    def.action->setObjectName(QString::fromUtf8(def.name));
    def.action->setShortcut(def.shortcut);
    def.action->setProperty("category", QStringLiteral("Server"));
    const auto handler = def.handler;
    connect(def.action, &QAction::triggered, this, [this, handler] { RunGuarded([this, handler] { (this->*handler)(); }); });
    if (def.action == ActionQuit) continue;
    server->addAction(def.action);
  }
  ActionQuit->setShortcutContext(Qt::ApplicationShortcut);
  // Quit closes the window from the Connection menu, after the register actions.
  QMenu* connection = ActionMainMenuBar1->findChild<QMenu*>(QStringLiteral("MenuConnection"));
  connection->addSeparator();
  connection->addAction(ActionQuit);
  addAction(ActionQuit);
}

}  // namespace ondrelxb
