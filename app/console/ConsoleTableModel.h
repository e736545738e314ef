#pragma once

#include <QAbstractTableModel>
#include <QAbstractProxyModel>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

#include "console/ConsoleFormat.h"

class QThreadPool;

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
  // The source's rows first..last go; erase drops them from the caller's data between the signals.
  void RemoveRows(int first, int last, const std::function<void()>& erase);
  // The source now has count rows, its order anew: the view resets.
  void ResetRows(int count);
  std::vector<ConsoleCell> Row(int row) const;
  const QStringList& Headers() const { return headers_; }
  ConsoleCell CellAt(int row, int column) const;

 private:
  QStringList headers_;

  std::vector<std::vector<ConsoleCell>> rows_;
  CellSource source_;
  int sourceRows_ = 0;
};

struct ConsoleSortMailbox;

// Sorts by the sort keys (n/a first), filters on any column's shown or raw text. A
// table of up to kSyncRows rows is sorted and filtered at once; a larger one reads its
// rows' texts in slices between the event loop's turns and sorts and filters them on
// another thread, so a keystroke never holds the window. Until the answer comes, the
// rows shown stay those of the last answer.
class ConsoleSortFilter : public QAbstractProxyModel {
  Q_OBJECT

 public:
  static constexpr int kSyncRows = 5000;
  // A large table's rows added or changed are placed at most this often.
  static constexpr int kResortMs = 500;

  explicit ConsoleSortFilter(QObject* parent = nullptr);
  ~ConsoleSortFilter() override;

  void setSourceModel(QAbstractItemModel* model) override;
  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QModelIndex mapToSource(const QModelIndex& proxy) const override;
  QModelIndex mapFromSource(const QModelIndex& source) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

  // Rows whose shown or raw text holds the text, in any column, any case.
  void SetFilterText(const QString& text);
  const QString& FilterText() const { return filter_; }
  int SortColumn() const { return sortColumn_; }
  // A sort or filter is still on its way.
  bool Pending() const { return wanted_ || slicing_ || running_ || resortQueued_; }
  // Slices of texts read so far (tests see that the work was cut).
  int SlicesRun() const { return slices_; }
  // Where the sorts and searches of every table run.
  static QThreadPool* Pool();

 signals:
  // The rows shown answer the last sort and filter.
  void Settled();

 public:
  struct Key {
    unsigned char kind = 0;  // 0 none (first), 1 number, 2 text
    double number = 0;
    QString text;
  };
  struct Job;

 private:
  void SourceReset();
  void SourceInserted(int first, int last);
  void SourceAboutToRemove(int first, int last);
  void SourceRemoved(int first, int last);
  void SourceChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight);
  void Extract(int row);
  bool Accepted(int row) const;
  void Request();
  void ResortSoon();
  void Slice();
  void Launch();
  void Finished(std::vector<int> rows, unsigned long long generation, int count);
  void Apply(std::vector<int> rows);
  void Identity();

  QString filter_;
  QString needle_;  // the filter in lower case
  QByteArray needleUtf8_;
  int sortColumn_ = -1;
  Qt::SortOrder order_ = Qt::AscendingOrder;
  std::vector<int> rows_;   // proxy row -> source row
  std::vector<int> where_;  // source row -> proxy row, -1 when filtered out
  std::vector<QByteArray> hay_;  // each source row's texts, lowered, in UTF-8, once a filter needs them
  std::vector<Key> keys_;     // each source row's sort key, once a sort needs them
  std::vector<unsigned char> known_;  // bit 1: hay_ read, bit 2: keys_ read
  int cursor_ = 0;  // the next row a slice reads
  bool wanted_ = false;
  bool slicing_ = false;
  bool running_ = false;
  bool resortQueued_ = false;
  int slices_ = 0;
  unsigned long long generation_ = 0;  // every reset, removal and answer given at once: older answers do not fit
  std::shared_ptr<ConsoleSortMailbox> mailbox_;
};

}  // namespace ondrelxb
