#include "explorer/ExplorerPane.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QSplitter>
#include <QTabWidget>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <fstream>

#include "explorer/Ndjson.h"
#include "explorer/PublishFormWidget.h"
#include "explorer/TopicTreeModel.h"

namespace ondrelxb::explorer {
namespace {

std::string IdentityOf(const xb::Options& o) {
  return o.host.value_or("") + ":" + std::to_string(o.port.value_or(0)) + " " + o.user + " " + o.session_name;
}

}  // namespace

ExplorerPane::ExplorerPane(QWidget* parent)
    : QWidget(parent), model_(new TopicTreeModel(tree_, this)), session_(std::make_unique<ExplorerSession>()) {
  setObjectName("ExplorerPane");
  filters_.push_back(Filter{});
  BuildControls();
  AskSavePath = [this](const QString& title, const QString& name) {
    return QFileDialog::getSaveFileName(this, title, name, tr("NDJSON (*.ndjson *.jsonl);;All files (*)"));
  };
  AskOpenPath = [this](const QString& title) {
    return QFileDialog::getOpenFileName(this, title, {}, tr("NDJSON (*.ndjson *.jsonl);;All files (*)"));
  };
  drainTimer_ = new QTimer(this);
  drainTimer_->setInterval(kDrainMs);
  connect(drainTimer_, &QTimer::timeout, this, [this] { Drain(); });
  drainTimer_->start();
  tickTimer_ = new QTimer(this);
  tickTimer_->setInterval(kTickMs);
  connect(tickTimer_, &QTimer::timeout, this, [this] { Tick(); });
  tickTimer_->start();
  loadTimer_ = new QTimer(this);
  loadTimer_->setInterval(0);
  connect(loadTimer_, &QTimer::timeout, this, [this] { LoadSlice(); });
}

ExplorerPane::~ExplorerPane() {
  // The tree goes before the child widgets do: the view must not read it meanwhile.
  treeView_->setModel(nullptr);
  tree_.SetObserver({});
}

void ExplorerPane::BuildControls() {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(2, 2, 2, 2);
  auto* bar = new QHBoxLayout;
  filterEdit_ = new QLineEdit(this);
  filterEdit_->setObjectName("ExplorerFilterEdit");
  filterEdit_->setPlaceholderText(tr("oid, or an XPath such as //key[starts-with(@oid,'plant.')]"));
  filterXpath_ = new QCheckBox(tr("XPath"), this);
  filterXpath_->setChecked(true);
  auto* addFilter = new QPushButton(tr("Add"), this);
  addFilter->setObjectName("ExplorerAddFilter");
  filterList_ = new QComboBox(this);
  filterList_->setObjectName("ExplorerFilters");
  filterList_->addItem(QStringLiteral("//key"));
  auto* removeFilter = new QPushButton(tr("Remove"), this);
  removeFilter->setObjectName("ExplorerRemoveFilter");
  adminTopics_ = new QCheckBox(tr("__ topics"), this);
  adminTopics_->setObjectName("ExplorerAdminTopics");
  pause_ = new QPushButton(tr("Pause"), this);
  pause_->setObjectName("ExplorerPause");
  pause_->setCheckable(true);
  bar->addWidget(new QLabel(tr("Subscribe"), this));
  bar->addWidget(filterEdit_, 2);
  bar->addWidget(filterXpath_);
  bar->addWidget(addFilter);
  bar->addWidget(filterList_, 1);
  bar->addWidget(removeFilter);
  bar->addWidget(adminTopics_);
  bar->addWidget(pause_);
  layout->addLayout(bar);

  auto* bar2 = new QHBoxLayout;
  search_ = new QLineEdit(this);
  search_->setObjectName("ExplorerSearch");
  search_->setPlaceholderText(tr("Search topics"));
  search_->setClearButtonEnabled(true);
  sort_ = new QComboBox(this);
  sort_->setObjectName("ExplorerSort");
  sort_->addItems({tr("by name"), tr("by rate"), tr("by last message")});
  historyLimit_ = new QSpinBox(this);
  historyLimit_->setObjectName("ExplorerHistoryLimit");
  historyLimit_->setRange(1, 100000);
  historyLimit_->setValue(static_cast<int>(tree_.HistoryLimit()));
  historyLimit_->setPrefix(tr("keep "));
  memoryCap_ = new QSpinBox(this);
  memoryCap_->setObjectName("ExplorerMemoryCap");
  memoryCap_->setRange(1, 64 * 1024);
  memoryCap_->setValue(static_cast<int>(tree_.MemoryCap() >> 20));
  memoryCap_->setSuffix(tr(" MiB"));
  auto* saveTopic = new QPushButton(tr("Save topic"), this);
  auto* saveAll = new QPushButton(tr("Save all"), this);
  auto* load = new QPushButton(tr("Load..."), this);
  cancelLoad_ = new QPushButton(tr("Cancel loading"), this);
  cancelLoad_->setObjectName("ExplorerCancelLoad");
  cancelLoad_->hide();
  status_ = new QLabel(this);
  status_->setObjectName("ExplorerStatus");
  bar2->addWidget(search_, 2);
  bar2->addWidget(sort_);
  bar2->addWidget(historyLimit_);
  bar2->addWidget(memoryCap_);
  bar2->addWidget(saveTopic);
  bar2->addWidget(saveAll);
  bar2->addWidget(load);
  bar2->addWidget(cancelLoad_);
  bar2->addWidget(status_, 3);
  layout->addLayout(bar2);

  auto* split = new QSplitter(Qt::Horizontal, this);
  treeView_ = new QTreeView(split);
  treeView_->setObjectName("ExplorerTree");
  treeView_->setModel(model_);
  treeView_->setUniformRowHeights(true);
  treeView_->header()->setStretchLastSection(false);
  treeView_->header()->setSectionResizeMode(TopicTreeModel::kName, QHeaderView::Stretch);
  tabs_ = new QTabWidget(split);
  tabs_->setObjectName("ExplorerTabs");
  split->addWidget(treeView_);
  split->addWidget(tabs_);
  split->setStretchFactor(0, 2);
  split->setStretchFactor(1, 3);
  layout->addWidget(split, 1);
  BuildViews();

  connect(addFilter, &QPushButton::clicked, this, [this] { AddFilterFromFields(); });
  connect(filterEdit_, &QLineEdit::returnPressed, this, [this] { AddFilterFromFields(); });
  connect(removeFilter, &QPushButton::clicked, this, [this] {
    const int i = filterList_->currentIndex();
    if (i < 0 || static_cast<std::size_t>(i) >= filters_.size()) return;
    filters_.erase(filters_.begin() + i);
    filterList_->removeItem(i);
    if (!identity_.empty()) session_->RemoveFilter(static_cast<std::size_t>(i));
  });
  connect(adminTopics_, &QCheckBox::toggled, this, [this] {
    identity_.clear();  // logs in anew at the next tick
    Tick();
  });
  connect(pause_, &QPushButton::toggled, this, [this](bool on) { SetPaused(on); });
  connect(search_, &QLineEdit::textChanged, this, [this](const QString& t) { SetSearch(t); });
  connect(sort_, &QComboBox::currentIndexChanged, this, [this](int i) { SetSort(static_cast<SortBy>(i)); });
  connect(historyLimit_, &QSpinBox::valueChanged, this, [this](int n) { tree_.SetHistoryLimit(static_cast<std::size_t>(n)); });
  connect(memoryCap_, &QSpinBox::valueChanged, this, [this](int mib) {
    tree_.SetMemoryCap(static_cast<std::size_t>(mib) << 20);
    if (paused_) HoldWithinCap();
  });
  connect(saveTopic, &QPushButton::clicked, this, [this] {
    const TopicNode* t = SelectedTopic();
    if (t == nullptr) return;
    const QString path = AskSavePath(tr("Save the topic's history"), QString::fromStdString(t->oid) + ".ndjson");
    if (!path.isEmpty() && !Save(path, false)) status_->setText(tr("Cannot write %1").arg(path));
  });
  connect(saveAll, &QPushButton::clicked, this, [this] {
    const QString path = AskSavePath(tr("Save every topic's history"), QStringLiteral("topics.ndjson"));
    if (!path.isEmpty() && !Save(path, true)) status_->setText(tr("Cannot write %1").arg(path));
  });
  connect(load, &QPushButton::clicked, this, [this] {
    const QString path = AskOpenPath(tr("Load messages"));
    if (!path.isEmpty() && !Load(path)) status_->setText(tr("Cannot read %1").arg(path));
  });
  connect(cancelLoad_, &QPushButton::clicked, this, [this] { CancelLoad(); });
  connect(treeView_->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] {
    viewer_.reset();
    renderLimit_ = kRenderLimit;
    shownSeq_ = 0;
    ShowTopic();
  });
}

std::vector<Filter> ExplorerPane::Filters() const { return filters_; }

void ExplorerPane::AddFilterFromFields() {
  const std::string text = filterEdit_->text().trimmed().toStdString();
  if (text.empty()) return;
  Filter f{text, filterXpath_->isChecked()};
  filters_.push_back(f);
  filterList_->addItem(QString::fromStdString(text));
  filterList_->setCurrentIndex(filterList_->count() - 1);
  filterEdit_->clear();
  if (!identity_.empty()) session_->AddFilter(std::move(f));
}

void ExplorerPane::Connect() {
  if (offline_ || !Source) return;
  const std::optional<xb::Options> options = Source();
  if (!options) {
    if (!identity_.empty()) session_->Stop();
    identity_.clear();
    return;
  }
  const std::string id = IdentityOf(*options) + (adminTopics_->isChecked() ? " admin" : "");
  if (id == identity_) return;
  identity_ = id;
  model_->Reset([this] { tree_.Clear(); });
  session_->Start(*options, Filters(), adminTopics_->isChecked());
}

void ExplorerPane::Feed(std::vector<xb::Message> messages) {
  if (messages.empty()) return;
  const Clock::time_point now = Clock::now();
  for (xb::Message& m : messages) tree_.Add(std::move(m), now);
  model_->Refresh();
  // The model tells the top-level rows only (a signal per branch would cost more than it
  // spares at 100,000 topics): the rows shown below them are painted afresh here.
  treeView_->viewport()->update();
}

void ExplorerPane::Drain() {
  if (offline_) return;
  if (auto known = session_->TakeKnownTopics(); !known.empty()) {
    model_->Reset([&] {
      for (const auto& oid : known) tree_.Ensure(oid);
    });
  }
  Receive(session_->Take());
}

void ExplorerPane::Receive(std::vector<xb::Message> batch) {
  if (!paused_) {
    Feed(std::move(batch));
    return;
  }
  for (xb::Message& m : batch) {
    heldBytes_ += MessageBytes(m);
    held_.push_back(std::move(m));
  }
  HoldWithinCap();
}

// The tree's messages are older than the held ones, so they go first.
void ExplorerPane::HoldWithinCap() {
  while (heldBytes_ > tree_.MemoryCap() && !held_.empty()) {
    heldBytes_ -= MessageBytes(held_.front());
    held_.pop_front();
    ++heldDropped_;
  }
  const std::uint64_t before = tree_.Evicted();
  tree_.SetReserved(heldBytes_);
  heldDropped_ += tree_.Evicted() - before;
}

void ExplorerPane::SetPaused(bool paused) {
  if (paused_ == paused) return;
  paused_ = paused;
  if (pause_->isChecked() != paused) pause_->setChecked(paused);
  pause_->setText(paused ? tr("Resume") : tr("Pause"));
  if (paused) {
    heldDropped_ = 0;
    return;
  }
  tree_.SetReserved(0);
  if (offline_) {  // back to the live feed from a loaded file
    offline_ = false;
    identity_.clear();
    Tick();
    return;
  }
  Feed({std::make_move_iterator(held_.begin()), std::make_move_iterator(held_.end())});
  held_.clear();
  heldBytes_ = 0;
}

void ExplorerPane::Tick() {
  Connect();
  tree_.Tick();
  if (tree_.Sort() != SortBy::name) model_->ChangeLayout([this] { tree_.Resort(); });
  model_->Refresh();
  treeView_->viewport()->update();
  const TopicNode* t = SelectedTopic();
  if (t != nullptr && !t->history.empty() && t->history.back().seq != shownSeq_) ShowTopic();
  UpdateStatus();
}

void ExplorerPane::UpdateStatus() {
  QString where;
  if (loader_) {
    where = tr("loading %1%").arg(LoadProgress());
  } else if (offline_) {
    where = tr("offline (a loaded file)");
  } else {
    switch (session_->GetPhase()) {
      case ExplorerSession::Phase::idle: where = tr("not connected"); break;
      case ExplorerSession::Phase::connecting: where = tr("connecting"); break;
      case ExplorerSession::Phase::connected: where = tr("live"); break;
      case ExplorerSession::Phase::reconnecting: where = tr("reconnecting"); break;
      case ExplorerSession::Phase::failed:
        where = tr("failed: %1").arg(QString::fromStdString(session_->LastError()));
        break;
    }
  }
  QString text = tr("%1 - %2 topics, %3 messages, %4/s, %5 of %6 MiB kept")
                     .arg(where)
                     .arg(tree_.TopicCount())
                     .arg(tree_.MessageCount())
                     .arg(tree_.Root().rate, 0, 'f', 0)
                     .arg(static_cast<double>(tree_.MemoryUsed()) / (1 << 20), 0, 'f', 1)
                     .arg(tree_.MemoryCap() >> 20);
  if (paused_ && !offline_) text += tr(", %1 waiting (%2 dropped)").arg(held_.size()).arg(heldDropped_);
  status_->setText(text);
}

void ExplorerPane::SetSearch(const QString& text) {
  if (search_->text() != text) search_->setText(text);  // comes back here once
  if (tree_.Search() == text.toLower().toStdString()) return;
  model_->ChangeLayout([&] { tree_.SetSearch(text.toStdString()); });
  if (!text.isEmpty()) treeView_->expandAll();
}

void ExplorerPane::SetSort(SortBy by) {
  if (sort_->currentIndex() != static_cast<int>(by)) sort_->setCurrentIndex(static_cast<int>(by));
  if (tree_.Sort() == by) return;
  model_->ChangeLayout([&] { tree_.SetSort(by); });
}

void ExplorerPane::SelectTopic(const std::string& oid) {
  const TopicNode* node = tree_.Find(oid);
  const QModelIndex index = model_->IndexOf(node);
  if (!index.isValid()) return;
  treeView_->setCurrentIndex(index);
  treeView_->scrollTo(index);
}

const TopicNode* ExplorerPane::SelectedTopic() const {
  const QModelIndex index = treeView_->currentIndex();
  if (!index.isValid()) return nullptr;
  const TopicNode* node = model_->NodeAt(index);
  return node->topic ? node : nullptr;
}

bool ExplorerPane::Save(const QString& path, bool allTopics) {
  std::vector<const Entry*> entries;
  const auto collect = [&entries](const TopicNode& n) {
    for (const Entry& e : n.history) entries.push_back(&e);
  };
  if (allTopics) {
    std::vector<const TopicNode*> stack{&tree_.Root()};
    while (!stack.empty()) {
      const TopicNode* n = stack.back();
      stack.pop_back();
      collect(*n);
      for (const auto& [name, child] : n->children) stack.push_back(child.get());
    }
  } else if (const TopicNode* t = SelectedTopic()) {
    collect(*t);
  }
  std::sort(entries.begin(), entries.end(), [](const Entry* a, const Entry* b) { return a->seq < b->seq; });
  std::ofstream out(path.toStdString(), std::ios::binary | std::ios::trunc);
  for (const Entry* e : entries) out << NdjsonLine(e->message);
  out.close();
  return static_cast<bool>(out);
}

}  // namespace ondrelxb::explorer
