#pragma once

#include <QAbstractTableModel>
#include <QSortFilterProxyModel>
#include <QStringList>
#include <functional>
#include <vector>

#include "console/ConsoleFormat.h"

namespace ondrelxb {

// A table of cells: shows the human text, tells the server's text in the tooltip
// and under kRawRole, sorts by each cell's sort key. The cells are either held here
// (SetRows) or made when asked for from the caller's data (SetSource), so a table
// of many rows holds no cell it does not show.
class ConsoleTableModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  static constexpr int kRawRole = Qt::UserRole + 1;
  static constexpr int kSortRole = Qt::UserRole + 2;

  explicit ConsoleTableModel(QStringList headers, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  using CellSource = std::function<ConsoleCell(int row, int column)>;

  void SetRows(std::vector<std::vector<ConsoleCell>> rows);
  void SetRow(int row, std::vector<ConsoleCell> cells);
  // Rows made from the source; a new count resets the view.
  void SetSource(int rows, CellSource source);
  // More rows of the source at the end.
  void AppendRows(int count);
  // The source's rows first..last changed.
  void RowsChanged(int first, int last);
  std::vector<ConsoleCell> Row(int row) const;
  const QStringList& Headers() const { return headers_; }

 private:
  QStringList headers_;
  ConsoleCell CellAt(int row, int column) const;

  std::vector<std::vector<ConsoleCell>> rows_;
  CellSource source_;
  int sourceRows_ = 0;
};

// Sorts by the sort keys (n/a first), filters on any column's shown or raw text.
class ConsoleSortFilter : public QSortFilterProxyModel {
  Q_OBJECT

 public:
  explicit ConsoleSortFilter(QObject* parent = nullptr);
  // Rows whose shown or raw text holds the text, in any column, any case.
  void SetFilterText(const QString& text);
  const QString& FilterText() const { return filter_; }

 protected:
  bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;
  bool filterAcceptsRow(int row, const QModelIndex& parent) const override;

 private:
  QString filter_;
};

}  // namespace ondrelxb
