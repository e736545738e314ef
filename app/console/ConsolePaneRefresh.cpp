#include "console/ConsolePane.h"

// Asking values: the rows on screen, the selected session and topic, the node values at each refresh.

#include <QTableView>

#include <algorithm>

#include "console/ConsoleTableModel.h"

namespace ondrelxb {

namespace {

// Rows of a table not on screen whose values are asked, and rows beyond the screen's.
constexpr int kFirstPage = 40;
constexpr int kScrollAhead = 8;

}  // namespace

void ConsolePane::AskRow(Table table, int row, long long now) {
  auto& state = rowState_[table][static_cast<std::size_t>(row)];
  if (state == kAsked) return;
  state = kAsked;
  const auto r = static_cast<std::size_t>(row);
  const std::uint32_t seq = ++asks_;
  if (table == kClients) {
    const std::string& name = snapshot_.clients[r].name;
    fetch_->Ask("client/" + name + "/?numSessions", [this, r, name, seq](const ConsoleValue& v) {
      const int at = RowOf(kClients, r, name);
      if (at < 0) return;  // gone meanwhile
      snapshot_.clients[static_cast<std::size_t>(at)].values[ConsoleClient::kNumSessions] = v;
      rowState_[kClients][static_cast<std::size_t>(at)] = kKnown;
      MarkDirty(kClients, at);
      CheckSessionCount(at, v, seq);
    });
  } else if (table == kTopics) {
    const std::string oid = snapshot_.topics[r].oid;
    const std::string prefix = "topic/" + oid + "/";
    auto left = std::make_shared<int>(2);
    const auto done = [this, r, oid, left](std::size_t field, const ConsoleValue& v) {
      const int at = RowOf(kTopics, r, oid);
      if (at >= 0) snapshot_.topics[static_cast<std::size_t>(at)].values[field] = v;
      if (--*left > 0 || at < 0) return;
      rowState_[kTopics][static_cast<std::size_t>(at)] = kKnown;
      MarkDirty(kTopics, at);
    };
    fetch_->Ask(prefix + "?numSubscribers", [done](const ConsoleValue& v) { done(ConsoleTopic::kSubscribers, v); });
    fetch_->Ask(prefix + "?numOfHistoryEntries", [done](const ConsoleValue& v) { done(ConsoleTopic::kHistory, v); });
  } else if (table == kSessions) {
    const std::string key = snapshot_.sessions[r].Name();
    const std::string prefix = "client/" + key + "/";
    auto left = std::make_shared<std::size_t>(kSessionPropertyCount);
    for (std::size_t i = 0; i < kSessionPropertyCount; ++i) {
      fetch_->Ask(prefix + std::string(kLiveSessionQueries[i]), [this, r, key, i, left, now, seq](const ConsoleValue& v) {
        const int at = RowOf(kSessions, r, key);
        if (at < 0) return;  // its client went meanwhile
        ConsoleSession& session = snapshot_.sessions[static_cast<std::size_t>(at)];
        session.values[i] = v;
        if (--*left > 0) return;
        rowState_[kSessions][static_cast<std::size_t>(at)] = kKnown;
        const std::string name = session.Name();
        for (const char* counter : {"?numUpdate", "?numPublish", "?numGet"}) {
          const ConsoleValue& c = session.values[SessionIndex(counter)];
          if (!c.na && !c.failed) rates_.Add(name + "/" + counter, QString::fromStdString(c.raw).toDouble(), now);
        }
        if (at == SelectedRow(kSessions)) {
          const Series rateSeries[] = {kUpdateRate, kPublishRate, kGetRate};
          const char* counters[] = {"?numUpdate", "?numPublish", "?numGet"};
          for (int k = 0; k < 3; ++k) {
            if (const auto rate = rates_.Rate(name + "/" + counters[k])) Feed(rateSeries[k], now, *rate);
          }
        }
        MarkDirty(kSessions, at);
        // Not one value: the session is likely gone, and its client's list tells. Last, as rows may go.
        bool none = true;
        for (std::size_t k = 0; k < kSessionPropertyCount && none; ++k) none = session.values[k].na || session.values[k].failed;
        if (none) Relist(ClientRow(session.client), seq);
      });
    }
  }
}

void ConsolePane::AskVisible(bool again, long long now) {
  for (const Table table : {kClients, kSessions, kTopics}) {
    QTableView* view = views_[table];
    const ConsoleSortFilter* proxy = proxies_[table];
    const int count = proxy->rowCount();
    if (count == 0) continue;
    int first = 0;
    int last = std::min(count, kFirstPage) - 1;
    const bool onScreen = view->isVisible() && view->viewport()->height() > 0;
    // A refresh asks again only what is on screen; a table behind another keeps its first values.
    if (again && !onScreen) continue;
    if (onScreen) {
      first = std::max(0, view->rowAt(0));
      const int bottom = view->rowAt(view->viewport()->height() - 1);
      last = bottom < 0 ? count - 1 : bottom;
    }
    // A few more, so that a short scroll finds them filled.
    last = std::min(count - 1, last + kScrollAhead);
    for (int p = first; p <= last; ++p) {
      const int row = proxy->mapToSource(proxy->index(p, 0)).row();
      if (row < 0 || row >= static_cast<int>(rowState_[table].size())) continue;
      if (again || rowState_[table][static_cast<std::size_t>(row)] == kNever) AskRow(table, row, now);
    }
  }
  const int selected = SelectedRow(kSessions);
  if (again && selected >= 0) AskRow(kSessions, selected, now);
}

void ConsolePane::AskSelectedTopic(bool withXml) {
  const int row = SelectedRow(kTopics);
  if (row < 0 || loading_ || !fetch_ || fetch_->Stopped()) return;
  if (withXml) {
    const auto r = static_cast<std::size_t>(row);
    const std::string oid = snapshot_.topics[r].oid;
    fetch_->Ask(TopicQuery(oid), [this, r, oid](const ConsoleValue& v) {
      const int at = RowOf(kTopics, r, oid);
      if (at < 0) return;
      ConsoleTopic& topic = snapshot_.topics[static_cast<std::size_t>(at)];
      topic.values[ConsoleTopic::kXml].raw = v.na || v.failed ? std::string() : v.raw;
      if (SelectedRow(kTopics) == at) ShowTopicXml(topic);
    });
  }
}

void ConsolePane::RefreshNow() {
  if (busy_) return;
  const ConsoleSource source = Source ? Source() : ConsoleSource{};
  const bool has = source.get || source.getAsync;
  // A load of this server on its way is not begun again.
  if (loading_ && source.identity == loadingIdentity_) return;
  if (!has && source.identity != nullptr && source.identity == identity_) return;  // away: the view stays
  if (source.identity != identity_ || has != static_cast<bool>(get_) || (has && (!fetch_ || fetch_->Stopped()))) {
    Load();
    return;
  }
  // A refresh still on its way is not asked again.
  if (!get_ || loading_ || refreshLeft_ > 0) return;
  const long long now = NowMs();
  refreshLeft_ = static_cast<int>(kLiveNodeQueries.size());
  // The node values and the lists go before the rows' values still waiting for the cap.
  for (std::size_t i = 0; i < kLiveNodeQueries.size(); ++i) {
    fetch_->Ask(std::string(kLiveNodeQueries[i]), [this, i, now](const ConsoleValue& v) {
      snapshot_.node[i] = v;
      if (--refreshLeft_ > 0) return;
      FillNode();
      FeedNodeSeries(now);
      ShowError({});
    }, true);
  }
  if (fetch_->Stopped()) return;
  AskLists();
  AskVisible(true, now);
  const int topic = SelectedRow(kTopics);
  if (topic >= 0 && rowState_[kTopics][static_cast<std::size_t>(topic)] != kAsked) {
    AskRow(kTopics, topic, now);
  }
  AskSelectedTopic(true);
}

}  // namespace ondrelxb
