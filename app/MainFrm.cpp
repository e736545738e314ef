#include "MainFrm.h"

#include <QAction>
#include <QCoreApplication>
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

#include <charconv>
#include <stdexcept>

#include "ImageList.h"
#include "LocalAddress.h"
#include "admin/AdminView.h"
#include "client/zvOndrelXBExpress.h"
#include "platform/Utf8.h"
#include "qos/xbQosTypes.h"

namespace ondrelxb {

namespace {

// A fill or load whose view was rebuilt by a handler run inside its wait; it ends quietly.
class TSuperseded {};

QString ToQString(std::string_view text) {
  const auto size = static_cast<qsizetype>(text.size());
  return IsValidUtf8(text) ? QString::fromUtf8(text.data(), size) : QString::fromLatin1(text.data(), size);
}

std::string ToStdString(const QString& text) { return text.toUtf8().toStdString(); }

constexpr int kRawTextRole = TMainForm::kImageIndexRole + 1;

QTreeWidgetItem* NewNode(const std::string& text, const QIcon& icon, int image) {
  auto* node = new QTreeWidgetItem(QStringList{ToQString(text)});
  node->setIcon(0, icon);
  node->setData(0, TMainForm::kImageIndexRole, image);
  // The server's bytes, so a name that is not UTF-8 goes back unchanged.
  if (!IsValidUtf8(text)) node->setData(0, kRawTextRole, QByteArray(text.data(), static_cast<qsizetype>(text.size())));
  node->setFlags(node->flags() | Qt::ItemIsEditable);
  return node;
}

// A node's text as the queries need it; the user may have edited it in place.
std::string NodeText(const QTreeWidgetItem* node) {
  const QVariant raw = node->data(0, kRawTextRole);
  if (raw.isValid()) {
    const QByteArray bytes = raw.toByteArray();
    if (QString::fromLatin1(bytes) == node->text(0)) return bytes.toStdString();
  }
  return ToStdString(node->text(0));
}

int PortFromEnvironment() {
  const std::string text = EnvOr("XB_PORT", "");
  int port = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (ec != std::errc() || end != text.data() + text.size() || port < 1 || port > 65535) return 7607;
  return port;
}

// Until the connection dialog offers TLS: XB_TLS=1 with XB_CA, XB_CERT, XB_KEY (PEM files).
TTlsSettings TlsFromEnvironment() {
  TTlsSettings tls;
  tls.enabled = EnvOr("XB_TLS", "") == "1";
  if (tls.enabled) {
    tls.caFile = EnvOr("XB_CA", "");
    tls.certFile = EnvOr("XB_CERT", "");
    tls.keyFile = EnvOr("XB_KEY", "");
  }
  return tls;
}

void ExpandAll(QTreeWidgetItem* node) {
  if (node->childCount() == 0) return;
  node->setExpanded(true);
  for (int i = 0; i < node->childCount(); ++i) ExpandAll(node->child(i));
}

void EmptyGrid(QTableWidget* grid) {
  grid->setRowCount(0);
  grid->setRowCount(1);
}

void RemoveLastRow(QTableWidget* grid) { grid->setRowCount(grid->rowCount() - 1); }

}  // namespace

TMainForm::TMainForm(QWidget* parent) : QMainWindow(parent) {
  InputQuery = [this](const std::string& title, const std::string& prompt,
                      const std::string& text) -> std::optional<std::string> {
    QInputDialog dialog(this);
    dialog.setWindowTitle(ToQString(title));
    dialog.setLabelText(ToQString(prompt));
    dialog.setTextValue(ToQString(text).left(255));
    if (auto* edit = dialog.findChild<QLineEdit*>()) edit->setMaxLength(255);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return ToStdString(dialog.textValue());
  };
  ShowError = [this](const std::string& message) {
    QMessageBox::critical(this, QCoreApplication::applicationName(), ToQString(message));
  };
  ProposeAddress = [] { return EnvOr("XB_HOST", LocalIPv4Address()); };
  PassWord = [] { return EnvOr("XB_PASSWORD", ""); };
  serverPort_ = PortFromEnvironment();

  setObjectName(QStringLiteral("MainForm"));
  setWindowTitle(QStringLiteral("Ondrel XB Client - Brenvo Demo Application"));
  ImageList1 = new TImageList(this);
  CreateActions();
  CreateControls();
  resize(753, 535);
  move(0, 0);
  FormCreate();
}

TMainForm::~TMainForm() { FormDestroy(); }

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
}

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
  auto* root = new QTreeWidgetItem(TrvMain, QStringList{QStringLiteral("Connections")});
  root->setIcon(0, ImageList1->Icon(TImageList::iiFolderOpen));
  root->setData(0, kImageIndexRole, TImageList::iiFolderOpen);
  root->setFlags(root->flags() | Qt::ItemIsEditable);
  TrvMain->viewport()->installEventFilter(this);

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

  Splitter1->setStretchFactor(0, 0);
  Splitter1->setStretchFactor(1, 1);
  Splitter1->setSizes({345, 753 - 345});

  StatusBar1 = new QStatusBar(this);
  StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
  StatusBar1->setFixedHeight(19);
  setStatusBar(StatusBar1);
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
  if (TrvMain != nullptr && watched == TrvMain->viewport() && event->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    // After the tree has taken the click, so the selection is the one after it.
    QMetaObject::invokeMethod(this, [this] { RunGuarded([this] { TrvMainClick(); }); }, Qt::QueuedConnection);
  }
  return QMainWindow::eventFilter(watched, event);
}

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

std::string TMainForm::ShownError(std::string message) const {
  // The login's password and the one the next login would send.
  const std::string used = client_ ? client_->GetOptionsConnect()->GetPassWord() : std::string();
  message = RedactLoginSecrets(std::move(message), used);
  const std::string next = PassWord ? PassWord() : std::string();
  if (next != used) message = RedactLoginSecrets(std::move(message), next);
  return message;
}

void TMainForm::SetConnectMark(bool on) {
  connectMark_ = on;
  ActionConnect->setChecked(on);
}

void TMainForm::FormCreate() { PgcMain->setCurrentWidget(TabSheet1); }

void TMainForm::FormDestroy() {}

void TMainForm::ActionManager1Update() {}

void TMainForm::ActionUnregisterExecute() {}

void TMainForm::ActionRegisterExecute() {
  const std::string proposal = ProposeAddress ? ProposeAddress() : std::string();
  const std::optional<std::string> answer =
      InputQuery ? InputQuery("Register xmlBlaster Connection", "IP Address", proposal) : std::nullopt;
  serverAddress_ = answer ? *answer : proposal;
}

void TMainForm::ActionConnectExecute() {
  // Only the handlers set the check mark; undo the toggle the trigger itself made.
  SetConnectMark(connectMark_);
  if (client_) ActionDisconnectExecute();
  if (serverAddress_.empty()) ActionRegisterExecute();
  const std::uint64_t action = ++actionSerial_;
  const TClient client = std::make_shared<TOndrelXBExpress>();
  client_ = client;
  if (ClientCreated) ClientCreated(*client);
  try {
    TOptionsConnect* options = client->GetOptionsConnect();
    options->SetSessionName("joe");
    client->SetHost(serverAddress_);
    client->SetPort(serverPort_);
    client->SetTls(TlsFromEnvironment());
    options->SetUserName("username");
    options->SetPassWord(PassWord ? PassWord() : std::string());
    client->Open();
    if (action != actionSerial_) {
      // A Disconnect ran during the login and switched this component off; do not keep
      // a session the window no longer shows.
      if (client->GetConnected()) client->Disconnect(std::make_shared<TDisconnectQos>());
      throw TSuperseded();
    }
    LoadServerView(client);
  } catch (...) {
    if (action == actionSerial_) SetConnectMark(true);
    throw;
  }
  SetConnectMark(true);
}

void TMainForm::ActionDisconnectExecute() {
  const std::uint64_t action = ++actionSerial_;
  try {
    if (const TClient client = client_) client->Close();
    ClearServerView();
  } catch (...) {
    if (action == actionSerial_) SetConnectMark(false);
    throw;
  }
  if (action == actionSerial_) SetConnectMark(false);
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
  return ondrelxb::QueryValue(
      [client](const IGetKeyPtr& key, const IGetQosPtr& qos) { return client->Get(key, qos); }, query);
}

std::string TMainForm::QueryFor(const TClient& client, std::string_view query, const std::uint64_t& serial,
                                std::uint64_t expected) {
  std::string value;
  try {
    value = QueryValue(client, query);
  } catch (...) {
    if (serial != expected) throw TSuperseded();
    throw;
  }
  if (serial != expected) throw TSuperseded();
  return value;
}

std::string TMainForm::AddRow(QTableWidget* grid, const TClient& client, std::string_view caption,
                              std::string_view query, const std::uint64_t& serial, std::uint64_t expected) {
  std::string value = QueryFor(client, query, serial, expected);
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

void TMainForm::LoadServerView(const TClient& client) {
  ++viewSerial_;
  QTreeWidgetItem* root = TrvMain->topLevelItem(0);
  serverNode_ = AddNode(root, client->GetHost(), TImageList::iiServer);
  TrvMain->scrollToItem(serverNode_);
  TrvMain->setCurrentItem(serverNode_);
  clientsNode_ = AddNode(serverNode_, "Clients", TImageList::iiPeople);
  topicsNode_ = AddNode(serverNode_, "Topics", TImageList::iiBook);
  subscriptionsNode_ = AddNode(serverNode_, "Subscriptions", TImageList::iiPencilLine);
  PgcMain->setCurrentWidget(TabSheet1);
  SgrNode->hide();
  for (const TAdminQuery& q : kNodeQueries) {
    const std::string value = AddNodeRow(client, q.caption, q.query);
    switch (q.list) {
      case lkClients: AddNodes(clientsNode_, value, TImageList::iiFolderClosed); break;
      case lkTopics: AddNodes(topicsNode_, value, TImageList::iiDocumentPages); break;
      case lkSubscriptions: AddNodes(subscriptionsNode_, value, TImageList::iiDocumentPages); break;
      case lkNone: break;
    }
  }
  RemoveLastRow(SgrNode);
  SgrNode->show();
  ExpandAll(serverNode_);
}

void TMainForm::ClearServerView() {
  ++viewSerial_;
  QTreeWidgetItem* root = TrvMain->topLevelItem(0);
  const QList<QTreeWidgetItem*> nodes = root->takeChildren();
  qDeleteAll(nodes);
  serverNode_ = clientsNode_ = topicsNode_ = subscriptionsNode_ = nullptr;
  EmptyGrid(SgrNode);
}

void TMainForm::TrvMainClick() {
  const TClient client = client_;
  const QList<QTreeWidgetItem*> selected = TrvMain->selectedItems();
  QTreeWidgetItem* node = selected.isEmpty() ? nullptr : selected.first();
  if (!client || node == nullptr || node->parent() == nullptr) return;
  QTreeWidgetItem* parent = node->parent();
  if (parent == clientsNode_) {
    if (node->childCount() == 0) LoadSessions(client, node);
  } else if (parent->text(0) == QStringLiteral("Sessions")) {
    FillSessionGrid(client, NodeText(node));
  } else if (parent == topicsNode_) {
    FillTopicGrid(client, NodeText(node));
  }
}

void TMainForm::LoadSessions(const TClient& client, QTreeWidgetItem* clientNode) {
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

void TMainForm::FillSessionGrid(const TClient& client, const std::string& session) {
  ++sessionSerial_;
  EmptyGrid(SgrSession);
  for (const TAdminQuery& q : kSessionQueries) AddSessionRow(client, q.caption, session + std::string(q.query));
  RemoveLastRow(SgrSession);
  SgrSession->show();
  PgcMain->setCurrentWidget(TbsSession);
}

void TMainForm::FillTopicGrid(const TClient& client, const std::string& topic) {
  ++topicSerial_;
  EmptyGrid(SgrTopic);
  AddTopicRow(client, kTopicCaption, TopicQuery(topic));
  RemoveLastRow(SgrTopic);
  SgrTopic->show();
  PgcMain->setCurrentWidget(TbsTopic);
}

}  // namespace ondrelxb
