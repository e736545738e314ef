#include "console/ConsoleTableModel.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace ondrelxb {

ConsoleTableModel::ConsoleTableModel(QStringList headers, QObject* parent)
    : QAbstractTableModel(parent), headers_(std::move(headers)) {}

int ConsoleTableModel::rowCount(const QModelIndex& parent) const {
  // A valid parent is a cell, and cells of a flat table have no children.
  if (parent.isValid()) return 0;
  return source_ ? sourceRows_ : static_cast<int>(rows_.size());
}

int ConsoleTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(headers_.size());
}

QVariant ConsoleTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount()) return {};
  // The whole cell is built for each role asked, so in source mode the callback runs many times
  // per painted cell and should be cheap.
  const ConsoleCell cell = CellAt(index.row(), index.column());
  switch (role) {
    case Qt::DisplayRole:
      return cell.display;
    case Qt::ToolTipRole:
      // The server's text; a long value is whole here even where the column cuts it.
      return cell.tip.isEmpty() ? cell.raw : cell.tip;
    case kRawRole:
      return cell.raw;
    case kSortRole:
      return cell.sortKey;
    case Qt::TextAlignmentRole:
      // The key's type decides, not the shown text: a number displayed with a unit still aligns
      // right.
      return cell.sortKey.typeId() == QMetaType::LongLong || cell.sortKey.typeId() == QMetaType::Double
                 ? QVariant(Qt::AlignRight | Qt::AlignVCenter)
                 : QVariant();
    default:
      return {};
  }
}

QVariant ConsoleTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < headers_.size()) {
    return headers_[section];
  }
  return QAbstractTableModel::headerData(section, orientation, role);
}

ConsoleCell ConsoleTableModel::CellAt(int row, int column) const {
  if (source_) return source_(row, column);
  const auto& cells = rows_[static_cast<std::size_t>(row)];
  // A held row may be shorter than the headers; its missing columns read as empty cells.
  return static_cast<std::size_t>(column) < cells.size() ? cells[static_cast<std::size_t>(column)] : ConsoleCell{};
}

std::vector<ConsoleCell> ConsoleTableModel::Row(int row) const {
  if (row < 0 || row >= rowCount()) throw std::out_of_range("no row " + std::to_string(row));
  std::vector<ConsoleCell> cells;
  for (int c = 0; c < columnCount(); ++c) cells.push_back(CellAt(row, c));
  return cells;
}

void ConsoleTableModel::SetRows(std::vector<std::vector<ConsoleCell>> rows) {
  beginResetModel();
  source_ = nullptr;
  sourceRows_ = 0;
  rows_ = std::move(rows);
  endResetModel();
}

void ConsoleTableModel::SetRow(int row, std::vector<ConsoleCell> cells) {
  // In source mode rows_ is empty while rowCount still counts the source's rows, so indexing it
  // would run past the end.
  if (source_ || row < 0 || row >= rowCount()) return;
  rows_[static_cast<std::size_t>(row)] = std::move(cells);
  emit dataChanged(index(row, 0), index(row, columnCount() - 1));
}

void ConsoleTableModel::SetSource(int rows, CellSource source) {
  beginResetModel();
  rows_.clear();
  source_ = std::move(source);
  // An empty callback leaves the model in held mode with no rows.
  sourceRows_ = source_ ? rows : 0;
  endResetModel();
}

void ConsoleTableModel::AppendRows(int count) {
  if (!source_ || count <= 0) return;
  // The last index is inclusive: 5 rows plus 3 announces 5 to 7. The caller's data must already
  // hold the new rows, as views may ask for them once the insert ends.
  beginInsertRows({}, sourceRows_, sourceRows_ + count - 1);
  sourceRows_ += count;
  endInsertRows();
}

void ConsoleTableModel::RowsChanged(int first, int last) {
  first = std::max(first, 0);
  // On an empty table last becomes -1, so nothing is emitted.
  last = std::min(last, rowCount() - 1);
  if (first > last) return;
  emit dataChanged(index(first, 0), index(last, columnCount() - 1));
}

void ConsoleTableModel::RemoveRows(int first, int last, const std::function<void()>& erase) {
  if (!source_ || first < 0 || last >= sourceRows_ || first > last) return;
  beginRemoveRows({}, first, last);
  erase();
  sourceRows_ -= last - first + 1;
  endRemoveRows();
}

void ConsoleTableModel::ResetRows(int count) {
  if (!source_) return;
  beginResetModel();
  sourceRows_ = count;
  endResetModel();
}

}  // namespace ondrelxb
