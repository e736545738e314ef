#include "explorer/TopicTreeModel.h"

#include <QBrush>
#include <QColor>
#include <QDateTime>
#include <QFont>
#include <QGuiApplication>
#include <QPalette>

namespace ondrelxb::explorer {

TopicTreeModel::TopicTreeModel(TopicTree& tree, QObject* parent) : QAbstractItemModel(parent), tree_(tree) {
  tree_.SetObserver({[this](TopicNode* p, int row) { beginInsertRows(IndexOf(p), row, row); },
                     [this] { endInsertRows(); }});
}

const TopicNode* TopicTreeModel::NodeAt(const QModelIndex& index) const {
  return index.isValid() ? static_cast<const TopicNode*>(index.internalPointer()) : &tree_.Root();
}

QModelIndex TopicTreeModel::IndexOf(const TopicNode* node, int column) const {
  if (node == nullptr || node->parent == nullptr || !node->inView) return {};
  return createIndex(RowOf(*node), column, const_cast<TopicNode*>(node));
}

QModelIndex TopicTreeModel::index(int row, int column, const QModelIndex& parent) const {
  const TopicNode* p = NodeAt(parent);
  if (row < 0 || column < 0 || column >= kColumnCount || static_cast<std::size_t>(row) >= p->shown.size()) return {};
  return createIndex(row, column, p->shown[static_cast<std::size_t>(row)]);
}

QModelIndex TopicTreeModel::parent(const QModelIndex& child) const {
  if (!child.isValid()) return {};
  return IndexOf(NodeAt(child)->parent);
}

int TopicTreeModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid() && parent.column() != 0) return 0;
  return static_cast<int>(NodeAt(parent)->shown.size());
}

int TopicTreeModel::columnCount(const QModelIndex&) const { return kColumnCount; }

QVariant TopicTreeModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  const TopicNode& n = *NodeAt(index);
  switch (role) {
    case Qt::DisplayRole:
      switch (index.column()) {
        case kName: return n.name.empty() ? tr("(empty)") : QString::fromStdString(n.name);
        case kCount: return QVariant::fromValue<qulonglong>(n.count);
        case kRate: return QString::number(n.rate, 'f', 1);
        case kLast:
          if (n.count == 0) return QString();
          return QDateTime::fromMSecsSinceEpoch(
                     std::chrono::duration_cast<std::chrono::milliseconds>(n.last.time_since_epoch()).count())
              .toString(QStringLiteral("HH:mm:ss.zzz"));
      }
      break;
    case Qt::ToolTipRole:
      if (n.topic) return QString::fromStdString(n.oid) + (n.erased ? tr(" (erased)") : QString());
      break;
    case Qt::FontRole:
      if (n.erased) {
        QFont f;
        f.setItalic(true);
        f.setStrikeOut(true);
        return f;
      }
      break;
    case Qt::BackgroundRole:
      if (n.count > 0 && Now() - n.lit < std::chrono::milliseconds(kLitMs))
        return QBrush(LitColour(QGuiApplication::palette()));
      break;
    case Qt::TextAlignmentRole:
      if (index.column() != kName) return int(Qt::AlignRight | Qt::AlignVCenter);
      break;
  }
  return {};
}

QColor TopicTreeModel::LitColour(const QPalette& palette) {
  // A tint of the selection colour over the base keeps the palette's text readable, dark or light.
  const QColor base = palette.color(QPalette::Base);
  const QColor mark = palette.color(QPalette::Highlight);
  constexpr float kTint = 0.35f;
  const auto mix = [](float a, float b) { return a + (b - a) * kTint; };
  return QColor::fromRgbF(mix(base.redF(), mark.redF()), mix(base.greenF(), mark.greenF()),
                          mix(base.blueF(), mark.blueF()));
}

QVariant TopicTreeModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  switch (section) {
    case kName: return tr("Topic");
    case kCount: return tr("Messages");
    case kRate: return tr("Per second");
    case kLast: return tr("Last");
  }
  return {};
}

void TopicTreeModel::ChangeLayout(const std::function<void()>& change) {
  emit layoutAboutToBeChanged();
  const QModelIndexList before = persistentIndexList();
  std::vector<const TopicNode*> nodes;
  nodes.reserve(static_cast<std::size_t>(before.size()));
  for (const QModelIndex& i : before) nodes.push_back(NodeAt(i));
  change();
  QModelIndexList after;
  after.reserve(before.size());
  for (qsizetype i = 0; i < before.size(); ++i) after.push_back(IndexOf(nodes[static_cast<std::size_t>(i)], before[i].column()));
  changePersistentIndexList(before, after);
  emit layoutChanged();
}

void TopicTreeModel::Reset(const std::function<void()>& change) {
  beginResetModel();
  const auto observer = [this] {
    return TopicTree::Observer{[this](TopicNode* p, int row) { beginInsertRows(IndexOf(p), row, row); },
                               [this] { endInsertRows(); }};
  };
  tree_.SetObserver({});
  change();
  tree_.SetObserver(observer());
  endResetModel();
}

void TopicTreeModel::Refresh() {
  const int rows = rowCount();
  if (rows > 0) emit dataChanged(index(0, 0), index(rows - 1, kColumnCount - 1));
}

}  // namespace ondrelxb::explorer
