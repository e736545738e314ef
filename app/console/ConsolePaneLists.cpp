#include "console/ConsolePane.h"

// Live lists: each refresh reads the client, topic and subscription lists again; rows come and go.
// A client's session list is read again only when its count or a gone session tells of a change.

#include <algorithm>
#include <charconv>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "console/ConsoleTableModel.h"

namespace ondrelxb {

namespace {

// Runs of removed rows told to the views one by one; more reset the table instead.
constexpr std::size_t kMaxRemoveRuns = 32;

template <class Fn>
void ForRows(ConsoleSnapshot& snapshot, ConsolePane::Table table, Fn fn) {
  switch (table) {
    case ConsolePane::kClients: fn(snapshot.clients); break;
    case ConsolePane::kSessions: fn(snapshot.sessions); break;
    case ConsolePane::kTopics: fn(snapshot.topics); break;
    default: break;
  }
}

// Which rows hold a name the list no longer has (gone), and which of the list's names no row
// holds yet (fresh, in the list's order).
template <class T>
std::pair<std::vector<char>, std::vector<std::size_t>> CompareWithList(const std::vector<T>& rows,
                                                                        std::string T::*name,
                                                                        const std::vector<std::string>& list) {
  std::unordered_map<std::string_view, std::size_t> wanted;
  wanted.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) wanted.emplace(list[i], i);
  std::vector<char> seen(list.size(), 0);
  std::vector<char> gone(rows.size(), 0);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const auto it = wanted.find(rows[r].*name);
    if (it == wanted.end()) {
      gone[r] = 1;
    } else {
      seen[it->second] = 1;
    }
  }
  std::vector<std::size_t> fresh;
  for (std::size_t i = 0; i < list.size(); ++i)
    if (!seen[i]) fresh.push_back(i);
  return {std::move(gone), std::move(fresh)};
}

template <class T>
void EraseRun(std::vector<T>& rows, std::size_t first, std::size_t last) {
  if (first >= rows.size()) return;
  const auto begin = rows.begin() + static_cast<std::ptrdiff_t>(first);
  rows.erase(begin, rows.begin() + static_cast<std::ptrdiff_t>(std::min(last + 1, rows.size())));
}

template <class T>
void EraseFlagged(std::vector<T>& rows, const std::vector<char>& gone) {
  std::size_t out = 0;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (r < gone.size() && gone[r]) continue;
    if (out != r) rows[out] = std::move(rows[r]);
    ++out;
  }
  rows.resize(out);
}

}  // namespace

std::string ConsolePane::RowKey(Table table, std::size_t row) const {
  switch (table) {
    case kClients: return row < snapshot_.clients.size() ? snapshot_.clients[row].name : std::string();
    case kSessions: return row < snapshot_.sessions.size() ? snapshot_.sessions[row].Name() : std::string();
    case kTopics: return row < snapshot_.topics.size() ? snapshot_.topics[row].oid : std::string();
    default: return {};
  }
}

int ConsolePane::RowOf(Table table, std::size_t asked, const std::string& key) {
  std::size_t count = 0;
  ForRows(snapshot_, table, [&count](const auto& rows) { count = rows.size(); });
  if (!rowsMoved_[table]) return asked < count ? static_cast<int>(asked) : -1;
  if (asked < count && RowKey(table, asked) == key) return static_cast<int>(asked);
  auto& index = rowIndex_[table];
  if (index.empty()) {
    index.reserve(count);
    for (std::size_t r = 0; r < count; ++r) index.emplace(RowKey(table, r), r);
  }
  const auto it = index.find(key);
  return it == index.end() ? -1 : static_cast<int>(it->second);
}

void ConsolePane::AskLists() {
  if (listsLeft_ > 0 || !fetch_ || fetch_->Stopped()) return;
  for (std::size_t i = 0; i < kNodeQueries.size(); ++i) {
    if (kNodeQueries[i].list == lkNone) continue;
    ++listsLeft_;
    fetch_->Ask(std::string(kNodeQueries[i].query), [this, i, identity = identity_](const ConsoleValue& v) {
      --listsLeft_;
      if (identity == identity_ && !loading_) ApplyList(i, v);
    }, true);
  }
}

void ConsolePane::ApplyList(std::size_t nodeIndex, const ConsoleValue& answer) {
  // A refused list keeps the rows known; the next load tells why.
  if (answer.na || answer.failed || nodeIndex >= snapshot_.view.node.size()) return;
  TAdminRow& row = snapshot_.view.node[nodeIndex];
  if (row.value == answer.raw) return;
  row.value = answer.raw;
  snapshot_.nodeAnswers[nodeIndex] = answer;
  const TAdminListKind kind = kNodeQueries[nodeIndex].list;
  const std::vector<std::string> items = SplitAdminList(answer.raw);
  if (kind == lkClients) {
    ApplyClients(items);
  } else if (kind == lkTopics) {
    ApplyTopics(items);
  } else if (kind == lkSubscriptions) {
    snapshot_.view.subscriptions = items;
    models_[kSubscriptions]->ResetRows(static_cast<int>(items.size()));
  }
  FillNode();
  if (ListRead) ListRead(identity_, kind, items);
}

void ConsolePane::RemoveRows(Table table, const std::vector<char>& gone) {
  std::vector<std::pair<std::size_t, std::size_t>> runs;
  for (std::size_t r = 0; r < gone.size(); ++r) {
    if (!gone[r]) continue;
    if (!runs.empty() && runs.back().second + 1 == r) {
      runs.back().second = r;
    } else {
      runs.emplace_back(r, r);
    }
  }
  if (runs.empty()) return;
  rowsMoved_[table] = true;
  rowIndex_[table].clear();
  auto& state = rowState_[table];
  if (runs.size() > kMaxRemoveRuns) {
    ForRows(snapshot_, table, [&gone](auto& rows) { EraseFlagged(rows, gone); });
    EraseFlagged(state, gone);
    if (table == kClients) EraseFlagged(clientSessions_, gone);
    std::size_t count = 0;
    ForRows(snapshot_, table, [&count](const auto& rows) { count = rows.size(); });
    models_[table]->ResetRows(static_cast<int>(count));
  } else {
    for (auto run = runs.rbegin(); run != runs.rend(); ++run) {
      models_[table]->RemoveRows(static_cast<int>(run->first), static_cast<int>(run->second), [&] {
        ForRows(snapshot_, table, [&run](auto& rows) { EraseRun(rows, run->first, run->second); });
        EraseRun(state, run->first, run->second);
        if (table == kClients) EraseRun(clientSessions_, run->first, run->second);
      });
    }
  }
  // The longest name may have gone, and the rows after it moved.
  if (table != kSubscriptions) {
    longestChars_[table] = 0;
    FitNameColumn(table, 0);
  }
}

void ConsolePane::ApplyClients(const std::vector<std::string>& names) {
  Flush();  // the model holds every session known before rows go
  const auto [gone, fresh] = CompareWithList(snapshot_.clients, &ConsoleClient::name, names);
  std::unordered_set<std::string> goneNames;
  std::size_t cursor = 0;  // the clients whose sessions were asked, of those that stay
  for (std::size_t r = 0; r < snapshot_.clients.size(); ++r) {
    if (gone[r]) {
      goneNames.insert(snapshot_.clients[r].name);
    } else if (r < listCursor_) {
      ++cursor;
    }
  }
  if (!goneNames.empty()) {
    RemoveRows(kClients, gone);
    std::vector<char> sessionsGone(snapshot_.sessions.size(), 0);
    for (std::size_t r = 0; r < snapshot_.sessions.size(); ++r)
      sessionsGone[r] = goneNames.count(snapshot_.sessions[r].client) > 0 ? 1 : 0;
    RemoveRows(kSessions, sessionsGone);
  }
  listCursor_ = cursor;
  if (fresh.empty()) return;
  const std::size_t before = snapshot_.clients.size();
  for (const std::size_t i : fresh) snapshot_.clients.push_back({names[i], {}});
  rowState_[kClients].resize(snapshot_.clients.size(), kNever);
  clientSessions_.resize(snapshot_.clients.size());
  models_[kClients]->AppendRows(static_cast<int>(fresh.size()));
  FitNameColumn(kClients, before);
  // The new clients' sessions, in the background.
  if (fetch_ && !fetch_->Stopped()) fetch_->Resume();
}

void ConsolePane::ApplyTopics(const std::vector<std::string>& oids) {
  Flush();
  const auto [gone, fresh] = CompareWithList(snapshot_.topics, &ConsoleTopic::oid, oids);
  RemoveRows(kTopics, gone);
  if (fresh.empty()) return;
  const std::size_t before = snapshot_.topics.size();
  for (const std::size_t i : fresh) snapshot_.topics.push_back({oids[i], {}});
  rowState_[kTopics].resize(snapshot_.topics.size(), kNever);
  models_[kTopics]->AppendRows(static_cast<int>(fresh.size()));
  FitNameColumn(kTopics, before);
}

int ConsolePane::ClientRow(const std::string& name) {
  // Once rows went the index knows; before, a walk (asked only for a session that looks gone).
  if (rowsMoved_[kClients]) return RowOf(kClients, snapshot_.clients.size(), name);
  for (std::size_t r = 0; r < snapshot_.clients.size(); ++r)
    if (snapshot_.clients[r].name == name) return static_cast<int>(r);
  return -1;
}

bool ConsolePane::NextSessionList(std::string& query, ConsoleFetcher::Done& done) {
  if (listCursor_ >= snapshot_.clients.size()) return false;
  const std::size_t row = listCursor_++;
  const std::string name = snapshot_.clients[row].name;
  query = SessionListQuery(name);
  done = [this, row, name, identity = identity_](const ConsoleValue& v) {
    if (identity == identity_) ApplySessionList(row, name, v);
  };
  return true;
}

void ConsolePane::ApplySessionList(std::size_t asked, const std::string& client, const ConsoleValue& answer) {
  int at = RowOf(kClients, asked, client);
  if (at < 0 || static_cast<std::size_t>(at) >= clientSessions_.size()) return;  // gone meanwhile
  const std::int32_t had = clientSessions_[static_cast<std::size_t>(at)].rows;
  clientSessions_[static_cast<std::size_t>(at)].listRead = ++asks_;
  if (answer.na || answer.failed) {
    // The rows known stay; a later count that differs asks again.
    if (had < 0) clientSessions_[static_cast<std::size_t>(at)].rows = 0;
    return;
  }
  const std::vector<std::string> ids = SplitAdminList(answer.raw);
  std::unordered_map<std::string_view, std::size_t> unmatched;  // id -> times listed and not in the table
  std::size_t kept = 0;
  if (had > 0) {
    for (const std::string& id : ids) ++unmatched[id];
    Flush();  // the model holds every session before rows go
    std::vector<char> gone(snapshot_.sessions.size(), 0);
    bool any = false;
    for (std::size_t r = 0; r < snapshot_.sessions.size(); ++r) {
      const ConsoleSession& session = snapshot_.sessions[r];
      if (session.client != client) continue;
      const auto it = unmatched.find(session.id);
      if (it != unmatched.end() && it->second > 0) {
        --it->second;
        ++kept;
      } else {
        gone[r] = 1;
        any = true;
      }
    }
    if (any) RemoveRows(kSessions, gone);
    at = RowOf(kClients, static_cast<std::size_t>(at), client);
    if (at < 0) return;
  }
  std::size_t added = 0;
  for (const std::string& id : ids) {
    if (had > 0) {
      std::size_t& left = unmatched[id];
      if (left == 0) continue;
      --left;
    }
    ConsoleSession session;
    session.client = client;
    session.id = id;
    snapshot_.sessions.push_back(std::move(session));
    ++added;
  }
  clientSessions_[static_cast<std::size_t>(at)].rows = static_cast<std::int32_t>(kept + added);
  if (added == 0) return;
  appended_ += static_cast<int>(added);
  ScheduleFlush();
}

void ConsolePane::CheckSessionCount(int clientRow, const ConsoleValue& count, std::uint32_t since) {
  if (count.na || count.failed || clientRow < 0 || static_cast<std::size_t>(clientRow) >= clientSessions_.size())
    return;
  std::string_view text = count.raw;
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
  long long sessions = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), sessions);
  if (error != std::errc() || end != text.data() + text.size()) return;
  const std::int32_t rows = clientSessions_[static_cast<std::size_t>(clientRow)].rows;
  if (rows >= 0 && sessions != rows) Relist(clientRow, since);
}

void ConsolePane::Relist(int clientRow, std::uint32_t since) {
  if (!fetch_ || fetch_->Stopped() || clientRow < 0 || static_cast<std::size_t>(clientRow) >= clientSessions_.size())
    return;
  ClientSessions& known = clientSessions_[static_cast<std::size_t>(clientRow)];
  // Not read yet, on its way, or read after the row was asked: the row's answer may be the older one.
  if (known.rows < 0 || known.listing || known.listRead > since) return;
  known.listing = true;
  const std::string name = snapshot_.clients[static_cast<std::size_t>(clientRow)].name;
  // Ahead of the rows' values: a row that went should not wait behind them for the cap.
  fetch_->Ask(SessionListQuery(name), [this, asked = static_cast<std::size_t>(clientRow), name](const ConsoleValue& v) {
    const int at = RowOf(kClients, asked, name);
    if (at < 0) return;
    clientSessions_[static_cast<std::size_t>(at)].listing = false;
    ApplySessionList(static_cast<std::size_t>(at), name, v);
  }, true);
}

}  // namespace ondrelxb
