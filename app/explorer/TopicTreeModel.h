#pragma once

#include <QAbstractItemModel>
#include <QColor>

#include <functional>

#include "explorer/TopicTree.h"

class QPalette;

namespace ondrelxb::explorer {

// The topic tree for a QTreeView: name, messages, messages per second, last message.
// Rows follow TopicTree's shown lists; new topics come as inserted rows, a search or
// sort as one layout change that keeps expanded branches and the selection.
class TopicTreeModel : public QAbstractItemModel {
  Q_OBJECT

 public:
  enum Column { kName, kCount, kRate, kLast, kColumnCount };
  // How long a branch stays lit after a message.
  static constexpr int kLitMs = 1000;

  explicit TopicTreeModel(TopicTree& tree, QObject* parent = nullptr);

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

  const TopicNode* NodeAt(const QModelIndex& index) const;
  QModelIndex IndexOf(const TopicNode* node, int column = 0) const;

  // Runs a change of TopicTree's order or filter as one layout change.
  void ChangeLayout(const std::function<void()>& change);
  // Runs a change that replaces much of the tree (a clear, a load) as a reset.
  void Reset(const std::function<void()>& change);
  // The counts, rates, times and lights changed: repaint.
  void Refresh();

  // The background of a lit row in this palette.
  static QColor LitColour(const QPalette& palette);

  // Steady time for the lights; tests set their own.
  std::function<Clock::time_point()> Now = [] { return Clock::now(); };

 private:
  TopicTree& tree_;
};

}  // namespace ondrelxb::explorer
