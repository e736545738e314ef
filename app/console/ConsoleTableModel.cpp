#include "console/ConsoleTableModel.h"

namespace ondrelxb {

ConsoleTableModel::ConsoleTableModel(QStringList headers, QObject* parent)
    : QAbstractTableModel(parent), headers_(std::move(headers)) {}

int ConsoleTableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int ConsoleTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(headers_.size());
}

QVariant ConsoleTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount()) return {};
  const auto& row = rows_[static_cast<std::size_t>(index.row())];
  if (static_cast<std::size_t>(index.column()) >= row.size()) return {};
  const ConsoleCell& cell = row[static_cast<std::size_t>(index.column())];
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

void ConsoleTableModel::SetRows(std::vector<std::vector<ConsoleCell>> rows) {
  beginResetModel();
  rows_ = std::move(rows);
  endResetModel();
}

void ConsoleTableModel::SetRow(int row, std::vector<ConsoleCell> cells) {
  if (row < 0 || row >= rowCount()) return;
  rows_[static_cast<std::size_t>(row)] = std::move(cells);
  emit dataChanged(index(row, 0), index(row, columnCount() - 1));
}

ConsoleSortFilter::ConsoleSortFilter(QObject* parent) : QSortFilterProxyModel(parent) {
  setSortRole(ConsoleTableModel::kSortRole);
  setFilterKeyColumn(-1);
  setFilterCaseSensitivity(Qt::CaseInsensitive);
}

bool ConsoleSortFilter::lessThan(const QModelIndex& left, const QModelIndex& right) const {
  const QVariant l = left.data(ConsoleTableModel::kSortRole);
  const QVariant r = right.data(ConsoleTableModel::kSortRole);
  if (!l.isValid() || !r.isValid()) return !l.isValid() && r.isValid();  // n/a first
  const bool ln = l.typeId() == QMetaType::LongLong || l.typeId() == QMetaType::Double;
  const bool rn = r.typeId() == QMetaType::LongLong || r.typeId() == QMetaType::Double;
  if (ln && rn) return l.toDouble() < r.toDouble();
  if (ln != rn) return ln;  // numbers before text
  return QString::localeAwareCompare(l.toString(), r.toString()) < 0;
}

void ConsoleSortFilter::SetFilterText(const QString& text) {
  filter_ = text;
  invalidateFilter();
}

bool ConsoleSortFilter::filterAcceptsRow(int row, const QModelIndex& parent) const {
  const QString& pattern = filter_;
  if (pattern.isEmpty()) return true;
  for (int column = 0; column < sourceModel()->columnCount(parent); ++column) {
    const QModelIndex index = sourceModel()->index(row, column, parent);
    if (index.data(Qt::DisplayRole).toString().contains(pattern, Qt::CaseInsensitive) ||
        index.data(ConsoleTableModel::kRawRole).toString().contains(pattern, Qt::CaseInsensitive)) {
      return true;
    }
  }
  return false;
}

}  // namespace ondrelxb
