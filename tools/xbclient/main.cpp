// xbclient: one-shot requests, the administrative view, a live top and a small bench
// on the library's C++ layer. Handlers run on the layer's dispatcher thread.

#include <unistd.h>

#include <pugixml.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "Args.h"
#include "Console.h"
#include "Json.h"
#include "admin/AdminView.h"
#include "client/zvOndrelXBCore.h"
#include "ondrelxb/xb.hpp"
#include "qos/xbQosTypes.h"

namespace ondrelxb::xbclient {
namespace {

using Clock = std::chrono::steady_clock;

// After Ctrl-C the logout waits this long at most.
constexpr std::chrono::milliseconds kInterruptedLogout(200);
// How long a request, and the logout, wait for a reply otherwise.
constexpr std::chrono::milliseconds kRequestTimeout(5000);

// Keys and QoS texts may end with a line end of their own.
std::string_view TrimLineEnd(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// The administrative loader reads the old API's unit lists.
IMsgUnitListPtr ToUnitList(const std::vector<xb::Message>& messages) {
  auto units = std::make_shared<TMsgUnitList>();
  for (const xb::Message& m : messages) units->Add(std::make_shared<TMsgUnit>(m.key_xml, m.content, m.qos_xml));
  return units;
}

bool IsServerError(const xb::error& e) { return e.code() == xb::errc::server_error; }

// The loader takes a refused query (a session gone meanwhile) by the old API's type.
std::exception_ptr ForLoader(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const xb::error& e) {
    if (IsServerError(e)) return std::make_exception_ptr(ServerError(e.text(), e.server_code()));
  } catch (...) {
  }
  return failure;
}

// The values a key or return/update QoS text holds; absent ones stay empty.
struct QosValues {
  std::string state, stateInfo, oid, rcvNanos, sender;
};

QosValues ReadQosValues(std::string_view xml) {
  QosValues values;
  pugi::xml_document doc;
  if (!doc.load_buffer(xml.data(), xml.size())) return values;
  const pugi::xml_node root = doc.document_element();
  const pugi::xml_node key = std::string_view(root.name()) == "key" ? root : root.child("key");
  values.oid = key.attribute("oid").value();
  values.state = root.child("state").attribute("id").value();
  values.stateInfo = root.child("state").attribute("info").value();
  values.rcvNanos = root.child("rcvTimestamp").attribute("nanos").value();
  values.sender = root.child("sender").text().get();
  return values;
}

std::string TimestampText(const std::string& nanos) { return IsoTimestampFromNanos(nanos).value_or(nanos); }

// "%08x  hex bytes  |text|", 16 bytes a line.
std::string HexDump(std::string_view data) {
  std::string out;
  char cell[32];
  for (std::size_t line = 0; line < data.size(); line += 16) {
    std::snprintf(cell, sizeof cell, "%08zx ", line);
    out += cell;
    std::string text;
    for (std::size_t i = line; i < line + 16; ++i) {
      if (i == line + 8) out += ' ';
      if (i < data.size()) {
        const auto byte = static_cast<unsigned char>(data[i]);
        std::snprintf(cell, sizeof cell, " %02x", byte);
        out += cell;
        text += byte >= 0x20 && byte < 0x7F ? static_cast<char>(byte) : '.';
      } else {
        out += "   ";
      }
    }
    out += "  |" + text + "|\n";
  }
  return out;
}

std::string HexString(std::string_view data) {
  std::string out;
  char cell[4];
  for (const char c : data) {
    std::snprintf(cell, sizeof cell, "%02x", static_cast<unsigned char>(c));
    out += cell;
  }
  return out;
}

// The six counters of a session in the order of kSessionQueries, by the names --sort takes.
constexpr std::array<std::string_view, 6> kCounterNames = {"publish", "get", "subscribe", "unsubscribe", "erase",
                                                           "update"};

struct SessionCounters {
  std::string name;  // client "/" session id
  bool gone = false;  // ended between the list and its counters
  std::array<std::string, 6> values;
};

std::optional<long long> DecimalValue(std::string_view text) {
  long long value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string Pad(std::string text, std::size_t width, bool right) {
  if (text.size() >= width) return text;
  return right ? std::string(width - text.size(), ' ') + text : text + std::string(width - text.size(), ' ');
}

// A table with a header, the first column left-aligned and the others right-aligned.
std::string Table(const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::size_t> widths;
  for (const auto& row : rows) {
    widths.resize(std::max(widths.size(), row.size()));
    for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
  }
  std::string out;
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (i > 0) line += "  ";
      line += Pad(row[i], i + 1 == row.size() && i == 0 ? 0 : widths[i], i > 0);
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line + "\n";
  }
  return out;
}

class Client {
 public:
  Client(const Args& args, const std::string& password) : args_(args), password_(password) {
    SetInterruptHook([this] { OnInterrupt(); });
  }

  ~Client() {
    SetInterruptHook({});
    // Leave politely even after a failed command; the command's error is what counts.
    LogOut();
  }

  int Run() {
    const std::string& cmd = args_.command;
    Open();
    if (cmd == "subscribe") return Subscribe();
    int status = 0;
    if (cmd == "get") {
      status = Get();
    } else if (cmd == "view") {
      status = View();
    } else if (cmd == "top") {
      status = Top();
    } else if (cmd == "publish") {
      status = Publish();
    } else if (cmd == "unsubscribe") {
      status = UnSubscribe();
    } else if (cmd == "erase") {
      status = Erase();
    } else if (cmd == "peek") {
      status = Peek();
    } else if (cmd == "sessions") {
      status = Sessions();
    } else if (cmd == "kill-session") {
      status = KillSession();
    } else if (cmd == "bench") {
      status = Bench();
    }
    LogOut();
    return status;
  }

 private:
  void Open() {
    client_.emplace(xb::Options{
        .host = args_.host,
        .port = static_cast<std::uint16_t>(args_.port),
        .user = args_.user,
        .password = password_,
        .session_name = args_.session,
        .request_timeout = kRequestTimeout,
        .connect_timeout = std::chrono::milliseconds(static_cast<long long>(std::ceil(args_.connectTimeoutSeconds * 1000))),
        .logout_timeout = kRequestTimeout,
        .tls = {args_.tls, args_.caFile, args_.certFile, args_.keyFile},
        .stop = stop_.get_token(),
    });
  }

  xb::Client& Xb() { return *client_; }
  const std::string& Operand(std::size_t i) const { return args_.operands.at(i); }
  AdminGet AdminGetter() {
    return [this](const IGetKeyPtr& key, const IGetQosPtr&) { return ToUnitList(Xb().get(key->GetOid())); };
  }
  // The queries of each level of the view go out together.
  AdminGetAsync AsyncAdminGetter() {
    return [this](const IGetKeyPtr& key, const IGetQosPtr&, TAsyncDone<IMsgUnitListPtr> done) {
      Xb().get_async(key->GetOid(), {},
                     xb::Client::Completion<std::vector<xb::Message>>(
                         [done = std::move(done)](std::exception_ptr failure, std::vector<xb::Message> messages) {
                           done(failure ? TAsyncResult<IMsgUnitListPtr>::Failure(ForLoader(failure))
                                        : TAsyncResult<IMsgUnitListPtr>::Success(ToUnitList(messages)));
                         }));
    };
  }

  // Watcher thread. A wait of our own (between updates, between refreshes) is woken;
  // a wait inside the library ends through its lost-connection path.
  void OnInterrupt() {
    {
      std::lock_guard lock(waitMutex_);
    }
    woken_.notify_all();
    if (!ownWait_.load()) stop_.request_stop();
  }

  void LogOut() {
    if (!client_) return;
    Interrupted() ? client_->close(kInterruptedLogout) : client_->close();
  }

  // Our own wait: until done() holds, the deadline passes or Ctrl-C.
  template <class Done>
  void WaitOwn(Clock::time_point deadline, Done done) {
    std::unique_lock lock(waitMutex_);
    ownWait_.store(true);
    while (!done() && !Interrupted() && Clock::now() < deadline) woken_.wait_until(lock, deadline);
    ownWait_.store(false);
  }

  int Get() {
    const std::vector<xb::Message> messages = args_.xpath ? Xb().get_xpath(Operand(0)) : Xb().get(Operand(0));
    std::string out;
    for (const xb::Message& m : messages) {
      if (args_.json) {
        out += JsonObject()
                   .Text("key", TrimLineEnd(m.key_xml))
                   .Text("content", m.content)
                   .Text("qos", TrimLineEnd(m.qos_xml))
                   .Done() +
               "\n";
      } else {
        out += m.content + "\n";
      }
    }
    WriteOut(out);
    return 0;
  }

  int View() {
    const TAdminView view = LoadAdminView(AsyncAdminGetter(), args_.host);
    WriteOut(args_.json ? FormatAdminViewJson(view) : FormatAdminViewText(view));
    return 0;
  }

  int Publish() {
    const QosValues qos = ReadQosValues(Xb().publish(Operand(0), Operand(1)).qos_xml);
    const std::vector<std::pair<std::string, std::string>> fields = {
        {"state", qos.state},
        {"stateInfo", qos.stateInfo},
        {"oid", qos.oid},
        {"rcvTimestamp", qos.rcvNanos.empty() ? std::string() : TimestampText(qos.rcvNanos)},
    };
    std::string out;
    JsonObject json;
    for (const auto& [name, value] : fields) {
      if (value.empty()) continue;
      out += name + ": " + value + "\n";
      json.Text(name, value);
    }
    WriteOut(args_.json ? json.Done() + "\n" : out);
    return 0;
  }

  int UnSubscribe() {
    std::string out;
    for (const std::string& id : Xb().unsubscribe(Operand(0))) {
      out += args_.json ? JsonObject().Text("subscriptionId", id).Done() + "\n" : id + "\n";
    }
    WriteOut(out);
    return 0;
  }

  int Erase() {
    std::string out;
    for (const xb::EraseReceipt& erased : Xb().erase_receipts(Operand(0))) {
      const std::string& qos = erased.qos_xml;
      out += args_.json ? JsonObject().Text("qos", TrimLineEnd(qos)).Done() + "\n" : qos + "\n";
    }
    WriteOut(out);
    return 0;
  }

  int Peek() {
    const std::vector<xb::Message> messages = Xb().get(Operand(0));
    if (messages.empty()) {
      std::fprintf(stderr, "xbclient: topic %s holds no message\n", Operand(0).c_str());
      return 1;
    }
    const std::string& content = messages.front().content;
    if (args_.json) {
      JsonObject json;
      json.Text("oid", Operand(0));
      args_.hex ? json.Text("hex", HexString(content)) : json.Text("content", content);
      WriteOut(json.Done() + "\n");
    } else {
      WriteOut(args_.hex ? HexDump(content) : content + "\n");
    }
    return 0;
  }

  std::vector<SessionCounters> LoadSessions(const AdminGet& get, const std::string& client) {
    std::vector<SessionCounters> sessions;
    for (const std::string& item : SplitAdminList(QueryValue(get, SessionListQuery(client)))) {
      SessionCounters session{SessionNodeText(client, item), false, {}};
      for (std::size_t i = 0; i < kSessionQueries.size() && !session.gone; ++i) {
        try {
          session.values[i] = QueryValue(get, SessionQuery(session.name, kSessionQueries[i].query));
        } catch (const xb::error& e) {
          if (!IsServerError(e)) throw;
          session.gone = true;
        } catch (const AdminReplyError&) {
          session.gone = true;
        }
      }
      sessions.push_back(std::move(session));
    }
    return sessions;
  }

  static std::string CountersJson(const SessionCounters& session) {
    JsonObject counters;
    for (std::size_t i = 0; i < kCounterNames.size(); ++i) {
      const auto number = DecimalValue(session.values[i]);
      number ? counters.Number(kCounterNames[i], static_cast<double>(*number))
             : counters.Text(kCounterNames[i], session.values[i]);
    }
    return counters.Done();
  }

  static std::vector<std::string> Header(bool rates) {
    std::vector<std::string> header = {"SESSION"};
    for (std::string_view name : kCounterNames) {
      std::string upper(name);
      std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
      header.push_back(upper);
      if (rates) header.push_back("/s");
    }
    return header;
  }

  int Sessions() {
    const std::vector<SessionCounters> sessions = LoadSessions(AdminGetter(), Operand(0));
    if (args_.json) {
      std::string list;
      for (const SessionCounters& s : sessions) {
        JsonObject item;
        item.Text("name", s.name).Raw("gone", s.gone ? "true" : "false");
        if (!s.gone) item.Raw("counters", CountersJson(s));
        list += (list.empty() ? "" : ", ") + item.Done();
      }
      WriteOut(JsonObject().Text("client", Operand(0)).Raw("sessions", "[" + list + "]").Done() + "\n");
      return 0;
    }
    std::vector<std::vector<std::string>> rows = {Header(false)};
    for (const SessionCounters& s : sessions) {
      std::vector<std::string> row = {s.name};
      if (s.gone) {
        row.push_back("gone");
      } else {
        row.insert(row.end(), s.values.begin(), s.values.end());
      }
      rows.push_back(std::move(row));
    }
    WriteOut(Table(rows));
    return 0;
  }

  int KillSession() {
    const std::string answer = QueryValue(AdminGetter(), SessionQuery(Operand(0), "/?killSession"));
    WriteOut(args_.json ? JsonObject().Text("session", Operand(0)).Text("result", answer).Done() + "\n"
                        : answer + "\n");
    return 0;
  }

  struct TopSample {
    std::array<std::optional<long long>, 6> values;
    Clock::time_point at;
  };

  int Top() {
    const double interval = args_.intervalSeconds.value_or(2.0);
    const long refreshes = args_.count.value_or(0);  // 0: until Ctrl-C
    const std::string sort = args_.sort.value_or("session");
    const bool redraw = !args_.json && OutIsTerminal();
    std::map<std::string, TopSample> last;
    static constexpr std::array<std::string_view, 5> kShown = {"Node ID", "Uptime", "Free Memory", "Clients",
                                                                "Topics"};
    for (long n = 0; refreshes == 0 || n < refreshes; ++n) {
      const auto started = Clock::now();
      std::optional<TAdminView> view;
      try {
        view = LoadAdminView(AsyncAdminGetter(), args_.host, TAdminLoadOptions{true, false});
      } catch (const ServerError& e) {
        // A client that logged out between the client list and its sessions: the next refresh shows it gone.
        std::fprintf(stderr, "xbclient: refresh skipped: %s\n", e.what());
        WaitOwn(started + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(interval)),
                [] { return false; });
        if (Interrupted()) break;
        continue;
      }
      std::vector<std::pair<std::string, std::string>> node;
      std::vector<SessionCounters> sessions;
      {
        for (const TAdminRow& row : view->node) {
          if (std::find(kShown.begin(), kShown.end(), row.caption) != kShown.end()) node.emplace_back(row.caption, row.value);
        }
        for (const TAdminClient& client : view->clients) {
          for (const TAdminSession& session : client.sessions) {
            SessionCounters s{session.name, false, {}};
            for (std::size_t i = 0; i < s.values.size() && i < session.counters.size(); ++i) {
              s.values[i] = session.counters[i].value;
              s.gone = s.gone || s.values[i] == kGoneValue;
            }
            sessions.push_back(std::move(s));
          }
        }
      }
      const auto now = Clock::now();
      struct Row {
        const SessionCounters* session;
        TopSample sample;
        std::array<std::optional<double>, 6> rates;
      };
      std::vector<Row> rows;
      std::map<std::string, TopSample> next;
      for (const SessionCounters& s : sessions) {
        Row row{&s, {{}, now}, {}};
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
      std::stable_sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) {
        if (column == kCounterNames.end()) return a.session->name < b.session->name;
        const std::size_t i = static_cast<std::size_t>(column - kCounterNames.begin());
        const auto key = [i](const Row& r) {
          return std::make_pair(r.rates[i].value_or(0.0), static_cast<double>(r.sample.values[i].value_or(-1)));
        };
        if (key(a) != key(b)) return key(a) > key(b);
        return a.session->name < b.session->name;
      });
      WriteOut(args_.json ? TopJson(node, rows) : (redraw ? "\x1b[H\x1b[2J" : (n > 0 ? "\n" : "")) + TopText(node, rows));
      if (refreshes != 0 && n + 1 >= refreshes) break;
      const auto deadline = started + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(interval));
      WaitOwn(deadline, [] { return false; });
      if (Interrupted()) break;
    }
    return 0;
  }

  template <class Rows>
  static std::string TopText(const std::vector<std::pair<std::string, std::string>>& node, const Rows& rows) {
    std::string out;
    for (const auto& [caption, value] : node) out += (out.empty() ? "" : "  ") + caption + ": " + value;
    out += "\n";
    std::vector<std::vector<std::string>> table = {Header(true)};
    for (const auto& row : rows) {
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

  template <class Rows>
  static std::string TopJson(const std::vector<std::pair<std::string, std::string>>& node, const Rows& rows) {
    JsonObject nodeJson;
    for (const auto& [caption, value] : node) nodeJson.Text(caption, value);
    std::string list;
    for (const auto& row : rows) {
      JsonObject item;
      item.Text("name", row.session->name).Raw("gone", row.session->gone ? "true" : "false");
      if (!row.session->gone) {
        JsonObject rates;
        for (std::size_t i = 0; i < 6; ++i) {
          row.rates[i] ? rates.Number(kCounterNames[i], *row.rates[i]) : rates.Raw(kCounterNames[i], "null");
        }
        item.Raw("counters", CountersJson(*row.session)).Raw("rates", rates.Done());
      }
      list += (list.empty() ? "" : ", ") + item.Done();
    }
    return JsonObject().Raw("node", nodeJson.Done()).Raw("sessions", "[" + list + "]").Done() + "\n";
  }

  std::string UpdateText(const std::string& key, const std::string& content, const std::string& qos) const {
    if (!args_.json) {
      std::string out = "key: ";
      out.append(TrimLineEnd(key));
      out += "\ncontent: " + content + "\nqos: ";
      out.append(TrimLineEnd(qos));
      return out + "\n";
    }
    const QosValues keyValues = ReadQosValues(key);
    const QosValues qosValues = ReadQosValues(qos);
    JsonObject json;
    json.Text("oid", keyValues.oid)
        .Text("key", TrimLineEnd(key))
        .Text("content", content)
        .Text("qos", TrimLineEnd(qos))
        .Text("sender", qosValues.sender)
        .Text("rcvTimestamp", qosValues.rcvNanos.empty() ? std::string() : TimestampText(qosValues.rcvNanos));
    return json.Done() + "\n";
  }

  int Subscribe() {
    const long wanted = args_.count.value_or(0);  // 0: no limit
    // Runs on the dispatcher, once, when the server or the network ends the connection.
    Xb().on_state([this](xb::State state, std::error_code) {
      if (state != xb::State::lost) return;
      const std::string reason = Xb().lost_reason();
      {
        std::lock_guard lock(waitMutex_);
        lostReason_ = reason.empty() ? std::string("connection lost") : reason;
      }
      woken_.notify_all();
    });
    // Runs on the dispatcher.
    xb::Subscription subscription = Xb().subscribe(Operand(0), [this, wanted](const xb::Message& m) {
      {
        std::lock_guard lock(waitMutex_);
        if (wanted != 0 && updatesSeen_ >= wanted) return;
        if (!WriteOut(UpdateText(m.key_xml, m.content, m.qos_xml))) return;
        ++updatesSeen_;
      }
      woken_.notify_all();
    });

    const auto deadline = args_.timeoutSeconds
                              ? Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                   std::chrono::duration<double>(*args_.timeoutSeconds))
                              : Clock::time_point::max();
    WaitOwn(deadline, [&] { return (wanted != 0 && updatesSeen_ >= wanted) || !lostReason_.empty(); });
    long got = 0;
    std::string lost;
    {
      std::lock_guard lock(waitMutex_);
      got = updatesSeen_;
      lost = lostReason_;
    }
    if (!lost.empty() && !(wanted != 0 && got >= wanted) && !Interrupted()) {
      Xb().close();  // releases the dead connection at once
      std::fprintf(stderr, "xbclient: connection lost after %ld updates: %s\n", got, lost.c_str());
      return 1;
    }
    if (Interrupted()) {
      LogOut();  // bounded; the subscription ends with the session
      return kInterruptedStatus;
    }
    subscription.unsubscribe();
    LogOut();
    if (wanted != 0 && got < wanted) {
      std::fprintf(stderr, "xbclient: timed out after %ld of %ld updates\n", got, wanted);
      return 1;
    }
    return 0;
  }

  int Bench() {
    const long count = args_.count.value_or(1000);
    const std::string content(static_cast<std::size_t>(args_.size.value_or(100)), 'x');
    const std::string oid = "xbclient.bench";
    xb::Client& client = Xb();
    client.publish(oid, content);

    for (int i = 0; i < 10 && !Interrupted(); ++i) client.get(oid);  // warm-up
    std::vector<double> micros;
    micros.reserve(static_cast<std::size_t>(count));
    for (long i = 0; i < count && !Interrupted(); ++i) {
      const auto start = Clock::now();
      const std::vector<xb::Message> messages = client.get(oid);
      micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
      if (messages.size() != 1 || messages.front().content.size() != content.size()) {
        throw std::runtime_error("bench: the get returned something else than the published message");
      }
    }
    if (micros.empty()) return kInterruptedStatus;  // nothing measured: no figures
    std::sort(micros.begin(), micros.end());
    auto at = [&](double q) { return micros[std::min(micros.size() - 1, static_cast<std::size_t>(q * micros.size()))]; };
    char line[200];
    std::snprintf(line, sizeof line,
                  "get round trip, %zu requests, %zu-byte content: min %.1f us, median %.1f us, p99 %.1f us\n",
                  micros.size(), content.size(), micros.front(), at(0.5), at(0.99));
    JsonObject getJson;
    getJson.Number("requests", static_cast<double>(micros.size()))
        .Number("bytes", static_cast<double>(content.size()))
        .Number("minUs", micros.front())
        .Number("medianUs", at(0.5))
        .Number("p99Us", at(0.99));
    if (Interrupted()) {
      // What was measured is whole; the publish part is not run.
      WriteOut(args_.json ? JsonObject().Raw("get", getJson.Done()).Done() + "\n" : std::string(line), true);
      return kInterruptedStatus;
    }
    std::string out = line;

    // `window` publishes in flight: the next goes out as soon as the oldest is answered.
    const auto window = static_cast<std::size_t>(args_.window.value_or(1));
    std::deque<std::future<xb::PublishReceipt>> inFlight;
    const auto start = Clock::now();
    long sent = 0;
    long published = 0;
    while (published < count && !Interrupted()) {
      for (; sent < count && inFlight.size() < window; ++sent) inFlight.push_back(client.publish_async(oid, content));
      inFlight.front().get();  // raises the request's error
      inFlight.pop_front();
      ++published;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (published > 0) {
      std::snprintf(line, sizeof line, "publish, %ld messages of %zu bytes: %.0f msg/s, %.2f MB/s\n", published,
                    content.size(), published / seconds, published * static_cast<double>(content.size()) / seconds / 1e6);
      out += line;
    }
    JsonObject json;
    json.Raw("get", getJson.Done());
    if (published > 0) {
      json.Raw("publish", JsonObject()
                              .Number("messages", static_cast<double>(published))
                              .Number("window", static_cast<double>(window))
                              .Number("bytes", static_cast<double>(content.size()))
                              .Number("perSecond", published / seconds)
                              .Number("megabytesPerSecond", published * static_cast<double>(content.size()) / seconds / 1e6)
                              .Done());
    }
    WriteOut(args_.json ? json.Done() + "\n" : out, true);
    if (Interrupted()) return kInterruptedStatus;
    client.erase(oid);
    return 0;
  }

  const Args& args_;
  const std::string password_;
  // Used by the events and the interrupt hook, so declared before the component.
  std::mutex waitMutex_;
  std::condition_variable woken_;
  std::atomic<bool> ownWait_{false};
  long updatesSeen_ = 0;
  std::string lostReason_;
  std::stop_source stop_;
  std::optional<xb::Client> client_;
};

// Log lines go to standard error whole, never between the data on standard output.
void LogToStandardError(const Args& args) {
  if (!args.verbose && !args.trace) return;  // the layer keeps the library quiet
  xb::set_log_sink(
      [](xb::LogLevel level, std::string_view message) {
        const std::string line = xb::format_log_line(level, message) + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
      },
      args.trace ? xb::LogLevel::trace : xb::LogLevel::debug);
}

}  // namespace
}  // namespace ondrelxb::xbclient

int main(int argc, char** argv) {
  using namespace ondrelxb;
  using namespace ondrelxb::xbclient;
  StartInterruptWatcher();
  const ParseResult parsed = ParseArgs(argc, argv);
  if (parsed.args.help) {
    WriteOut(UsageText());
    return 0;
  }
  if (!parsed.error.empty()) {
    std::fprintf(stderr, "xbclient: %s\n%s", parsed.error.c_str(), UsageText().c_str());
    return 2;
  }
  const Args& args = parsed.args;
  if (args.command == "completion") {
    WriteOut(BashCompletion());
    return 0;
  }
  LogToStandardError(args);

  const std::string password = ReadPassword(args.passwordStdin);
  // The password read wins, even an empty one: the layer would fall back to the environment.
  if (args.passwordStdin) ::unsetenv("XB_PASSWORD");
  int status = 1;
  const auto report = [&](const std::string& text) {
    if (!Interrupted()) std::fprintf(stderr, "xbclient: %s\n", RedactLoginSecrets(text, password).c_str());
  };
  try {
    Client client(args, password);
    status = client.Run();
  } catch (const xb::error& e) {
    report(e.text());
  } catch (const std::exception& e) {
    report(e.what());
  }
  if (Interrupted()) ExitInterrupted();
  return status;
}
