#include "console/ConsoleTableModel.h"

// The console's sorting and filtering: small tables at once, large ones in slices and on a pool thread.

#include <QCollator>
#include <QElapsedTimer>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <mutex>
#include <optional>
#include <utility>

#include "admin/MemoryRelease.h"

namespace ondrelxb {

// Where a pool thread hands its answer; the proxy clears owner when it goes.
struct ConsoleSortMailbox {
  std::mutex lock;
  ConsoleSortFilter* owner = nullptr;
};

namespace {

// Main-thread time one slice of reading texts may take.
constexpr qint64 kSliceNs = 8'000'000;
// More runs of removed rows than this: one layout change instead of a signal per run.
constexpr std::size_t kMaxRemoveRuns = 64;
constexpr unsigned char kHayKnown = 1;
constexpr unsigned char kKeyKnown = 2;
// The row's text is kept as it came, not in lower case, and searched without case: a
// node value listing every client is megabytes, too long to lower on the window's thread.
constexpr unsigned char kHayAsIs = 4;
constexpr qsizetype kLongHay = 64 * 1024;

}  // namespace

struct ConsoleSortFilter::Job {
  QString needle;
  std::vector<QByteArray> hay;
  std::vector<unsigned char> known;
  std::vector<Key> keys;
  int column = -1;
  Qt::SortOrder order = Qt::AscendingOrder;
  int count = 0;
};

namespace {

// The texts are kept in UTF-8, half the room of the window's own: a lowered needle is
// found in a lowered text byte for byte.
bool Holds(const QByteArray& hay, unsigned char known, const QString& needle, const QByteArray& needleUtf8) {
  if (needle.isEmpty()) return true;
  if (known & kHayAsIs) return QString::fromUtf8(hay).contains(needle, Qt::CaseInsensitive);
  return hay.contains(needleUtf8);
}

// The accepted rows in the shown order; n/a first, numbers before text, ties in source order.
std::vector<int> Compute(const QString& needle, const std::vector<QByteArray>& hay, const std::vector<unsigned char>& known,
                         const std::vector<ConsoleSortFilter::Key>& keys, int column, Qt::SortOrder order, int count) {
  std::vector<int> rows;
  rows.reserve(static_cast<std::size_t>(count));
  const QByteArray needleUtf8 = needle.toUtf8();
  for (int r = 0; r < count; ++r) {
    const auto i = static_cast<std::size_t>(r);
    if (needle.isEmpty() || Holds(hay[i], known[i], needle, needleUtf8)) rows.push_back(r);
  }
  if (column < 0) return rows;
  std::vector<std::optional<QCollatorSortKey>> text(static_cast<std::size_t>(count));
  QCollator collator;  // this thread's own
  for (const int r : rows) {
    const auto& k = keys[static_cast<std::size_t>(r)];
    if (k.kind == 2) text[static_cast<std::size_t>(r)] = collator.sortKey(k.text);
  }
  const auto less = [&](int a, int b) {
    const auto& ka = keys[static_cast<std::size_t>(a)];
    const auto& kb = keys[static_cast<std::size_t>(b)];
    if (ka.kind == 0 || kb.kind == 0) return ka.kind == 0 && kb.kind != 0;
    if (ka.kind != kb.kind) return ka.kind == 1;
    if (ka.kind == 1) return ka.number < kb.number;
    return text[static_cast<std::size_t>(a)]->compare(*text[static_cast<std::size_t>(b)]) < 0;
  };
  if (order == Qt::AscendingOrder) {
    std::stable_sort(rows.begin(), rows.end(), less);
  } else {
    std::stable_sort(rows.begin(), rows.end(), [&](int a, int b) { return less(b, a); });
  }
  return rows;
}

ConsoleSortFilter::Key KeyOf(const QVariant& v) {
  if (!v.isValid()) return {};
  switch (v.typeId()) {
    case QMetaType::LongLong:
    case QMetaType::Int:
    case QMetaType::Double:
      return {1, v.toDouble(), {}};
    default:
      return {2, 0, v.toString()};
  }
}

}  // namespace

QThreadPool* ConsoleSortFilter::Pool() {
  // One thread for every table: each thread the searches ran on would keep its own heap.
  static QThreadPool* const pool = [] {
    static QThreadPool one;
    one.setMaxThreadCount(1);
    return &one;
  }();
  return pool;
}

ConsoleSortFilter::ConsoleSortFilter(QObject* parent)
    : QAbstractProxyModel(parent), mailbox_(std::make_shared<ConsoleSortMailbox>()) {
  mailbox_->owner = this;
}

ConsoleSortFilter::~ConsoleSortFilter() {
  const std::lock_guard<std::mutex> hold(mailbox_->lock);
  mailbox_->owner = nullptr;
}

void ConsoleSortFilter::setSourceModel(QAbstractItemModel* model) {
  if (sourceModel()) disconnect(sourceModel(), nullptr, this, nullptr);
  beginResetModel();
  QAbstractProxyModel::setSourceModel(model);
  endResetModel();
  if (!model) return;
  connect(model, &QAbstractItemModel::modelAboutToBeReset, this, [this] { beginResetModel(); });
  connect(model, &QAbstractItemModel::modelReset, this, [this] { SourceReset(); });
  connect(model, &QAbstractItemModel::rowsInserted, this,
          [this](const QModelIndex&, int first, int last) { SourceInserted(first, last); });
  connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, this,
          [this](const QModelIndex&, int first, int last) { SourceAboutToRemove(first, last); });
  connect(model, &QAbstractItemModel::rowsRemoved, this,
          [this](const QModelIndex&, int first, int last) { SourceRemoved(first, last); });
  connect(model, &QAbstractItemModel::dataChanged, this,
          [this](const QModelIndex& tl, const QModelIndex& br) { SourceChanged(tl, br); });
  connect(model, &QAbstractItemModel::headerDataChanged, this, &QAbstractItemModel::headerDataChanged);
  beginResetModel();
  SourceReset();
}

QModelIndex ConsoleSortFilter::index(int row, int column, const QModelIndex& parent) const {
  if (parent.isValid() || row < 0 || column < 0 || row >= rowCount() || column >= columnCount()) return {};
  return createIndex(row, column);
}

QModelIndex ConsoleSortFilter::parent(const QModelIndex&) const { return {}; }

int ConsoleSortFilter::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int ConsoleSortFilter::columnCount(const QModelIndex& parent) const {
  return parent.isValid() || !sourceModel() ? 0 : sourceModel()->columnCount();
}

QModelIndex ConsoleSortFilter::mapToSource(const QModelIndex& proxy) const {
  if (!proxy.isValid() || !sourceModel() || proxy.row() >= rowCount()) return {};
  return sourceModel()->index(rows_[static_cast<std::size_t>(proxy.row())], proxy.column());
}

QModelIndex ConsoleSortFilter::mapFromSource(const QModelIndex& source) const {
  if (!source.isValid() || source.row() >= static_cast<int>(where_.size())) return {};
  const int row = where_[static_cast<std::size_t>(source.row())];
  return row < 0 ? QModelIndex() : createIndex(row, source.column());
}

QVariant ConsoleSortFilter::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation == Qt::Horizontal && sourceModel()) return sourceModel()->headerData(section, orientation, role);
  return QAbstractProxyModel::headerData(section, orientation, role);
}

void ConsoleSortFilter::sort(int column, Qt::SortOrder order) {
  if (column != sortColumn_) {
    for (unsigned char& k : known_) k &= static_cast<unsigned char>(~kKeyKnown);
  }
  sortColumn_ = column;
  order_ = order;
  Request();
}

void ConsoleSortFilter::SetFilterText(const QString& text) {
  if (text.isEmpty() && !needle_.isEmpty()) {
    // A cleared filter needs no texts: they go, away from the window, until the next one.
    ReleaseInBackground([old = std::make_shared<std::vector<QByteArray>>(std::move(hay_))]() mutable { old.reset(); });
    hay_ = {};
    for (unsigned char& k : known_) k &= static_cast<unsigned char>(~(kHayKnown | kHayAsIs));
  }
  filter_ = text;
  needle_ = text.toLower();
  needleUtf8_ = needle_.toUtf8();
  Request();
}

void ConsoleSortFilter::Extract(int row) {
  const auto r = static_cast<std::size_t>(row);
  const bool hay = !needle_.isEmpty() && !(known_[r] & kHayKnown);
  const bool key = sortColumn_ >= 0 && !(known_[r] & kKeyKnown);
  if (!hay && !key) return;
  // Either empty or one per row: a table never filtered or sorted keeps no room for them.
  if (hay && hay_.size() < known_.size()) hay_.resize(known_.size());
  if (key && keys_.size() < known_.size()) keys_.resize(known_.size());
  const auto* table = qobject_cast<const ConsoleTableModel*>(sourceModel());
  if (hay) {
    QString text;
    for (int c = 0; c < sourceModel()->columnCount(); ++c) {
      if (table) {
        const ConsoleCell cell = table->CellAt(row, c);
        // A raw text equal to the shown one would only double the row's room.
        text += cell.raw == cell.display ? cell.display + QChar(0x1e) : cell.display + QChar(0x1f) + cell.raw + QChar(0x1e);
      } else {
        const QModelIndex i = sourceModel()->index(row, c);
        text += i.data(Qt::DisplayRole).toString() + QChar(0x1f) + i.data(ConsoleTableModel::kRawRole).toString() +
                QChar(0x1e);
      }
    }
    known_[r] &= static_cast<unsigned char>(~kHayAsIs);
    const bool asIs = text.size() > kLongHay;
    // The conversion leaves room for three bytes a letter: the row keeps an exact copy.
    const QByteArray utf8 = asIs ? text.toUtf8() : text.toLower().toUtf8();
    hay_[r] = QByteArray(utf8.constData(), utf8.size());
    if (asIs) known_[r] |= kHayAsIs;
    known_[r] |= kHayKnown;
  }
  if (key) {
    keys_[r] = KeyOf(table ? table->CellAt(row, sortColumn_).sortKey
                           : sourceModel()->index(row, sortColumn_).data(ConsoleTableModel::kSortRole));
    known_[r] |= kKeyKnown;
  }
}

bool ConsoleSortFilter::Accepted(int row) const {
  if (needle_.isEmpty()) return true;  // no texts are kept then
  const auto r = static_cast<std::size_t>(row);
  return Holds(hay_[r], known_[r], needle_, needleUtf8_);
}

void ConsoleSortFilter::Request() {
  if (!sourceModel()) return;
  const int count = static_cast<int>(known_.size());
  if (needle_.isEmpty() && sortColumn_ < 0) {
    wanted_ = false;
    ++generation_;  // an answer still on its way is older than this one
    Identity();
  } else if (count <= kSyncRows) {
    wanted_ = false;
    bool asIs = false;
    for (int r = 0; r < count; ++r) {
      Extract(r);
      asIs = asIs || (known_[static_cast<std::size_t>(r)] & kHayAsIs);
    }
    if (asIs && !needle_.isEmpty()) {
      // Searching megabytes without case is for the pool, not the window.
      if (running_) {
        wanted_ = true;
      } else {
        Launch();
      }
      return;
    }
    ++generation_;
    Apply(Compute(needle_, hay_, known_, keys_, sortColumn_, order_, count));
  } else {
    wanted_ = true;
    if (slicing_) {
      cursor_ = 0;  // rows read before may have lost their texts or keys since; the others are skipped
    } else if (!running_) {
      slicing_ = true;
      cursor_ = 0;
      QTimer::singleShot(0, this, [this] { Slice(); });
    }
    return;
  }
  if (!Pending()) emit Settled();
}

void ConsoleSortFilter::Slice() {
  if (!slicing_) return;
  QElapsedTimer clock;
  clock.start();
  const int count = static_cast<int>(known_.size());
  while (cursor_ < count) {
    Extract(cursor_++);
    if ((cursor_ & 127) == 0 && clock.nsecsElapsed() > kSliceNs) break;
  }
  ++slices_;
  if (cursor_ < count) {
    QTimer::singleShot(0, this, [this] { Slice(); });
    return;
  }
  slicing_ = false;
  Launch();
}

void ConsoleSortFilter::Launch() {
  wanted_ = false;
  running_ = true;
  auto job = std::make_shared<Job>();
  job->needle = needle_;
  job->count = static_cast<int>(known_.size());
  if (!needle_.isEmpty()) {
    job->hay = hay_;
    job->known = known_;
  }
  if (sortColumn_ >= 0) job->keys = keys_;
  job->column = sortColumn_;
  job->order = order_;
  const unsigned long long generation = generation_;
  Pool()->start([job, generation, mailbox = mailbox_] {
    std::vector<int> rows =
        Compute(job->needle, job->hay, job->known, job->keys, job->column, job->order, job->count);
    const std::lock_guard<std::mutex> hold(mailbox->lock);
    if (ConsoleSortFilter* owner = mailbox->owner) {
      QMetaObject::invokeMethod(
          owner,
          [owner, rows = std::move(rows), generation, count = job->count]() mutable {
            owner->Finished(std::move(rows), generation, count);
          },
          Qt::QueuedConnection);
    }
  });
}

void ConsoleSortFilter::Finished(std::vector<int> rows, unsigned long long generation, int count) {
  running_ = false;
  if (generation != generation_) wanted_ = true;  // rows went meanwhile: this answer fits no more
  if (!wanted_) {
    // Rows appended since the job began follow, as they came.
    for (int r = count; r < static_cast<int>(known_.size()); ++r) {
      if (Accepted(r)) rows.push_back(r);
    }
    Apply(std::move(rows));
  }
  if (wanted_) {
    wanted_ = false;
    Request();
    return;
  }
  if (!Pending()) emit Settled();  // rows added meanwhile are placed by a pass still to come
}

void ConsoleSortFilter::Identity() {
  std::vector<int> rows(known_.size());
  for (std::size_t r = 0; r < rows.size(); ++r) rows[r] = static_cast<int>(r);
  Apply(std::move(rows));
}

void ConsoleSortFilter::Apply(std::vector<int> rows) {
  if (rows == rows_) return;
  emit layoutAboutToBeChanged();
  const QModelIndexList from = persistentIndexList();
  std::vector<int> sources;
  sources.reserve(static_cast<std::size_t>(from.size()));
  for (const QModelIndex& i : from) {
    sources.push_back(i.row() < rowCount() ? rows_[static_cast<std::size_t>(i.row())] : -1);
  }
  rows_ = std::move(rows);
  where_.assign(known_.size(), -1);
  for (std::size_t p = 0; p < rows_.size(); ++p) where_[static_cast<std::size_t>(rows_[p])] = static_cast<int>(p);
  QModelIndexList to;
  to.reserve(from.size());
  for (qsizetype i = 0; i < from.size(); ++i) {
    const int source = sources[static_cast<std::size_t>(i)];
    const int row = source >= 0 ? where_[static_cast<std::size_t>(source)] : -1;
    to.append(row >= 0 ? createIndex(row, from[i].column()) : QModelIndex());
  }
  changePersistentIndexList(from, to);
  emit layoutChanged();
}

void ConsoleSortFilter::SourceReset() {
  ++generation_;
  slicing_ = false;
  const auto count = static_cast<std::size_t>(sourceModel()->rowCount());
  if (count < hay_.capacity() / 2) {
    // A table emptied or cut short: its old texts are freed away from the window, their room with them.
    ReleaseInBackground([old = std::make_shared<std::pair<std::vector<QByteArray>, std::vector<Key>>>(
                             std::move(hay_), std::move(keys_))]() mutable { old.reset(); });
    hay_ = {};
    keys_ = {};
    known_ = {};
    rows_ = {};
    where_ = {};
  }
  hay_.assign(needle_.isEmpty() ? 0 : count, {});
  keys_.assign(sortColumn_ < 0 ? 0 : count, {});
  known_.assign(count, 0);
  rows_.resize(count);
  where_.resize(count);
  for (std::size_t r = 0; r < count; ++r) rows_[r] = where_[r] = static_cast<int>(r);
  endResetModel();
  if (!needle_.isEmpty() || sortColumn_ >= 0) Request();
}

void ConsoleSortFilter::SourceInserted(int first, int last) {
  const int added = last - first + 1;
  if (first != static_cast<int>(known_.size())) {
    // Only appending keeps the order known so far.
    beginResetModel();
    SourceReset();
    return;
  }
  const std::size_t total = known_.size() + static_cast<std::size_t>(added);
  if (!hay_.empty()) hay_.resize(total);
  if (!keys_.empty()) keys_.resize(total);
  known_.resize(known_.size() + static_cast<std::size_t>(added), 0);
  where_.resize(where_.size() + static_cast<std::size_t>(added), -1);
  std::vector<int> accepted;
  for (int r = first; r <= last; ++r) {
    Extract(r);
    if (Accepted(r)) accepted.push_back(r);
  }
  if (!accepted.empty()) {
    const int at = rowCount();
    beginInsertRows({}, at, at + static_cast<int>(accepted.size()) - 1);
    for (const int r : accepted) {
      where_[static_cast<std::size_t>(r)] = static_cast<int>(rows_.size());
      rows_.push_back(r);
    }
    endInsertRows();
  }
  if (sortColumn_ >= 0) ResortSoon();
}

void ConsoleSortFilter::SourceAboutToRemove(int first, int last) {
  std::vector<int> gone;
  for (int r = first; r <= last; ++r) {
    const int p = where_[static_cast<std::size_t>(r)];
    if (p >= 0) gone.push_back(p);
  }
  std::sort(gone.begin(), gone.end());
  std::vector<std::pair<int, int>> runs;
  for (const int p : gone) {
    if (!runs.empty() && runs.back().second == p - 1) {
      runs.back().second = p;
    } else {
      runs.emplace_back(p, p);
    }
  }
  if (runs.size() > kMaxRemoveRuns) {
    std::vector<int> rows;
    rows.reserve(rows_.size() - gone.size());
    for (const int r : rows_) {
      if (r < first || r > last) rows.push_back(r);
    }
    Apply(std::move(rows));
    return;
  }
  for (auto run = runs.rbegin(); run != runs.rend(); ++run) {
    beginRemoveRows({}, run->first, run->second);
    rows_.erase(rows_.begin() + run->first, rows_.begin() + run->second + 1);
    endRemoveRows();
  }
}

void ConsoleSortFilter::SourceRemoved(int first, int last) {
  const int removed = last - first + 1;
  ++generation_;
  for (int& r : rows_) {
    if (r > last) r -= removed;
  }
  const auto from = static_cast<std::ptrdiff_t>(first);
  const auto to = static_cast<std::ptrdiff_t>(last) + 1;
  if (!hay_.empty()) hay_.erase(hay_.begin() + from, hay_.begin() + to);
  if (!keys_.empty()) keys_.erase(keys_.begin() + from, keys_.begin() + to);
  known_.erase(known_.begin() + from, known_.begin() + to);
  where_.assign(known_.size(), -1);
  for (std::size_t p = 0; p < rows_.size(); ++p) where_[static_cast<std::size_t>(rows_[p])] = static_cast<int>(p);
  if (slicing_) cursor_ = std::min(cursor_, first);
}

void ConsoleSortFilter::SourceChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight) {
  if (!topLeft.isValid()) return;
  const int last = std::min(bottomRight.row(), static_cast<int>(known_.size()) - 1);
  std::vector<int> shown;
  for (int r = topLeft.row(); r <= last; ++r) {
    known_[static_cast<std::size_t>(r)] = 0;
    Extract(r);
    const int p = where_[static_cast<std::size_t>(r)];
    if (p >= 0) shown.push_back(p);
  }
  std::sort(shown.begin(), shown.end());
  for (std::size_t i = 0; i < shown.size();) {
    std::size_t j = i + 1;
    while (j < shown.size() && shown[j] == shown[j - 1] + 1) ++j;
    emit dataChanged(index(shown[i], topLeft.column()), index(shown[j - 1], bottomRight.column()));
    i = j;
  }
  // The changed rows may sort or filter elsewhere now.
  if (!needle_.isEmpty() || sortColumn_ >= 0) ResortSoon();
}

void ConsoleSortFilter::ResortSoon() {
  if (resortQueued_) return;
  resortQueued_ = true;
  // A small table once after this turn's changes; a large one, whose rows keep coming in
  // while a server loads, at most every kResortMs: each pass reads and orders every row.
  const int delay = static_cast<int>(known_.size()) <= kSyncRows ? 0 : kResortMs;
  QTimer::singleShot(delay, this, [this] {
    resortQueued_ = false;
    Request();
  });
}

}  // namespace ondrelxb
