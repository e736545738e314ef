#include "MainFrm.h"

// The server tree: a server's nodes and lists, the selection and the status it shows.

#include <QAccessible>
#include <QLabel>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QElapsedTimer>
#include <QTreeWidget>

#include <algorithm>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ImageList.h"
#include "MainFrmShared.h"
#include "admin/AdminView.h"
#include "admin/MemoryRelease.h"
#include "client/zvOndrelXBExpress.h"
#include "platform/EventHost.h"

namespace ondrelxb {

using namespace mainform;

namespace {

// Nodes made or deleted between two turns of the window's events: a server of 100,000
// clients and topics is built and cleared in slices.
constexpr int kNodesPerSlice = 4000;

// A listed client or topic: its name's bytes, its picture kept as the shared icon and an
// index, and no table of roles or texts of its own (a server of 100,000 clients and topics
// has 200,000 of them): the label is made from the name when the view asks. A label set
// later is kept by the item beside the name.
class TListNode final : public QTreeWidgetItem {
 public:
  TListNode(std::string_view name, const QIcon& icon, int image)
      : QTreeWidgetItem(UserType),
        icon_(icon),
        image_(image),
        name_(name.data(), static_cast<qsizetype>(name.size())) {}
  QVariant data(int column, int role) const override {
    if (column == 0) {
      switch (role) {
        case Qt::DisplayRole:
        case Qt::EditRole: {
          // A label set later is the item's own; none costs no room.
          const QVariant label = QTreeWidgetItem::data(column, role);
          if (label.isValid()) return label;
          return ToQString(std::string_view(name_.constData(), static_cast<std::size_t>(name_.size())));
        }
        case Qt::DecorationRole:
          return icon_;
        case TMainForm::kImageIndexRole:
          return image_;
        case kServerNameRole:
          return name_;
        default:
          break;
      }
    }
    return QTreeWidgetItem::data(column, role);
  }
  void setData(int column, int role, const QVariant& value) override {
    if (column != 0 || (role != Qt::DecorationRole && role != TMainForm::kImageIndexRole && role != kServerNameRole)) {
      QTreeWidgetItem::setData(column, role, value);
      return;
    }
    if (role == Qt::DecorationRole) icon_ = value.value<QIcon>();
    if (role == TMainForm::kImageIndexRole) image_ = value.toInt();
    if (role == kServerNameRole) name_ = value.toByteArray();
    emitDataChanged();
  }

 private:
  QIcon icon_;
  int image_;
  QByteArray name_;
};

// Deletes the subtrees taken out of the tree, a slice at a time, and gives the memory
// back once none is left; what is left when the window goes is deleted with it.
class TNodeReaper : public QObject {
 public:
  explicit TNodeReaper(TMainForm* form) : QObject(form), form_(form) { setObjectName("NodeReaper"); }
  ~TNodeReaper() override {
    for (QTreeWidgetItem* node : pending_) delete node;
  }
  void Add(QTreeWidgetItem* node) {
    pending_.push_back(node);
    if (pending_.size() == 1) QTimer::singleShot(0, this, [this] { Step(); });
  }

 private:
  void Step() {
    // A handler waiting for a reply may still hold a node taken out meanwhile.
    if (form_->Busy()) {
      QTimer::singleShot(kBusyRetryMs, this, [this] { Step(); });
      return;
    }
    // Children taken out all at once, then deleted as leaves: a group of 100,000 clients
    // is not walked child by child. A slice ends on time, not on a count.
    QElapsedTimer clock;
    clock.start();
    for (int n = 1; !pending_.empty(); ++n) {
      QTreeWidgetItem* node = pending_.back();
      if (node->childCount() > 0) {
        const QList<QTreeWidgetItem*> children = node->takeChildren();
        pending_.insert(pending_.end(), children.begin(), children.end());
      } else {
        pending_.pop_back();
        delete node;
      }
      if (n % 256 == 0 && clock.nsecsElapsed() > kSliceNs) break;
    }
    if (!pending_.empty()) {
      QTimer::singleShot(0, this, [this] { Step(); });
    } else {
      pending_.shrink_to_fit();
      ReleaseInBackground({});
    }
  }
  static constexpr qint64 kSliceNs = 8'000'000;
  static constexpr int kBusyRetryMs = 50;
  TMainForm* form_;
  std::vector<QTreeWidgetItem*> pending_;
};

// The window's one reaper, made when first wanted.
TNodeReaper* ReaperOf(TMainForm* form) {
  auto* reaper = form->findChild<TNodeReaper*>("NodeReaper", Qt::FindDirectChildrenOnly);
  return reaper != nullptr ? reaper : new TNodeReaper(form);
}

// A listed node's name against a server's, without a copy: 100,000 of them at every refresh.
bool HasName(const QTreeWidgetItem* node, std::string_view name) {
  const QVariant bytes = node->data(0, kServerNameRole);
  if (!bytes.isValid()) return NodeText(node) == name;
  const QByteArray held = bytes.toByteArray();
  return std::string_view(held.constData(), static_cast<std::size_t>(held.size())) == name;
}

// Removals taken one by one from a group; more take all its nodes out and put the rest back.
constexpr std::size_t kMaxSingleRemovals = 64;

}  // namespace

TMainForm::TServerPtr TMainForm::ServerOf(const QTreeWidgetItem* node) const {
  if (node == nullptr || node->parent() == nullptr) return nullptr;
  while (node->parent()->parent() != nullptr) node = node->parent();
  for (const TServerPtr& server : servers_)
    if (server->node == node) return server;
  return nullptr;
}

TMainForm::TServerPtr TMainForm::SelectedServer() const {
  if (const TServerPtr server = ServerOf(TrvMain->currentItem())) return server;
  return current_;
}

QString TMainForm::StatusBarText() const { return LblServerState ? LblServerState->text() : QString(); }

void TMainForm::UpdateStatus() {
  if (!LblServerState) return;
  const TServerPtr server = SelectedServer();
  const QString text = ToQString(ondrelxb::StatusText(server ? server->status : TServerStatus{}));
  if (LblServerState->text() == text) return;
  LblServerState->setText(text);
  LblServerState->setToolTip(text);
  QAccessibleEvent event(LblServerState, QAccessible::NameChanged);
  QAccessible::updateAccessibility(&event);
}

void TMainForm::SelectionChanged() {
  // The node grid follows the selected server, but never under a load that is filling it.
  const TServerPtr server = ServerOf(TrvMain->currentItem());
  if (server && loadsRunning_ == 0 && shownNodeRows_ != server.get()) ShowNodeRows(*server);
  UpdateStatus();
}

void TMainForm::ShowNodeRows(const TServerEntry& server) {
  shownNodeRows_ = &server;
  SgrNode->setRowCount(static_cast<int>(server.nodeRows.size()));
  for (int row = 0; row < SgrNode->rowCount(); ++row) {
    const auto& [caption, value] = server.nodeRows[static_cast<std::size_t>(row)];
    SgrNode->setItem(row, 0, new QTableWidgetItem(caption));
    SgrNode->setItem(row, 1, new QTableWidgetItem(value));
  }
}

QString TMainForm::NodeLabel(const TServerEntry& server) const {
  // Two servers on one host are told apart by their ports.
  for (const TServerPtr& other : servers_)
    if (other.get() != &server && other->host == server.host && other->node != nullptr)
      return ToQString(ServerLabel(server.host, server.port));
  return ToQString(server.client ? server.client->GetHost() : server.host);
}

QTreeWidgetItem* TMainForm::AddNode(QTreeWidgetItem* parent, const std::string& text, int image) {
  QTreeWidgetItem* node = new TListNode(text, ImageList1->Icon(image), image);
  parent->addChild(node);
  return node;
}

void TMainForm::AddNodes(QTreeWidgetItem* parent, const std::string& list, int image) {
  // One insertion per slice, the events running between them; a handler run there that
  // cleared the view ends this one.
  const std::uint64_t view = viewSerial_;
  const QIcon icon = ImageList1->Icon(image);
  const std::vector<std::string> items = SplitAdminList(list);
  for (std::size_t i = 0; i < items.size();) {
    QList<QTreeWidgetItem*> nodes;
    for (const std::size_t end = std::min(items.size(), i + kNodesPerSlice); i < end; ++i)
      nodes.append(new TListNode(items[i], icon, image));
    parent->addChildren(nodes);
    if (i == items.size()) break;
    TEventHost::ProcessEvents();
    if (viewSerial_ != view) throw TSuperseded();
  }
}

void TMainForm::LoadServerView(const TServerPtr& server) {
  ++viewSerial_;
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
  RemoveLastRow(SgrNode);
  SgrNode->show();
  for (int row = 0; row < SgrNode->rowCount(); ++row)
    server->nodeRows.emplace_back(SgrNode->item(row, 0)->text(), SgrNode->item(row, 1)->text());
  server->loaded = true;
  ExpandAll(server->node);
  // Another server selected during the load was not shown then.
  if (const TServerPtr shown = ServerOf(TrvMain->currentItem()); shown && shown != server && loadsRunning_ == 1)
    ShowNodeRows(*shown);
}

void TMainForm::UpdateList(const void* client, TAdminListKind kind, const std::vector<std::string>& items) {
  TServerPtr server;
  for (const TServerPtr& s : servers_)
    if (s->client.get() == client) server = s;
  // A load under way makes its own nodes.
  if (!server || !server->loaded || !server->node) return;
  QTreeWidgetItem* group = kind == lkClients ? server->clients
                           : kind == lkTopics ? server->topics
                           : kind == lkSubscriptions ? server->subscriptions
                                                    : nullptr;
  if (group == nullptr) return;
  const int count = group->childCount();
  // Most refreshes change nothing: the nodes in order first.
  if (count == static_cast<int>(items.size())) {
    bool same = true;
    for (int i = 0; i < count && same; ++i) same = HasName(group->child(i), items[static_cast<std::size_t>(i)]);
    if (same) return;
  }
  std::unordered_map<std::string_view, std::size_t> wanted;
  wanted.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) wanted.emplace(items[i], i);
  std::vector<char> seen(items.size(), 0);
  std::vector<int> gone;
  for (int i = 0; i < count; ++i) {
    const auto it = wanted.find(NodeText(group->child(i)));
    if (it == wanted.end() || seen[it->second]) {
      gone.push_back(i);
    } else {
      seen[it->second] = 1;
    }
  }
  if (!gone.empty()) {
    TNodeReaper* reaper = ReaperOf(this);
    if (gone.size() <= kMaxSingleRemovals) {
      for (auto i = gone.rbegin(); i != gone.rend(); ++i) reaper->Add(group->takeChild(*i));
    } else {
      const QList<QTreeWidgetItem*> all = group->takeChildren();
      QList<QTreeWidgetItem*> kept;
      kept.reserve(all.size() - static_cast<qsizetype>(gone.size()));
      std::size_t next = 0;
      for (int i = 0; i < static_cast<int>(all.size()); ++i) {
        if (next < gone.size() && gone[next] == i) {
          reaper->Add(all[i]);
          ++next;
        } else {
          kept.append(all[i]);
        }
      }
      group->addChildren(kept);
    }
  }
  const int image = kind == lkClients ? TImageList::iiFolderClosed : TImageList::iiDocumentPages;
  const QIcon icon = ImageList1->Icon(image);
  QList<QTreeWidgetItem*> nodes;
  for (std::size_t i = 0; i < items.size(); ++i)
    if (!seen[i]) nodes.append(NewNode(items[i], icon, image));
  group->addChildren(nodes);
}

void TMainForm::RefreshServerView(const TServerPtr& server) {
  // The nodes stay: the selection, what is open and the scroll with them, and no second
  // tree of 100,000 nodes is built beside the first.
  const TClient client = server->client;
  std::vector<std::string> queries;
  for (const TAdminQuery& q : kNodeQueries) queries.emplace_back(q.query);
  const std::vector<TQueryAnswer> answers = QueryAllFor(client, queries, viewSerial_, viewSerial_);
  if (!server->node || !server->loaded || server->client != client) return;  // cleared or lost meanwhile
  std::vector<std::pair<QString, QString>> rows;
  std::vector<std::pair<TAdminListKind, std::string>> lists;
  for (std::size_t i = 0; i < kNodeQueries.size(); ++i) {
    const TAdminQuery& q = kNodeQueries[i];
    std::string value = answers[i].Value();
    rows.emplace_back(ToQString(q.caption), std::unique_ptr<QTableWidgetItem>(ValueItem(value))->text());
    if (q.list != lkNone) lists.emplace_back(q.list, std::move(value));
  }
  server->nodeRows = std::move(rows);
  // A load under way fills the grid, and shows the selected server's values when done.
  if (loadsRunning_ == 0 && (shownNodeRows_ == server.get() || ServerOf(TrvMain->currentItem()) == server))
    ShowNodeRows(*server);
  // A restarted server gave its sessions new ids: a client's sessions are read again when clicked.
  for (int i = 0; i < server->clients->childCount(); ++i) {
    QTreeWidgetItem* clientNode = server->clients->child(i);
    if (clientNode->childCount() == 0) continue;
    for (QTreeWidgetItem* sessions : clientNode->takeChildren()) ReaperOf(this)->Add(sessions);
  }
  for (const auto& [kind, value] : lists) UpdateList(client.get(), kind, SplitAdminList(value));
}

void TMainForm::ClearServerView(const TServerPtr& server) {
  ++viewSerial_;
  if (server->node) {
    QTreeWidgetItem* root = TrvMain->topLevelItem(0);
    QTreeWidgetItem* node = root->takeChild(root->indexOfChild(server->node));
    ReaperOf(this)->Add(node);
  }
  server->node = server->clients = server->topics = server->subscriptions = nullptr;
  server->loaded = false;
  server->nodeRows.clear();
  shownNodeRows_ = nullptr;
  EmptyGrid(SgrNode);
}

void TMainForm::TrvMainClick() {
  const QList<QTreeWidgetItem*> selected = TrvMain->selectedItems();
  QTreeWidgetItem* node = selected.isEmpty() ? nullptr : selected.first();
  if (!client_ || node == nullptr || node->parent() == nullptr) return;
  const TServerPtr server = ServerOf(node);
  if (!server || !server->client) return;
  const TClient client = server->client;
  QTreeWidgetItem* parent = node->parent();
  if (parent == server->clients) {
    if (node->childCount() == 0) LoadSessions(client, node);
  } else if (NodeText(parent) == "Sessions") {
    FillSessionGrid(client, NodeText(node));
  } else if (parent == server->topics) {
    FillTopicGrid(client, NodeText(node));
  }
}

void TMainForm::LoadSessions(const TClient& client, QTreeWidgetItem* clientNode) {
  const std::uint64_t view = viewSerial_;
  QTreeWidgetItem* sessions = AddNode(clientNode, "Sessions", TImageList::iiPlugConnect);
  const std::string name = NodeText(clientNode);
  // The nodes live as long as the view; a clearing during the wait ends this here.
  const std::string list = QueryFor(client, SessionListQuery(name), viewSerial_, view);
  if (clientNode->treeWidget() == nullptr) return;  // the client went from the list meanwhile
  QList<QTreeWidgetItem*> nodes;
  const QIcon icon = ImageList1->Icon(TImageList::iiDocumentPages);
  for (const std::string& item : SplitAdminList(list))
    nodes.append(NewNode(SessionNodeText(name, item), icon, TImageList::iiDocumentPages));
  sessions->addChildren(nodes);
  ExpandAll(clientNode);
}

}  // namespace ondrelxb
