#include "MainFrm.h"

// The widgets: the server tree, the value pages with their grids, the status bar.

#include <QEvent>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QProgressBar>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "ImageList.h"

namespace ondrelxb {

QTableWidget* TMainForm::CreateGrid(QWidget* page, const QString& name) {
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(3, 3, 3, 3);
  auto* grid = new QTableWidget(1, 2, page);
  grid->setObjectName(name);
  grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  grid->setHorizontalHeaderLabels({QString(), QString()});
  grid->horizontalHeader()->setFixedHeight(18);
  grid->horizontalHeader()->setSectionsClickable(false);
  grid->verticalHeader()->hide();
  grid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  grid->verticalHeader()->setDefaultSectionSize(18);
  grid->setColumnWidth(0, 141);
  grid->setColumnWidth(1, 373);
  grid->setWordWrap(false);
  layout->addWidget(grid);
  return grid;
}

void TMainForm::CreateControls() {
  Splitter1 = new QSplitter(Qt::Horizontal, this);
  Splitter1->setObjectName(QStringLiteral("Splitter1"));
  Splitter1->setChildrenCollapsible(false);
  setCentralWidget(Splitter1);

  Panel1 = new QWidget(Splitter1);
  Panel1->setObjectName(QStringLiteral("Panel1"));
  auto* panelLayout = new QVBoxLayout(Panel1);
  panelLayout->setContentsMargins(3, 3, 3, 3);
  TrvMain = new QTreeWidget(Panel1);
  TrvMain->setObjectName(QStringLiteral("TrvMain"));
  TrvMain->setHeaderHidden(true);
  TrvMain->setColumnCount(1);
  TrvMain->setIndentation(27);
  TrvMain->setRootIsDecorated(false);
  TrvMain->setIconSize(QSize(TImageList::kSize, TImageList::kSize));
  // Labels are the server's names: a slow click selects, and Del acts on what they name.
  TrvMain->setEditTriggers(QAbstractItemView::NoEditTriggers);
  TrvMain->setUniformRowHeights(true);
  TrvMain->setLineWidth(2);
  panelLayout->addWidget(TrvMain);
  auto* root = new QTreeWidgetItem(TrvMain, QStringList{QStringLiteral("Connections")});
  root->setIcon(0, ImageList1->Icon(TImageList::iiFolderOpen));
  root->setData(0, kImageIndexRole, TImageList::iiFolderOpen);
  TrvMain->viewport()->installEventFilter(this);
  TrvMain->setAccessibleName(QStringLiteral("Servers"));
  connect(TrvMain, &QTreeWidget::currentItemChanged, this, [this] {
    SelectionChanged();
    // A server back after a loss while another was shown is loaded when it is shown.
    if (const TServerPtr server = ServerOf(TrvMain->currentItem()); server && server->reloadPending)
      QMetaObject::invokeMethod(this, [this, weak = std::weak_ptr<TServerEntry>(server)] {
        const TServerPtr back = weak.lock();
        if (back && back->reloadPending && back->status.state == ssConnected)
          RunGuarded([this, back] { ReloadServerView(back); });
      }, Qt::QueuedConnection);
    emit ShownServerChanged();
  });
  TrvMain->addAction(ActionDelete);

  PgcMain = new QTabWidget(Splitter1);
  PgcMain->setObjectName(QStringLiteral("PgcMain"));
  TabSheet1 = new QWidget;
  TabSheet1->setObjectName(QStringLiteral("TabSheet1"));
  TbsSession = new QWidget;
  TbsSession->setObjectName(QStringLiteral("TbsSession"));
  TbsTopic = new QWidget;
  TbsTopic->setObjectName(QStringLiteral("TbsTopic"));
  PgcMain->addTab(TabSheet1, QStringLiteral("Node"));
  PgcMain->addTab(TbsSession, QStringLiteral("Session"));
  PgcMain->addTab(TbsTopic, QStringLiteral("Topic"));
  SgrNode = CreateGrid(TabSheet1, QStringLiteral("SgrNode"));
  SgrSession = CreateGrid(TbsSession, QStringLiteral("SgrSession"));
  SgrTopic = CreateGrid(TbsTopic, QStringLiteral("SgrTopic"));
  PgcMain->setAccessibleName(QStringLiteral("Server values"));
  SgrNode->setAccessibleName(QStringLiteral("Node values"));
  SgrSession->setAccessibleName(QStringLiteral("Session counters"));
  SgrTopic->setAccessibleName(QStringLiteral("Topic description"));

  // The docks below take what is left: the tree and its values stay readable on a laptop screen.
  Splitter1->setMinimumHeight(220);
  Splitter1->setStretchFactor(0, 0);
  Splitter1->setStretchFactor(1, 1);
  Splitter1->setSizes({345, 753 - 345});

  StatusBar1 = new QStatusBar(this);
  StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
  StatusBar1->setFixedHeight(19);
  setStatusBar(StatusBar1);
  LblServerState = new QLabel(StatusBar1);
  LblServerState->setObjectName(QStringLiteral("LblServerState"));
  LblServerState->setAccessibleName(QStringLiteral("Server state"));
  StatusBar1->addWidget(LblServerState, 1);
  PrgBusy = new QProgressBar(StatusBar1);
  PrgBusy->setObjectName(QStringLiteral("PrgBusy"));
  PrgBusy->setAccessibleName(QStringLiteral("Busy"));
  PrgBusy->setRange(0, 0);  // moving, without a fraction done
  PrgBusy->setMaximumSize(120, 14);
  PrgBusy->setTextVisible(false);
  StatusBar1->addPermanentWidget(PrgBusy);
  PrgBusy->hide();
  UpdateStatus();
  CreateExportMenu();
}

void TMainForm::CreateExportMenu() {
  // The docks come after the window: their exports are gathered once they are there, and again
  // whenever the menu opens.
  QMenu* menu = ActionMainMenuBar1->addMenu(QStringLiteral("E&xport"));
  menu->setObjectName(QStringLiteral("MenuExport"));
  const auto gather = [this, menu] {
    menu->clear();
    for (QAction* action : findChildren<QAction*>())
      if (action->property("exportMenu").toBool()) menu->addAction(action);
  };
  connect(menu, &QMenu::aboutToShow, this, gather);
  QTimer::singleShot(0, this, gather);
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
  if (TrvMain != nullptr && watched == TrvMain->viewport() && event->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    // After the tree has taken the click, so the selection is the one after it.
    QMetaObject::invokeMethod(this, [this] { RunGuarded([this] { TrvMainClick(); }); }, Qt::QueuedConnection);
  }
  return QMainWindow::eventFilter(watched, event);
}

}  // namespace ondrelxb
