#include "console/ConsolePane.h"

// Loading a server: the node values and the lists first, then every client's sessions in the background.

#include <QLineSeries>
#include <QPlainTextEdit>
#include <QTimer>

#include <utility>

#include "admin/MemoryRelease.h"

namespace ondrelxb {

namespace {

// Queries in flight at once: below the connection's own window, so a send never waits.
constexpr std::size_t kWindow = 48;

}  // namespace

void ConsolePane::LoadFailed(const QString& reason) {
  loading_ = false;
  if (fetch_) fetch_->Stop();
  ShowError(reason);
}

void ConsolePane::Failed(std::exception_ptr error) {
  // The fetcher has stopped; the next refresh loads anew.
  loading_ = false;
  refreshLeft_ = 0;
  listsLeft_ = 0;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    ShowError(QString::fromStdString(e.what()));
  } catch (...) {
    ShowError(tr("The console's request failed"));
  }
}

void ConsolePane::Load() {
  if (busy_) return;
  const ConsoleSource source = Source ? Source() : ConsoleSource{};
  if (fetch_) fetch_->Stop();
  fetch_.reset();
  loading_ = false;
  refreshLeft_ = 0;
  listsLeft_ = 0;
  AdminGetAsync get = source.getAsync ? source.getAsync
                      : source.get    ? ConsoleFetcher::Immediate(source.get)
                                      : AdminGetAsync();
  if (!get) {
    Loaded(ConsoleSnapshot{}, source);
    return;
  }
  // Until the node values and the lists are in, the old view stays.
  fetch_ = ConsoleFetcher::Create(get, kWindow);
  const std::weak_ptr<ConsoleFetcher> fetch = fetch_;
  fetch_->OnFailure = [this](std::exception_ptr error) { Failed(std::move(error)); };
  fetch_->OnIdle = [this] { Flush(); };
  fetch_->SetCap(queriesPerSecond_, 1000, NowMs, [this](long long ms, ConsoleFetcher::Wake wake) {
    QTimer::singleShot(static_cast<int>(ms), this, std::move(wake));
  });
  loading_ = true;
  loadingIdentity_ = source.identity;
  auto next = std::make_shared<ConsoleSnapshot>();
  next->view.host = source.host;
  auto left = std::make_shared<std::size_t>(kNodeQueries.size() + kLiveNodeQueries.size());
  auto failure = std::make_shared<QString>();
  next->view.node.resize(kNodeQueries.size());
  const auto finish = [this, next, left, failure, source, get] {
    if (--*left > 0) return;
    if (!failure->isEmpty()) {
      LoadFailed(*failure);
      return;
    }
    get_ = get;
    Loaded(std::move(*next), source);
  };
  for (std::size_t i = 0; i < kNodeQueries.size(); ++i) {
    fetch_->Ask(std::string(kNodeQueries[i].query), [next, i, failure, finish](const ConsoleValue& v) {
      const TAdminQuery& q = kNodeQueries[i];
      if (q.list != lkNone && (v.na || v.failed) && failure->isEmpty()) *failure = QString::fromStdString(v.raw);
      if (q.list == lkClients) {
        // Reserved whole: a vector grown by doubling to 100,000 rows holds two copies at its last step.
        std::vector<std::string> names = SplitAdminList(v.raw);
        next->clients.reserve(names.size());
        for (std::string& name : names) next->clients.push_back({std::move(name), {}});
      } else if (q.list == lkTopics) {
        std::vector<std::string> oids = SplitAdminList(v.raw);
        next->topics.reserve(oids.size());
        for (std::string& oid : oids) next->topics.push_back({std::move(oid), {}});
      } else if (q.list == lkSubscriptions) {
        next->view.subscriptions = SplitAdminList(v.raw);
      }
      next->view.node[i] = {std::string(q.caption), std::string(q.query),
                            q.list != lkNone || v.na || v.failed ? std::string() : v.raw};
      if (q.list != lkNone) next->view.node[i].value = v.raw;
      next->nodeAnswers[i] = v;
      finish();
    });
  }
  for (std::size_t i = 0; i < kLiveNodeQueries.size(); ++i) {
    fetch_->Ask(std::string(kLiveNodeQueries[i]), [next, i, finish](const ConsoleValue& v) {
      next->node[i] = v;
      finish();
    });
  }
}

void ConsolePane::Loaded(ConsoleSnapshot loaded, const ConsoleSource& source) {
  loading_ = false;
  identity_ = source.identity;
  if (!fetch_) get_ = nullptr;
  // 100,000 clients, sessions and topics are freed away from the window.
  ReleaseInBackground([old = std::make_shared<ConsoleSnapshot>(std::exchange(snapshot_, std::move(loaded)))]() mutable {
    old.reset();
  });
  listCursor_ = 0;
  appended_ = 0;
  clientSessions_.assign(snapshot_.clients.size(), {});
  for (int t = 0; t < kTableCount; ++t) {
    rowIndex_[t].clear();
    rowsMoved_[t] = false;
  }
  KeepHistory(source.server ? source.server : source.identity);
  xml_->clear();
  ShowError({});
  ShowTables();
  FillNode();
  if (!get_) return;
  const long long now = NowMs();
  FeedNodeSeries(now);
  // Every client's sessions, in the background; rows on screen go first.
  snapshot_.sessions.reserve(snapshot_.clients.size());
  fetch_->Background = [this](std::string& query, ConsoleFetcher::Done& done) { return NextSessionList(query, done); };
  AskVisible(false, now);
  fetch_->Resume();
  if (ListRead) {
    // The tree was loaded apart: it takes the lists the tables show.
    std::vector<std::string> names;
    names.reserve(snapshot_.clients.size());
    for (const ConsoleClient& c : snapshot_.clients) names.push_back(c.name);
    ListRead(identity_, lkClients, names);
    names.clear();
    names.reserve(snapshot_.topics.size());
    for (const ConsoleTopic& t : snapshot_.topics) names.push_back(t.oid);
    ListRead(identity_, lkTopics, names);
    ListRead(identity_, lkSubscriptions, snapshot_.view.subscriptions);
  }
}

}  // namespace ondrelxb
