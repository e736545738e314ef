#pragma once

#include <QWidget>

#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "explorer/ExplorerSession.h"
#include "explorer/Ndjson.h"
#include "explorer/Payload.h"
#include "explorer/TopicTree.h"

class QChartView;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QTableWidget;
class QTimer;
class QTreeView;

namespace ondrelxb::explorer {

class PublishFormWidget;
class TopicTreeModel;

// The live topic explorer: every message on the server as it flows, in a tree of its
// topics, with each topic's history, its contents, the difference between two of its
// messages, a plot of a value, a publish form, and NDJSON save and load.
//
// The session's messages are taken in batches every kDrainMs; the rates, the lights
// and the open views follow every kTickMs.
class ExplorerPane : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kDrainMs = 50;
  static constexpr int kTickMs = 1000;

  explicit ExplorerPane(QWidget* parent = nullptr);
  ~ExplorerPane() override;

  // The login to explore, asked at every tick; nullopt: none (the window is not
  // connected). Another host, port or user logs in anew.
  std::function<std::optional<xb::Options>()> Source;
  // File dialogs: title, suggested name; empty on Cancel.
  std::function<QString(const QString&, const QString&)> AskSavePath;
  std::function<QString(const QString&)> AskOpenPath;

  TopicTree& Tree() { return tree_; }
  TopicTreeModel& Model() { return *model_; }
  ExplorerSession& Session() { return *session_; }
  QTreeView& TreeView() { return *treeView_; }

  // Files messages as if they had arrived (the drain, a load).
  void Feed(std::vector<xb::Message> messages);
  // Takes what the session received and receives it.
  void Drain();
  // Files the messages, or holds them while paused: the held ones count against the
  // tree's memory cap, the oldest of either dropped first.
  void Receive(std::vector<xb::Message> messages);
  std::size_t HeldCount() const { return held_.size(); }
  std::size_t HeldBytes() const { return heldBytes_; }
  std::uint64_t HeldDropped() const { return heldDropped_; }
  void Tick();
  void SetPaused(bool paused);
  bool Paused() const { return paused_; }

  void SetSearch(const QString& text);
  void SetSort(SortBy by);
  void SelectTopic(const std::string& oid);
  const TopicNode* SelectedTopic() const;

  // The selected topic's history, or every topic's; false when it cannot be written.
  bool Save(const QString& path, bool allTopics);
  // Starts replacing what is shown with the file's messages (the live feed is paused),
  // read a slice per turn of the event loop; false when it cannot be opened.
  bool Load(const QString& path);
  bool Loading() const { return loader_ != nullptr; }
  // Keeps what was read so far.
  void CancelLoad();
  std::size_t loadSliceBytes = std::size_t{4} << 20;

  // The content viewer, for the selected message of the history (the last by default).
  Viewer CurrentViewer() const;
  void SetViewer(std::optional<Viewer> viewer);  // nullopt: chosen from the message
  QString ContentText() const;
  void ShowMore();
  // The diff of two messages of the selected topic's history, by index (oldest 0).
  QString DiffText(int from, int to) const;
  // The plotted points of the selected topic for the field ("" for the content).
  void SetPlotField(const QString& field);
  std::size_t PlotPoints() const;

  PublishFormWidget& PublishForm() { return *publish_; }
  // Fills the publish form from a message of the selected topic's history.
  void PublishAgain(int historyIndex);

 private:
  void BuildControls();
  void BuildViews();
  void Connect();
  void UpdateStatus();
  void HoldWithinCap();
  void LoadSlice();
  void FinishLoad(const QString& how);
  int LoadProgress() const;
  void ShowTopic();
  void FillHistory();
  void ShowContent();
  void ShowDiff();
  void ShowPlot();
  void AddFilterFromFields();
  std::vector<Filter> Filters() const;
  const Entry* SelectedEntry() const;

  TopicTree tree_;
  TopicTreeModel* model_;
  std::unique_ptr<ExplorerSession> session_;
  std::string identity_;  // host:port user of the login now
  std::vector<Filter> filters_;
  bool paused_ = false;
  // Taken while paused, until resumed.
  std::deque<xb::Message> held_;
  std::size_t heldBytes_ = 0;
  std::uint64_t heldDropped_ = 0;  // since the pause, of the tree or held
  bool offline_ = false;  // showing a loaded file
  std::unique_ptr<std::ifstream> loadFile_;
  std::unique_ptr<NdjsonReader> loader_;  // while loading
  std::uint64_t loadSize_ = 0;
  std::optional<Viewer> viewer_;
  std::size_t renderLimit_ = kRenderLimit;
  QString plotField_;
  std::size_t plotPoints_ = 0;
  std::uint64_t shownSeq_ = 0;  // of the selected topic's last message the views show

  QTimer* drainTimer_;
  QTimer* tickTimer_;
  QTimer* loadTimer_;
  QPushButton* cancelLoad_;
  QLineEdit* filterEdit_;
  QCheckBox* filterXpath_;
  QComboBox* filterList_;
  QCheckBox* adminTopics_;
  QPushButton* pause_;
  QLineEdit* search_;
  QComboBox* sort_;
  QSpinBox* historyLimit_;
  QSpinBox* memoryCap_;
  QLabel* status_;
  QTreeView* treeView_;
  QTabWidget* tabs_;
  QTableWidget* history_;
  QComboBox* viewerBox_;
  QPlainTextEdit* content_;
  QPushButton* more_;
  QSpinBox* diffFrom_;
  QSpinBox* diffTo_;
  QPlainTextEdit* diff_;
  QComboBox* plotFieldBox_;
  QChartView* chart_;
  PublishFormWidget* publish_;
};

}  // namespace ondrelxb::explorer
