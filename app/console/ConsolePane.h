#pragma once

#include <QList>
#include <QPointF>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "admin/AdminView.h"
#include "console/ConsoleData.h"
#include "console/ConsoleFormat.h"
#include "console/RateMeter.h"

class QAction;
class QChart;
class QChartView;
class QComboBox;
class QLabel;
class QLineEdit;
class QLineSeries;
class QPlainTextEdit;
class QTabWidget;
class QTableView;
class QTimer;

namespace ondrelxb {

class ConsoleTableModel;
class ConsoleSortFilter;

// Where the console reads from: a get that sends without waiting (or, failing that, a
// blocking one) and the server's name. No get: nothing to show.
struct ConsoleSource {
  AdminGet get;
  std::string host;
  const void* identity = nullptr;  // another identity is another server: load anew
  AdminGetAsync getAsync;
  // Whose charts these are, kept across identities (a new login to the same server);
  // the identity when none. No get but the shown identity: the server is away, the view stays.
  const void* server = nullptr;
};

// The live console: node values, clients, sessions, topics and subscriptions as
// sortable, filterable tables, the selected topic's XML, charts of the last ten
// minutes, and exports. Refreshes itself at the chosen interval.
//
// Nothing waits for the server: a load asks the node values and the lists first and
// shows the tables as soon as the names are known, then lists each client's sessions
// in the background; the values of a row are asked when the row is on screen (or in
// the first page of a table not on screen) and at each refresh while it is, beside
// those of the selected session and topic. Answers are applied in batches.
class ConsolePane : public QWidget {
  Q_OBJECT

 public:
  enum Table { kNode, kClients, kSessions, kTopics, kSubscriptions, kTableCount };
  enum Series { kFreeMem, kClientsSeries, kTopicsSeries, kUpdateRate, kPublishRate, kGetRate, kSeriesCount };
  static constexpr int kChartWindowMs = 10 * 60 * 1000;
  // Values asked of one server per second at most, however its tables are sorted or scrolled.
  static constexpr std::size_t kQueriesPerSecond = 50;

  explicit ConsolePane(QWidget* parent = nullptr);
  ~ConsolePane() override;

  // Asked at every refresh; a new identity loads the whole view.
  std::function<ConsoleSource()> Source;
  // Milliseconds since the epoch; tests set their own clock.
  std::function<long long()> NowMs;
  // The save dialog: title, suggested name, filter; empty on Cancel.
  std::function<QString(const QString&, const QString&, const QString&)> AskSavePath;
  // A directory for the CSV files; empty on Cancel.
  std::function<QString(const QString&)> AskDirectory;
  // A client, topic or subscription list read anew and found changed (or loaded), of the
  // server with that identity: the window's tree follows it.
  std::function<void(const void* identity, TAdminListKind kind, const std::vector<std::string>& items)> ListRead;

  // Loads everything anew from the current source.
  void Load();
  // A load or a refresh still waits for answers.
  bool Busy() const;
  // Node values, the selected session's and the selected topic's; loads first when the source changed.
  void RefreshNow();
  // 0: off.
  void SetIntervalSeconds(int seconds);
  // Takes effect at the next load; 0: no cap.
  void SetQueriesPerSecond(std::size_t count) { queriesPerSecond_ = count; }
  int IntervalSeconds() const;

  bool ExportJson(const QString& path);
  bool ExportCsv(const QString& directory);
  bool SaveChartPng(Series series, const QString& path);
  // The four charts side by side in one picture.
  bool SaveChartsPng(const QString& path);

  ConsoleTableModel* Model(Table table) const { return models_[table]; }
  ConsoleSortFilter* Proxy(Table table) const { return proxies_[table]; }
  QTableView* View(Table table) const { return views_[table]; }
  QLineSeries* ChartSeries(Series series) const { return series_[series]; }
  const ConsoleSnapshot& Snapshot() const { return snapshot_; }
  const RateMeter& Rates() const { return rates_; }
  QString LastError() const;
  static QString TableName(Table table);

  // Selects the row of the table whose first column's raw text is key (sessions: "client/id").
  bool Select(Table table, const QString& key);
  // The selected row's key in that table; empty when none.
  QString SelectedKey(Table table) const;
  // The table on the tab shown, or kTableCount for the charts.
  Table ShownTable() const;
  // The source's identity the view shows; none before the first load.
  const void* Identity() const { return identity_; }

 private:
  void CreateControls();
  QWidget* CreateCharts(QWidget* parent);
  QWidget* CreateTopicXml(QWidget* parent);
  void CreateExportActions();
  void FillNode();
  void ShowTables();
  ConsoleCell SessionCell(const ConsoleSession& session, int column) const;
  ConsoleCell TopicCell(const ConsoleTopic& topic, int column) const;
  void ShowTopicXml(const ConsoleTopic& topic);
  int SelectedRow(Table table) const;
  ConsoleTopic* SelectedTopic();
  void LoadFailed(const QString& reason);
  void Loaded(ConsoleSnapshot loaded, const ConsoleSource& source);
  void Failed(std::exception_ptr error);
  void AskRow(Table table, int row, long long now);
  // Live lists: each refresh reads them again and the tables follow.
  void AskLists();
  void ApplyList(std::size_t nodeIndex, const ConsoleValue& answer);
  void ApplyClients(const std::vector<std::string>& names);
  void ApplyTopics(const std::vector<std::string>& oids);
  // The load's background: the next client's session list; false when every client's was asked.
  bool NextSessionList(std::string& query, ConsoleFetcher::Done& done);
  // A client's session list, read at the load or again: its rows in the Sessions table follow it.
  void ApplySessionList(std::size_t asked, const std::string& client, const ConsoleValue& answer);
  // The session count of a client row asked at `since` came.
  void CheckSessionCount(int clientRow, const ConsoleValue& count, std::uint32_t since);
  // Reads the client's session list again, unless one came after `since` or is on its way.
  void Relist(int clientRow, std::uint32_t since);
  int ClientRow(const std::string& name);
  // Drops the rows flagged in gone from a table and from its data.
  void RemoveRows(Table table, const std::vector<char>& gone);
  // The row an answer was asked for: rows may have gone meanwhile, so it is found by its key.
  int RowOf(Table table, std::size_t asked, const std::string& key);
  std::string RowKey(Table table, std::size_t row) const;
  void AskVisible(bool again, long long now);
  void AskSelectedTopic(bool withXml);
  // The first column as wide as its longest name, rows from `from` on looked at: names
  // are cut (in the middle) only when the table itself is too narrow for them.
  void FitNameColumn(Table table, std::size_t from);
  void MarkDirty(Table table, int row);
  void ScheduleFlush();
  void Flush();
  void Feed(Series series, long long atMs, double value);
  // Free memory, clients and topics from the node values now known.
  void FeedNodeSeries(long long now);
  void ShowError(const QString& text);
  void FindInXml();
  bool SavePicture(QWidget* widget, const QString& path);
  void CopySelection(QTableView* view);
  bool RunGuarded(const std::function<void()>& work);
  // The charts and rates of another server: the shown ones kept for when it comes back.
  void KeepHistory(const void* server);

  ConsoleTableModel* models_[kTableCount] = {};
  ConsoleSortFilter* proxies_[kTableCount] = {};
  QTableView* views_[kTableCount] = {};
  QLineSeries* series_[kSeriesCount] = {};
  QChartView* chartViews_[4] = {};
  QTabWidget* tabs_ = nullptr;
  QLineEdit* filter_ = nullptr;
  QComboBox* interval_ = nullptr;
  QPlainTextEdit* xml_ = nullptr;
  QLineEdit* xmlFind_ = nullptr;
  QLabel* status_ = nullptr;
  QTimer* timer_ = nullptr;

  ConsoleSnapshot snapshot_;
  const void* identity_ = nullptr;
  AdminGetAsync get_;
  std::shared_ptr<ConsoleFetcher> fetch_;
  bool loading_ = false;   // the node values and lists of a load are on their way
  const void* loadingIdentity_ = nullptr;
  int refreshLeft_ = 0;    // answers a refresh of the node values still waits for
  std::size_t listCursor_ = 0;  // the next client whose sessions are asked for
  int appended_ = 0;            // sessions known but not yet in the table
  // Beside each client row: what the Sessions table holds of it, so that a changed count is
  // seen without counting 100,000 sessions.
  struct ClientSessions {
    std::int32_t rows = -1;        // its sessions in the table; -1 until its list is first read
    std::uint32_t listRead = 0;    // when its session list last came, on the asks_ clock
    bool listing = false;          // a list asked again is on its way
  };
  std::vector<ClientSessions> clientSessions_;
  std::uint32_t asks_ = 0;  // counts rows asked and lists read: a row asked after a list came is newer
  enum RowState : unsigned char { kNever, kAsked, kKnown };
  std::vector<unsigned char> rowState_[kTableCount];
  std::vector<int> dirty_[kTableCount];  // rows answered since the last batch
  std::unordered_map<std::string, std::size_t> rowIndex_[kTableCount];  // key -> row, built after a removal
  bool rowsMoved_[kTableCount] = {};  // rows went since the answers on their way were asked
  int listsLeft_ = 0;  // list answers a refresh still waits for
  std::size_t longestName_[kTableCount] = {};  // the row whose name is longest, in characters
  std::size_t longestChars_[kTableCount] = {};
  QTimer* flush_ = nullptr;
  RateMeter rates_;
  struct History {
    RateMeter rates;
    QList<QPointF> points[kSeriesCount];
  };
  std::map<const void*, History> histories_;
  const void* historyOf_ = nullptr;
  std::size_t queriesPerSecond_ = kQueriesPerSecond;
  bool busy_ = false;  // an export waits with the events running: no refresh inside it
  QString lastError_;
};

}  // namespace ondrelxb
