/*
 * Builds the main window of a client that can be logged in to several servers, shows each as a
 * branch of a tree, and queries, publishes and erases on them. Menu actions and tree clicks run
 * through RunGuarded, which turns exceptions into a message. Other handlers can run while a
 * request waits, so long operations note a serial number first and stop with TSuperseded, or leave
 * the tree alone, when it has changed. The servers_ list holds the entries, while current_ and
 * client_ follow the latest connect.
 */
#include "MainFrm.h"

#include <QAccessible>
#include <QAction>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QSettings>
#include <QEvent>
#include <QHeaderView>
#include <QInputDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <chrono>
#include <stdexcept>

#include "ImageList.h"
#include "LocalAddress.h"
#include "admin/AdminView.h"
#include "client/zvOndrelXBExpress.h"
#include "connect/RecentServers.h"
#include "platform/Utf8.h"
#include "protocol/xbAccessTypes.h"
#include "qos/ZvOndrelXBInterfaces.h"
#include "qos/xbQosTypes.h"

namespace ondrelxb {

namespace {

// A fill or load whose view was rebuilt by a handler run inside its wait; it ends quietly.
class TSuperseded {};

// Bytes that are not valid UTF-8 are read as Latin-1, one character for each byte, so such text
// still shows. The single byte E9 becomes é, and so does the valid pair C3 A9.
QString ToQString(std::string_view text) {
  const auto size = static_cast<qsizetype>(text.size());
  return IsValidUtf8(text) ? QString::fromUtf8(text.data(), size) : QString::fromLatin1(text.data(), size);
}

std::string ToStdString(const QString& text) { return text.toUtf8().toStdString(); }

// The name the server gave, as its bytes: what the queries use, whatever the user typed
// over the shown text when renaming the node in place.
constexpr int kServerNameRole = TMainForm::kImageIndexRole + 1;

// ToQString serves the display; the QByteArray keeps the name unchanged, because text that went
// through the Latin-1 fallback would not turn back into the same bytes. The node has no parent
// yet, so the caller must add it to the tree, which then owns it.
QTreeWidgetItem* NewNode(const std::string& text, const QIcon& icon, int image) {
  auto* node = new QTreeWidgetItem(QStringList{ToQString(text)});
  node->setIcon(0, icon);
  node->setData(0, TMainForm::kImageIndexRole, image);
  node->setData(0, kServerNameRole, QByteArray(text.data(), static_cast<qsizetype>(text.size())));
  node->setFlags(node->flags() | Qt::ItemIsEditable);
  return node;
}

// The shown text is the fallback for a node not made by NewNode, such as the "Connections" root,
// which has no stored name.
std::string NodeText(const QTreeWidgetItem* node) {
  const QVariant name = node->data(0, kServerNameRole);
  if (name.isValid()) return name.toByteArray().toStdString();
  return ToStdString(node->text(0));
}

int PortFromEnvironment() { return PortOr(EnvOr("XB_PORT", ""), TConnectSettings::kDefaultPort); }

// Keeps the busy indicator up while a request waits.
class TBusy {
 public:
  // The count is shared because one request can start while another waits. Two overlapping
  // requests take it through 0, 1, 2, 1, 0: the bar appears at the first step and hides at the
  // last, also when an exception ends the request.
  TBusy(int& count, QProgressBar* bar) : count_(count), bar_(bar) {
    if (count_++ == 0 && bar_) bar_->show();
  }
  ~TBusy() {
    if (--count_ == 0 && bar_) bar_->hide();
  }
  TBusy(const TBusy&) = delete;
  TBusy& operator=(const TBusy&) = delete;

 private:
  int& count_;
  QProgressBar* bar_;
};

// XB_TLS=1 with XB_CA, XB_CERT, XB_KEY (PEM files) start the connection dialog with TLS.
void TlsFromEnvironment(TConnectSettings& settings) {
  settings.tls = EnvOr("XB_TLS", "") == "1";
  if (settings.tls) {
    settings.caFile = EnvOr("XB_CA", "");
    settings.certFile = EnvOr("XB_CERT", "");
    settings.keyFile = EnvOr("XB_KEY", "");
  }
}

void ExpandAll(QTreeWidgetItem* node) {
  if (node->childCount() == 0) return;
  node->setExpanded(true);
  for (int i = 0; i < node->childCount(); ++i) ExpandAll(node->child(i));
}

// Going through zero rows deletes the old items. The one row added back is the blank row that
// AddRow and AddAnsweredRow write into, and RemoveLastRow drops the blank row left over after a
// fill.
void EmptyGrid(QTableWidget* grid) {
  grid->setRowCount(0);
  grid->setRowCount(1);
}

void RemoveLastRow(QTableWidget* grid) { grid->setRowCount(grid->rowCount() - 1); }

}  // namespace

// Dialogs and questions sit in replaceable function members, which their users test for being
// empty. The order of creation matters: the actions take icons from ImageList1,
// CreateServerActions adds to the menu bar made by CreateActions, and the tree in CreateControls
// takes ActionDelete.
TMainForm::TMainForm(QWidget* parent) : QMainWindow(parent) {
  ConnectionQuery = [this](const TConnectRequest& request) -> std::optional<TConnectSettings> {
    TConnectDialog dialog(request, this);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.Settings();
  };
  ShowError = [this](const std::string& message) {
    QMessageBox::critical(this, QCoreApplication::applicationName(), ToQString(message));
  };
  ProposeAddress = [] { return EnvOr("XB_HOST", LocalIPv4Address()); };
  PassWord = [] { return EnvOr("XB_PASSWORD", ""); };
  Confirm = [this](const std::string& question) {
    // Cancel is the default button, so pressing Enter by habit does not agree to an erase or a
    // kill.
    return QMessageBox::question(this, QCoreApplication::applicationName(), ToQString(question),
                                 QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel) == QMessageBox::Ok;
  };
  PublishQuery = [this](const std::string& oid) -> std::optional<TPublishRequest> {
    TPublishDialog dialog(oid, this);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.Request();
  };
  ShowContent = [this](const std::string& oid, const std::string& content) {
    TContentDialog dialog(oid, content, this);
    dialog.exec();
  };
  ShowInfo = [this](const std::string& message) {
    QMessageBox::information(this, QCoreApplication::applicationName(), ToQString(message));
  };
  serverPort_ = PortFromEnvironment();
  TlsFromEnvironment(login_);

  setObjectName(QStringLiteral("MainForm"));
  setWindowTitle(QStringLiteral("Ondrel XB Client - Brenvo Demo Application"));
  ImageList1 = new TImageList(this);
  CreateActions();
  CreateServerActions();
  CreateControls();
  // Room for the tree and a wide value column on today's screens, never more than the screen.
  QSize size(1200, 780);
  // Nine tenths of the free screen area caps the size, and the floor of 753 by 535 is applied
  // last. A free area of 1280 by 720 gives 1152 by 648, which replaces 1200 by 780.
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    size = size.boundedTo(screen->availableGeometry().size() * 9 / 10).expandedTo(QSize(753, 535));
  resize(size);
  move(0, 0);
  FormCreate();
}

TMainForm::~TMainForm() {
  // A connection that ends while the window goes must not call back into it.
  for (const TServerPtr& server : servers_)
    if (server->client) server->client->SetOnConnectionLost(nullptr);
  FormDestroy();
}

// The window takes ownership. Without a store the connection dialog gets no recent servers and
// RememberServer writes nothing.
void TMainForm::SetSettingsStore(std::unique_ptr<QSettings> store) { settings_ = std::move(store); }

// A table row becomes one action, shown in both the menu and the tool bar. The row holds a
// reference to the member pointer, so the loop's assignment sets ActionConnect and its siblings,
// which are usable only after the loop.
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
    // Copied out of the table, because the lambda runs long after this function and its local
    // table are gone.
    const auto handler = def.handler;
    connect(def.action, &QAction::triggered, this, [this, handler] { RunGuarded([this, handler] { (this->*handler)(); }); });
  }
  ActionConnect->setCheckable(true);
  ActionConnect->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_K));
  ActionDisconnect->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_K));
  ActionRegister->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
  // The shortcuts have to be set before this loop reads them. Connect shows its caption with the
  // key combination in brackets, in the platform's own spelling; Unregister has no shortcut and
  // shows just the caption.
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
  // The menu was found by the object name given in CreateActions. The two names must stay equal,
  // or the search gives null.
  connection->addSeparator();
  connection->addAction(ActionQuit);
  addAction(ActionQuit);
}

// Gives the page a layout and a read-only grid with a caption and a value column. It starts with
// one blank row, the same state that EmptyGrid restores before a fill.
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
  TrvMain->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
  TrvMain->setUniformRowHeights(true);
  TrvMain->setLineWidth(2);
  panelLayout->addWidget(TrvMain);
  // The single top-level item. LoadServerView and ClearServerView reach it as topLevelItem(0), and
  // ServerOf relies on the servers being its direct children.
  auto* root = new QTreeWidgetItem(TrvMain, QStringList{QStringLiteral("Connections")});
  root->setIcon(0, ImageList1->Icon(TImageList::iiFolderOpen));
  root->setData(0, kImageIndexRole, TImageList::iiFolderOpen);
  root->setFlags(root->flags() | Qt::ItemIsEditable);
  // Mouse events of an item view arrive at its viewport, not at the tree widget, so the filter has
  // to sit there.
  TrvMain->viewport()->installEventFilter(this);
  TrvMain->setAccessibleName(QStringLiteral("Servers"));
  // This signal also fires for keyboard moves and for setCurrentItem in the code, so
  // SelectionChanged does just what needs no request. Fetching from the server is left to a real
  // click, in TrvMainClick.
  connect(TrvMain, &QTreeWidget::currentItemChanged, this, [this] { SelectionChanged(); });
  // Del deletes what is selected; while a name is being edited the editor keeps the key.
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
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
  if (TrvMain != nullptr && watched == TrvMain->viewport() && event->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    // After the tree has taken the click, so the selection is the one after it.
    QMetaObject::invokeMethod(this, [this] { RunGuarded([this] { TrvMainClick(); }); }, Qt::QueuedConnection);
  }
  return QMainWindow::eventFilter(watched, event);
}

// Wraps the handlers because an exception must not leave a slot and pass through Qt's event loop.
// TSuperseded is not derived from std::exception and ends without a message, since a newer action
// has taken over.
void TMainForm::RunGuarded(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const TSuperseded&) {
  } catch (const std::exception& e) {
    if (ShowError) ShowError(ShownError(e.what()));
  } catch (...) {
    if (ShowError) ShowError("Unknown error");
  }
}

// Removes passwords from a message before it is shown or kept as a status reason. Several servers
// can be logged in with different passwords, and a text may quote one of another server, so the
// known ones are taken in turn; the comparisons spare a second pass for an equal password.
std::string TMainForm::ShownError(std::string message) const {
  // The login's password and the one the next login would send.
  const std::string used = client_ ? client_->GetOptionsConnect()->GetPassWord() : std::string();
  message = RedactLoginSecrets(std::move(message), used);
  const std::string next = PassWord ? PassWord() : std::string();
  if (next != used) message = RedactLoginSecrets(std::move(message), next);
  // Every other server's login, and the one typed for the next.
  for (const TServerPtr& server : servers_) {
    if (!server->client || server->client == client_) continue;
    const std::string other = server->client->GetOptionsConnect()->GetPassWord();
    if (other != used && other != next) message = RedactLoginSecrets(std::move(message), other);
  }
  if (dialogPassword_ && *dialogPassword_ != used && *dialogPassword_ != next)
    message = RedactLoginSecrets(std::move(message), *dialogPassword_);
  return message;
}

// Keeps the wanted state beside the action's own, because a checkable action toggles itself when
// it is triggered.
void TMainForm::SetConnectMark(bool on) {
  connectMark_ = on;
  ActionConnect->setChecked(on);
}

void TMainForm::FormCreate() { PgcMain->setCurrentWidget(TabSheet1); }

void TMainForm::FormDestroy() {}

void TMainForm::ActionManager1Update() {}

void TMainForm::ActionUnregisterExecute() {}

// Asks for an address and a login but does not connect; the answer goes into serverAddress_,
// serverPort_ and login_, which ActionConnectExecute reads. A cancelled dialog keeps the port and
// the login and sets the address to the proposal, so a Connect that had no address goes on with
// that one.
void TMainForm::ActionRegisterExecute() {
  const std::string proposal = ProposeAddress ? ProposeAddress() : std::string();
  TConnectRequest request{"Register xmlBlaster Connection", "IP Address", login_, {}, true};
  request.settings.host = proposal;
  request.settings.port = serverPort_;
  request.settings.password = PassWord ? PassWord() : std::string();
  if (settings_) request.recent = TRecentServers(*settings_).List();
  const std::optional<TConnectSettings> answer = ConnectionQuery ? ConnectionQuery(request) : std::nullopt;
  if (!answer) {
    serverAddress_ = proposal;
    return;
  }
  // "host:port" typed into the address field wins over the port field.
  const TServerAddress address = ParseServerAddress(answer->host, answer->port);
  // Thrown before a member is changed, so a mistyped address leaves the earlier settings in force.
  if (!address.error.empty()) throw std::runtime_error(address.error);
  serverAddress_ = address.host;
  serverPort_ = address.port;
  // The whole answer is copied first; then the parsed host and port replace the typed ones and the
  // password is emptied, so login_ does not carry it along.
  login_ = *answer;
  login_.host = address.host;
  login_.port = address.port;
  login_.password.clear();
  // The password typed now is for the logins to come; a changed setting is read again.
  if (answer->password != request.settings.password) dialogPassword_ = answer->password;
  else dialogPassword_.reset();
}

// Host text and port together identify a server. The host is compared as text, so a name and a
// number for the same machine count as two servers.
TMainForm::TServerPtr TMainForm::FindServer(const std::string& host, int port) const {
  for (const TServerPtr& server : servers_)
    if (server->host == host && server->port == port) return server;
  return nullptr;
}

// Logs in to serverAddress_ and shows its branch. A login to the same address is closed first, a
// missing address is asked for, and a new client goes into the entry; then Open and LoadServerView
// wait for the server. Other handlers can run meanwhile, so actionSerial_ tells whether this
// connect is still the latest.
void TMainForm::ActionConnectExecute() {
  // Only the handlers set the check mark; undo the toggle the trigger itself made.
  SetConnectMark(connectMark_);
  // Connect to a server already shown logs it out and in again; another address is added beside.
  if (const TServerPtr same = FindServer(serverAddress_, serverPort_)) DisconnectServer(same);
  if (serverAddress_.empty()) ActionRegisterExecute();
  // Taken after the calls above, since DisconnectServer raises the serial too and would make this
  // connect look outdated.
  const std::uint64_t action = ++actionSerial_;
  const TClient client = std::make_shared<TOndrelXBExpress>();
  // Looked up again because the register dialog may have changed the address. An entry left from
  // an earlier login is reused, so a server keeps one place in the list.
  TServerPtr server = FindServer(serverAddress_, serverPort_);
  if (!server) {
    server = std::make_shared<TServerEntry>();
    server->host = serverAddress_;
    server->port = serverPort_;
    server->status.label = ServerLabel(server->host, server->port);
    servers_.push_back(server);
  } else if (server->client) {
    // The entry is about to get a new client, so the old one must no longer report a loss against
    // it.
    server->client->SetOnConnectionLost(nullptr);
  }
  server->client = client;
  server->status.state = ssConnecting;
  server->status.reason.clear();
  server->status.roundTripMs = -1;
  // Set before the wait, so a Disconnect during the login finds this server when no other is
  // selected in the tree, and ShownError knows the new client's password if the login fails.
  current_ = server;
  client_ = client;
  UpdateStatus();
  if (ClientCreated) ClientCreated(*client);
  // The entry holds the client and the client holds this callback. A shared pointer in the
  // callback would close a ring in which neither is freed.
  const std::weak_ptr<TServerEntry> weak = server;
  client->SetOnConnectionLost([this, weak](const std::string& reason) { ServerLost(weak, reason); });
  try {
    TOptionsConnect* options = client->GetOptionsConnect();
    options->SetSessionName(login_.session);
    client->SetHost(serverAddress_);
    client->SetPort(serverPort_);
    client->SetTls(TTlsSettings{login_.tls, login_.caFile, login_.certFile, login_.keyFile});
    options->SetUserName(login_.user);
    options->SetPassWord(dialogPassword_ ? *dialogPassword_ : PassWord ? PassWord() : std::string());
    {
      const TBusy busy(busy_, PrgBusy);
      client->Open();
    }
    if (action != actionSerial_) {
      // A Disconnect ran during the login and switched this component off; do not keep
      // a session the window no longer shows.
      if (client->GetConnected()) client->Disconnect(std::make_shared<TDisconnectQos>());
      throw TSuperseded();
    }
    // Has to be set before the view is loaded, because QueryAllFor records the round trip just for
    // servers in this state.
    server->status.state = ssConnected;
    UpdateStatus();
    RememberServer(*server);
    LoadServerView(server);
  } catch (const TSuperseded&) {
    throw;
  } catch (const std::exception& e) {
    // The failure goes into the entry just if it still holds this client, the client is not
    // connected and no loss was reported, since ServerLost has then stored its own reason. A query
    // that fails after a good login leaves the state as connected.
    if (server->client == client && !client->GetConnected() && server->status.state != ssLost) {
      server->status.state = ssDisconnected;
      server->status.reason = ShownError(e.what());
      UpdateStatus();
    }
    if (action == actionSerial_) SetConnectMark(true);
    throw;
  }
  SetConnectMark(true);
}

void TMainForm::ActionDisconnectExecute() {
  const TServerPtr server = SelectedServer();
  if (server) {
    DisconnectServer(server);
    return;
  }
  ++actionSerial_;
  SetConnectMark(false);
}

// Ends the login and removes the branch but keeps the entry in servers_, so a later connect reuses
// it. Raising the serial first makes a login still waiting in ActionConnectExecute give up when
// its wait returns.
void TMainForm::DisconnectServer(const TServerPtr& server) {
  const std::uint64_t action = ++actionSerial_;
  try {
    if (const TClient client = server->client) {
      // Cleared before Close, so that ending the connection on purpose is not reported as a loss.
      client->SetOnConnectionLost(nullptr);
      client->Close();
    }
    server->status.state = ssDisconnected;
    server->status.reason.clear();
    ClearServerView(server);
  } catch (...) {
    // A server caught while connecting would otherwise go on showing that state after a failed
    // close; other states stay as they are.
    if (server->status.state == ssConnecting) server->status.state = ssDisconnected;
    UpdateStatus();
    if (action == actionSerial_) SetConnectMark(false);
    throw;
  }
  UpdateStatus();
  // Another connect or disconnect may have run during Close, and the check mark then belongs to
  // that one.
  if (action == actionSerial_) SetConnectMark(false);
}

// Called after a good login, so an address that failed is not stored. User, session and TLS
// settings come from login_, host and port from the entry.
void TMainForm::RememberServer(const TServerEntry& server) {
  if (!settings_ || server.host.empty()) return;
  TConnectSettings remembered = login_;
  remembered.host = server.host;
  remembered.port = server.port;
  remembered.password.clear();
  TRecentServers(*settings_).Remember(remembered);
}

// Called by the client when its connection ends by itself. The branch and its values stay visible,
// greyed and with the reason as tool tip, until a disconnect or a new connect clears them. The
// weak pointer gives nothing when the entry is gone.
void TMainForm::ServerLost(const std::weak_ptr<TServerEntry>& weak, const std::string& reason) {
  const TServerPtr server = weak.lock();
  if (!server) return;
  server->status.state = ssLost;
  server->status.reason = ShownError(reason);
  if (server->node) {
    server->node->setForeground(0, palette().brush(QPalette::Disabled, QPalette::Text));
    server->node->setToolTip(0, ToQString(ondrelxb::StatusText(server->status)));
  }
  UpdateStatus();
}

// Climbs from a node to the child of the root above it and finds the entry with that child. From a
// session the steps are Sessions, the client, Clients and the server; there the climb stops,
// because the server's parent is the root, which has no parent. The root and a null node belong to
// no server.
TMainForm::TServerPtr TMainForm::ServerOf(const QTreeWidgetItem* node) const {
  if (node == nullptr || node->parent() == nullptr) return nullptr;
  while (node->parent()->parent() != nullptr) node = node->parent();
  for (const TServerPtr& server : servers_)
    if (server->node == node) return server;
  return nullptr;
}

// With the root or nothing selected the latest server is taken, which may have no branch yet while
// it connects. Before the first connect the result is null.
TMainForm::TServerPtr TMainForm::SelectedServer() const {
  if (const TServerPtr server = ServerOf(TrvMain->currentItem())) return server;
  return current_;
}

QString TMainForm::StatusBarText() const { return LblServerState ? LblServerState->text() : QString(); }

void TMainForm::UpdateStatus() {
  if (!LblServerState) return;
  const TServerPtr server = SelectedServer();
  const QString text = ToQString(ondrelxb::StatusText(server ? server->status : TServerStatus{}));
  // Leaving early spares assistive tools a repeated event for an unchanged state.
  if (LblServerState->text() == text) return;
  LblServerState->setText(text);
  LblServerState->setToolTip(text);
  QAccessibleEvent event(LblServerState, QAccessible::NameChanged);
  QAccessible::updateAccessibility(&event);
}

void TMainForm::SelectionChanged() {
  // The node grid follows the selected server, but never under a load that is filling it.
  const TServerPtr server = ServerOf(TrvMain->currentItem());
  // Moving within one branch leaves shownNodeRows_ equal, so the grid is not rebuilt at each step.
  // A selection outside the branches keeps the rows as they are.
  if (server && loadsRunning_ == 0 && shownNodeRows_ != server.get()) ShowNodeRows(*server);
  UpdateStatus();
}

// Fills the grid from the copy kept in the entry, without a request. The grid owns the new items
// and deletes those they replace.
void TMainForm::ShowNodeRows(const TServerEntry& server) {
  shownNodeRows_ = &server;
  SgrNode->setRowCount(static_cast<int>(server.nodeRows.size()));
  for (int row = 0; row < SgrNode->rowCount(); ++row) {
    const auto& [caption, value] = server.nodeRows[static_cast<std::size_t>(row)];
    SgrNode->setItem(row, 0, new QTableWidgetItem(caption));
    SgrNode->setItem(row, 1, new QTableWidgetItem(value));
  }
}

// Another server counts once it has a branch, so the first one on a host is shown by its host
// alone. When a second joins, LoadServerView asks again for both, and each gets its ServerLabel.
QString TMainForm::NodeLabel(const TServerEntry& server) const {
  // Two servers on one host are told apart by their ports.
  for (const TServerPtr& other : servers_)
    if (other.get() != &server && other->host == server.host && other->node != nullptr)
      return ToQString(ServerLabel(server.host, server.port));
  return ToQString(server.client ? server.client->GetHost() : server.host);
}

QTreeWidgetItem* TMainForm::AddNode(QTreeWidgetItem* parent, const std::string& text, int image) {
  QTreeWidgetItem* node = NewNode(text, ImageList1->Icon(image), image);
  parent->addChild(node);
  return node;
}

void TMainForm::AddNodes(QTreeWidgetItem* parent, const std::string& list, int image) {
  // One insertion for the whole list: a server with thousands of clients stays fast.
  const QIcon icon = ImageList1->Icon(image);
  QList<QTreeWidgetItem*> nodes;
  for (const std::string& item : SplitAdminList(list)) nodes.append(NewNode(item, icon, image));
  parent->addChildren(nodes);
}

std::string TMainForm::QueryValue(const TClient& client, std::string_view query) {
  if (!client) throw std::runtime_error("Not connected!");
  const TBusy busy(busy_, PrgBusy);
  const auto start = std::chrono::steady_clock::now();
  std::string value = ondrelxb::QueryValue(
      [client](const IGetKeyPtr& key, const IGetQosPtr& qos) { return client->Get(key, qos); }, query);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  // The server is found by its client, because the entry may have been given another client during
  // the wait, and a time measured on the old one must not count for the new. Parts of a
  // millisecond are cut, so 0.9 ms is stored as 0.
  for (const TServerPtr& server : servers_)
    if (server->client == client && server->status.state == ssConnected) {
      server->status.roundTripMs = static_cast<long long>(ms);
      if (server == SelectedServer()) UpdateStatus();
    }
  return value;
}

// The serial parameter is a reference to the window's live counter and expected is a copy from
// before the wait, so comparing them afterwards shows whether another action has raised it.
std::string TMainForm::QueryFor(const TClient& client, std::string_view query, const std::uint64_t& serial,
                                std::uint64_t expected) {
  std::string value;
  try {
    value = QueryValue(client, query);
  } catch (...) {
    // An error in an overtaken request, such as one cut off by a disconnect, becomes TSuperseded,
    // so the user gets no message about it.
    if (serial != expected) throw TSuperseded();
    throw;
  }
  if (serial != expected) throw TSuperseded();
  return value;
}

std::string TMainForm::AddRow(QTableWidget* grid, const TClient& client, std::string_view caption,
                              std::string_view query, const std::uint64_t& serial, std::uint64_t expected) {
  std::string value = QueryFor(client, query, serial, expected);
  // Read after the query, so no row number is held across the wait. The last row is the blank one:
  // in a grid of one row, row is 0, the value goes there and the count becomes 2.
  const int row = grid->rowCount() - 1;
  grid->setItem(row, 0, new QTableWidgetItem(ToQString(caption)));
  grid->setItem(row, 1, new QTableWidgetItem(value.empty() ? QStringLiteral(" ") : ToQString(value)));
  grid->setRowCount(row + 2);
  return value;
}

// Hands the whole set of queries over for asynchronous sending instead of waiting for one after
// another. Callers match answers to queries by index, and the time stored below is that of the
// whole batch.
std::vector<TQueryAnswer> TMainForm::QueryAllFor(const TClient& client, const std::vector<std::string>& queries,
                                                 const std::uint64_t& serial, std::uint64_t expected) {
  if (!client) throw std::runtime_error("Not connected!");
  const TBusy busy(busy_, PrgBusy);
  const auto start = std::chrono::steady_clock::now();
  std::vector<TQueryAnswer> answers = ondrelxb::QueryValues(
      [client](const IGetKeyPtr& key, const IGetQosPtr& qos, TAsyncDone<IMsgUnitListPtr> done) {
        client->GetAsync(key, qos, std::move(done));
      },
      queries);
  if (serial != expected) throw TSuperseded();
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  for (const TServerPtr& server : servers_)
    if (server->client == client && server->status.state == ssConnected) {
      server->status.roundTripMs = static_cast<long long>(ms);
      if (server == SelectedServer()) UpdateStatus();
    }
  return answers;
}

// The counterpart of AddRow for an answer that has already arrived, so there is no serial to
// check. The value is read first; if that throws, the grid is unchanged.
std::string TMainForm::AddAnsweredRow(QTableWidget* grid, std::string_view caption, const TQueryAnswer& answer) {
  std::string value = answer.Value();
  const int row = grid->rowCount() - 1;
  grid->setItem(row, 0, new QTableWidgetItem(ToQString(caption)));
  grid->setItem(row, 1, new QTableWidgetItem(value.empty() ? QStringLiteral(" ") : ToQString(value)));
  grid->setRowCount(row + 2);
  return value;
}

std::string TMainForm::AddNodeRow(const TClient& client, std::string_view caption, std::string_view query) {
  return AddRow(SgrNode, client, caption, query, viewSerial_, viewSerial_);
}

std::string TMainForm::AddSessionRow(const TClient& client, std::string_view caption, std::string_view query) {
  return AddRow(SgrSession, client, caption, "client/" + std::string(query), sessionSerial_, sessionSerial_);
}

std::string TMainForm::AddTopicRow(const TClient& client, std::string_view caption, std::string_view query) {
  return AddRow(SgrTopic, client, caption, query, topicSerial_, topicSerial_);
}

// Builds the server's branch, sends the node queries as one batch and spreads the answers over the
// grid and the lists. Raising viewSerial_ first makes an older load that is still waiting stop,
// instead of writing into the grid this one fills. A failure midway leaves the branch standing
// with loaded false.
void TMainForm::LoadServerView(const TServerPtr& server) {
  ++viewSerial_;
  // Counts down even when a query throws. While the count is above zero, SelectionChanged does not
  // replace the rows that are being filled.
  struct TRunning {
    int& count;
    explicit TRunning(int& c) : count(c) { ++count; }
    ~TRunning() { --count; }
  } running(loadsRunning_);
  const TClient client = server->client;
  QTreeWidgetItem* root = TrvMain->topLevelItem(0);
  server->loaded = false;
  server->nodeRows.clear();
  shownNodeRows_ = server.get();
  // The grid shows this server's values from now on.
  EmptyGrid(SgrNode);
  server->node = NewNode(client->GetHost(), ImageList1->Icon(TImageList::iiServer), TImageList::iiServer);
  server->node->setText(0, NodeLabel(*server));
  server->node->setToolTip(0, ToQString(server->status.label));
  root->addChild(server->node);
  // NodeLabel recognises a server on the same host by its node pointer, so the new node had to be
  // assigned before the older ones are labelled again.
  for (const TServerPtr& other : servers_)
    if (other->node != nullptr && other->host == server->host) other->node->setText(0, NodeLabel(*other));
  TrvMain->scrollToItem(server->node);
  TrvMain->setCurrentItem(server->node);
  server->clients = AddNode(server->node, "Clients", TImageList::iiPeople);
  server->topics = AddNode(server->node, "Topics", TImageList::iiBook);
  server->subscriptions = AddNode(server->node, "Subscriptions", TImageList::iiPencilLine);
  PgcMain->setCurrentWidget(TabSheet1);
  SgrNode->hide();
  std::vector<std::string> queries;
  for (const TAdminQuery& q : kNodeQueries) queries.emplace_back(q.query);
  // Handlers that run during this wait may delete the new nodes. The TSuperseded thrown in that
  // case keeps the loop below from touching them.
  const std::vector<TQueryAnswer> answers = QueryAllFor(client, queries, viewSerial_, viewSerial_);
  for (std::size_t i = 0; i < kNodeQueries.size(); ++i) {
    const TAdminQuery& q = kNodeQueries[i];
    const std::string value = AddAnsweredRow(SgrNode, q.caption, answers[i]);
    switch (q.list) {
      case lkClients: AddNodes(server->clients, value, TImageList::iiFolderClosed); break;
      case lkTopics: AddNodes(server->topics, value, TImageList::iiDocumentPages); break;
      case lkSubscriptions: AddNodes(server->subscriptions, value, TImageList::iiDocumentPages); break;
      case lkNone: break;
    }
  }
  // Has to come before the copy below, because the blank row has no items and item() would give
  // null for it.
  RemoveLastRow(SgrNode);
  SgrNode->show();
  for (int row = 0; row < SgrNode->rowCount(); ++row)
    server->nodeRows.emplace_back(SgrNode->item(row, 0)->text(), SgrNode->item(row, 1)->text());
  server->loaded = true;
  ExpandAll(server->node);
}

// Deleting the server's node deletes what hangs below it, so the four pointers are cleared
// together. The serial is raised first because a load may be waiting with pointers into this
// branch; it counts for the whole window, so waiting loads of other servers end too.
void TMainForm::ClearServerView(const TServerPtr& server) {
  ++viewSerial_;
  if (server->node) {
    QTreeWidgetItem* root = TrvMain->topLevelItem(0);
    delete root->takeChild(root->indexOfChild(server->node));
  }
  server->node = server->clients = server->topics = server->subscriptions = nullptr;
  server->loaded = false;
  server->nodeRows.clear();
  shownNodeRows_ = nullptr;
  EmptyGrid(SgrNode);
}

// The parent decides what a clicked node stands for: below Clients it is a client, whose sessions
// are fetched, below a Sessions node a session and below Topics a topic, each shown in its grid.
// The root and a server's own node load nothing.
void TMainForm::TrvMainClick() {
  const QList<QTreeWidgetItem*> selected = TrvMain->selectedItems();
  QTreeWidgetItem* node = selected.isEmpty() ? nullptr : selected.first();
  if (!client_ || node == nullptr || node->parent() == nullptr) return;
  const TServerPtr server = ServerOf(node);
  if (!server || !server->client) return;
  const TClient client = server->client;
  QTreeWidgetItem* parent = node->parent();
  if (parent == server->clients) {
    // LoadSessions adds the Sessions node before it waits, so a second click during the wait finds
    // a child and does not load again.
    if (node->childCount() == 0) LoadSessions(client, node);
  } else if (NodeText(parent) == "Sessions") {
    FillSessionGrid(client, NodeText(node));
  } else if (parent == server->topics) {
    FillTopicGrid(client, NodeText(node));
  }
}

void TMainForm::LoadSessions(const TClient& client, QTreeWidgetItem* clientNode) {
  // Copied and not raised, since adding sessions does not outdate other loads, while a cleared or
  // rebuilt view outdates this one.
  const std::uint64_t view = viewSerial_;
  QTreeWidgetItem* sessions = AddNode(clientNode, "Sessions", TImageList::iiPlugConnect);
  const std::string name = NodeText(clientNode);
  // The nodes live as long as the view; a clearing during the wait ends this here.
  const std::string list = QueryFor(client, SessionListQuery(name), viewSerial_, view);
  QList<QTreeWidgetItem*> nodes;
  const QIcon icon = ImageList1->Icon(TImageList::iiDocumentPages);
  for (const std::string& item : SplitAdminList(list))
    nodes.append(NewNode(SessionNodeText(name, item), icon, TImageList::iiDocumentPages));
  sessions->addChildren(nodes);
  ExpandAll(clientNode);
}

// A click on another session during the wait raises sessionSerial_ and ends this fill, so the grid
// shows the session clicked last. Topics have their own counter and are not disturbed.
void TMainForm::FillSessionGrid(const TClient& client, const std::string& session) {
  ++sessionSerial_;
  EmptyGrid(SgrSession);
  std::vector<std::string> queries;
  for (const TAdminQuery& q : kSessionQueries) queries.push_back("client/" + session + std::string(q.query));
  const std::vector<TQueryAnswer> answers = QueryAllFor(client, queries, sessionSerial_, sessionSerial_);
  for (std::size_t i = 0; i < kSessionQueries.size(); ++i)
    AddAnsweredRow(SgrSession, kSessionQueries[i].caption, answers[i]);
  RemoveLastRow(SgrSession);
  SgrSession->show();
  PgcMain->setCurrentWidget(TbsSession);
}

// A single query, so it goes through AddTopicRow instead of a batch. EmptyGrid leaves one row,
// AddTopicRow makes it two and RemoveLastRow brings it back to one.
void TMainForm::FillTopicGrid(const TClient& client, const std::string& topic) {
  ++topicSerial_;
  EmptyGrid(SgrTopic);
  AddTopicRow(client, kTopicCaption, TopicQuery(topic));
  RemoveLastRow(SgrTopic);
  SgrTopic->show();
  PgcMain->setCurrentWidget(TbsTopic);
}

// Acting on a server.

void TMainForm::ActionQuitExecute() { close(); }

// A missing client and a missing access object give the same error. Publish and erase call this
// after the user has answered, since the connection can end while a dialog is open.
IXmlBlasterAccess& TMainForm::AccessOf(const TServerEntry& server) const {
  if (!server.client) throw std::runtime_error("Not connected!");
  server.client->CheckConnected();
  const IXmlBlasterAccessPtr access = server.client->GetAccess();
  if (!access) throw std::runtime_error("Not connected!");
  return *access;
}

// The server comes back through the parameter even when the result is null, and
// ActionPublishExecute uses it to publish to the server of whichever node is selected. For a null
// node ServerOf gives null, so node is not read.
QTreeWidgetItem* TMainForm::SelectedTopic(TServerPtr& server) const {
  QTreeWidgetItem* node = TrvMain->currentItem();
  server = ServerOf(node);
  return server && node->parent() == server->topics ? node : nullptr;
}

// Clients have a Sessions node each, so the parent is told by its stored name, which renaming in
// the tree does not change.
QTreeWidgetItem* TMainForm::SelectedSession(TServerPtr& server) const {
  QTreeWidgetItem* node = TrvMain->currentItem();
  server = ServerOf(node);
  return server && node->parent() != nullptr && NodeText(node->parent()) == "Sessions" ? node : nullptr;
}

// Leaving the dialog or the question sends nothing. A selected topic is just the proposal for the
// dialog; the oid sent is the one in its answer.
void TMainForm::ActionPublishExecute() {
  TServerPtr server;
  QTreeWidgetItem* topic = SelectedTopic(server);
  if (!server) server = SelectedServer();
  if (!server || !server->client) throw std::runtime_error("Connect to a server first");
  const std::optional<TPublishRequest> request = PublishQuery ? PublishQuery(topic ? NodeText(topic) : "") : std::nullopt;
  if (!request) return;
  if (request->oid.empty()) throw std::runtime_error("A message needs the oid of its topic");
  const std::string question = "Publish " + std::to_string(request->content.size()) + " bytes to the topic \"" +
                               request->oid + "\" on " + server->status.label + "?";
  if (!Confirm || !Confirm(question)) return;
  IXmlBlasterAccess& access = AccessOf(*server);
  const IXmlConverterPtr converter = access.GetXmlConverter();
  // Key and qos travel as XML from the connection's converter. A qos given in the dialog is sent
  // as it is, and an empty one is replaced with that of a new TPublishQos.
  const std::string key = converter->PublishKeyToXml(std::make_shared<TPublishKey>(request->oid));
  const std::string qos =
      request->qos.empty() ? converter->PublishQosToXml(std::make_shared<TPublishQos>()) : request->qos;
  IPublishReturnQosPtr result;
  {
    // The inner block ends the busy display before the message box opens; otherwise the bar would
    // keep moving until the box is closed.
    const TBusy busy(busy_, PrgBusy);
    result = access.Publish(std::make_shared<TMsgUnit>(key, request->content, qos));
  }
  if (ShowInfo) ShowInfo("Published to \"" + request->oid + "\" on " + server->status.label);
}

void TMainForm::ActionPeekExecute() {
  TServerPtr server;
  QTreeWidgetItem* topic = SelectedTopic(server);
  if (!topic) throw std::runtime_error("Select a topic to peek at");
  const std::string oid = NodeText(topic);
  IXmlBlasterAccess& access = AccessOf(*server);
  IMsgUnitListPtr units;
  {
    const TBusy busy(busy_, PrgBusy);
    units = access.Get(std::make_shared<TGetKey>(oid, false), std::make_shared<TGetQos>());
  }
  if (!units || units->GetCount() == 0) {
    if (ShowInfo) ShowInfo("The topic \"" + oid + "\" holds no message");
    return;
  }
  if (ShowContent) ShowContent(oid, units->Get(0)->GetContent());
}

void TMainForm::ActionEraseExecute() {
  TServerPtr server;
  QTreeWidgetItem* topic = SelectedTopic(server);
  if (!topic) throw std::runtime_error("Select a topic to erase");
  const std::string oid = NodeText(topic);
  const std::string question = "Erase the topic \"" + oid + "\" on " + server->status.label +
                               "? Its messages and its subscriptions are removed.";
  if (!Confirm || !Confirm(question)) return;
  IXmlBlasterAccess& access = AccessOf(*server);
  // The serial is compared before server->topics is used, because a cleared view leaves that
  // pointer null. indexOfChild compares pointers without reading topic, so it can be asked about a
  // node that is already deleted.
  const std::uint64_t view = viewSerial_;
  {
    const TBusy busy(busy_, PrgBusy);
    access.Erase(std::make_shared<TEraseKey>(oid), std::make_shared<TEraseQos>());
  }
  // A view cleared or loaded anew, or a Del run while the request waited, took the node with it.
  if (view == viewSerial_ && server->topics->indexOfChild(topic) >= 0) delete topic;
  if (ShowInfo) ShowInfo("Erased \"" + oid + "\" on " + server->status.label);
}

// The kill is sent as a query, and the server's answer is shown to the user. It goes through
// QueryValue and not QueryFor, so the answer appears even when the view was rebuilt meanwhile.
void TMainForm::ActionKillSessionExecute() {
  TServerPtr server;
  QTreeWidgetItem* session = SelectedSession(server);
  if (!session) throw std::runtime_error("Select a session to kill");
  const std::string name = NodeText(session);
  const std::string question =
      "Kill the session " + name + " on " + server->status.label + "? That client is logged out.";
  if (!Confirm || !Confirm(question)) return;
  QTreeWidgetItem* sessions = session->parent();
  const std::uint64_t view = viewSerial_;
  const std::string answer = QueryValue(server->client, "client/" + name + "/?killSession");
  if (view == viewSerial_ && sessions->indexOfChild(session) >= 0) delete session;
  if (ShowInfo) ShowInfo(answer);
}

// The tests just choose the action, which looks up the current item again by itself. With neither
// a topic nor a session selected, Del does nothing.
void TMainForm::ActionDeleteExecute() {
  TServerPtr server;
  if (SelectedTopic(server)) ActionEraseExecute();
  else if (SelectedSession(server)) ActionKillSessionExecute();
}

}  // namespace ondrelxb
