#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Commands.h"
#include "admin/AdminView.h"
#include "Format.h"
#include "Json.h"
#include "SessionCounters.h"

namespace ondrelxb::xbclient {
namespace {

using NodeValues = std::vector<std::pair<std::string, std::string>>;

struct TopSample {
  std::array<std::optional<long long>, 6> values;
  Clock::time_point at;
};

struct TopRow {
  const SessionCounters* session;
  TopSample sample;
  std::array<std::optional<double>, 6> rates;
};

// The server's value of a node row in human units, unless it does not read as a number.
std::string ShownValue(const std::string& caption, const std::string& value) {
  const std::optional<long long> number = DecimalValue(value);
  if (!number || *number < 0) return value;
  if (caption == "Uptime") return HumanUptime(*number);
  if (caption == "Free Memory") return HumanBytes(*number);
  return value;
}

// On a terminal: no line wider than it, and as many rows as fit below the header,
// so that the header stays on the screen.
std::string Fitted(const std::string& text, TerminalSize size) {
  if (size.columns <= 0 || size.rows <= 0) return text;
  std::string out;
  int lines = 0;
  const int room = std::max(3, size.rows - 1);
  std::size_t start = 0;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    if (++lines == room && text.find('\n', nl + 1) != std::string::npos) {
      out += "...\n";
      break;
    }
    out += text.substr(start, std::min<std::size_t>(nl - start, static_cast<std::size_t>(size.columns))) + "\n";
  }
  return out;
}

std::string TopText(const NodeValues& node, const std::vector<TopRow>& rows, bool raw) {
  std::string out;
  for (const auto& [caption, value] : node) {
    out += (out.empty() ? "" : "  ") + caption + ": " + (raw ? value : ShownValue(caption, value));
  }
  out += "\n";
  std::vector<std::vector<std::string>> table = {CounterHeader(true)};
  for (const TopRow& row : rows) {
    std::vector<std::string> cells = {row.session->name};
    if (row.session->gone) {
      cells.push_back("gone");
    } else {
      for (std::size_t i = 0; i < 6; ++i) {
        cells.push_back(row.session->values[i]);
        char rate[32] = "-";
        if (row.rates[i]) std::snprintf(rate, sizeof rate, "%.1f", *row.rates[i]);
        cells.push_back(rate);
      }
    }
    table.push_back(std::move(cells));
  }
  return out + Table(table);
}

// Node values and counters alike: numbers where they read as such, else their text.
std::string TopJson(const NodeValues& node, const std::vector<TopRow>& rows) {
  Json nodeJson = Json::object();
  for (const auto& [caption, value] : node) nodeJson[caption] = NumberOrText(value);
  Json list = Json::array();
  for (const TopRow& row : rows) {
    Json item = {{"name", row.session->name}, {"gone", row.session->gone}};
    if (!row.session->gone) {
      Json rates = Json::object();
      for (std::size_t i = 0; i < 6; ++i) {
        rates[std::string(kCounterNames[i])] = row.rates[i] ? Json(*row.rates[i]) : Json(nullptr);
      }
      item["counters"] = CountersJson(*row.session);
      item["rates"] = std::move(rates);
    }
    list.push_back(std::move(item));
  }
  return JsonLine({{"node", std::move(nodeJson)}, {"sessions", std::move(list)}});
}

}  // namespace

int RunTop(Session& session, const Args& args) {
  const double interval = args.intervalSeconds.value_or(2.0);
  const long refreshes = args.count.value_or(0);  // 0: until Ctrl-C
  const std::string sort = args.sort.value_or("session");
  const bool redraw = !args.json && OutIsTerminal();
  std::map<std::string, TopSample> last;
  static constexpr std::array<std::string_view, 5> kShown = {"Node ID", "Uptime", "Free Memory", "Clients",
                                                              "Topics"};
  for (long n = 0; refreshes == 0 || n < refreshes; ++n) {
    const auto deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(interval));
    std::optional<TAdminView> view;
    try {
      view = LoadAdminView(session.AsyncAdminGetter(), IsServerRefusal, args.host, TAdminLoadOptions{true, false});
    } catch (const xb::error& e) {
      if (!IsServerError(e)) throw;
      // A client that logged out between the client list and its sessions: the next refresh shows it gone.
      std::fprintf(stderr, "xbclient: refresh skipped: %s\n", e.text().c_str());
      session.WaitOwn(deadline, [] { return false; });
      if (Interrupted()) break;
      continue;
    }
    NodeValues node;
    std::vector<SessionCounters> sessions;
    for (const TAdminRow& row : view->node) {
      if (std::find(kShown.begin(), kShown.end(), row.caption) != kShown.end()) node.emplace_back(row.caption, row.value);
    }
    for (const TAdminClient& client : view->clients) {
      for (const TAdminSession& s : client.sessions) {
        SessionCounters counters{s.name, false, {}};
        for (std::size_t i = 0; i < counters.values.size() && i < s.counters.size(); ++i) {
          counters.values[i] = s.counters[i].value;
          counters.gone = counters.gone || counters.values[i] == kGoneValue;
        }
        sessions.push_back(std::move(counters));
      }
    }
    const auto now = Clock::now();
    std::vector<TopRow> rows;
    std::map<std::string, TopSample> next;
    for (const SessionCounters& s : sessions) {
      TopRow row{&s, {{}, now}, {}};
      for (std::size_t i = 0; i < 6; ++i) row.sample.values[i] = DecimalValue(s.values[i]);
      if (const auto before = last.find(s.name); before != last.end() && !s.gone) {
        for (std::size_t i = 0; i < 6; ++i) {
          row.rates[i] = CounterRate(before->second.values[i], row.sample.values[i], now - before->second.at);
        }
      }
      if (!s.gone) next[s.name] = row.sample;
      rows.push_back(row);
    }
    last = std::move(next);
    const auto column = std::find(kCounterNames.begin(), kCounterNames.end(), sort);
    std::stable_sort(rows.begin(), rows.end(), [&](const TopRow& a, const TopRow& b) {
      if (column == kCounterNames.end()) return a.session->name < b.session->name;
      const std::size_t i = static_cast<std::size_t>(column - kCounterNames.begin());
      const auto key = [i](const TopRow& r) {
        return std::make_pair(r.rates[i].value_or(0.0), static_cast<double>(r.sample.values[i].value_or(-1)));
      };
      if (key(a) != key(b)) return key(a) > key(b);
      return a.session->name < b.session->name;
    });
    if (args.json) {
      WriteOut(TopJson(node, rows));
    } else if (redraw) {
      WriteOut("\x1b[H\x1b[2J" + Fitted(TopText(node, rows, args.raw), OutTerminalSize()));
    } else {
      WriteOut((n > 0 ? "\n" : "") + TopText(node, rows, args.raw));
    }
    if (refreshes != 0 && n + 1 >= refreshes) break;
    session.WaitOwn(deadline, [] { return false; });
    if (Interrupted()) break;
  }
  return 0;
}

}  // namespace ondrelxb::xbclient
