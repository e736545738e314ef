// xbclient: one-shot requests, the administrative view, a live top and a small bench
// on the client library. A console program: frames are dispatched on the reader thread.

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
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Args.h"
#include "Console.h"
#include "Json.h"
#include "admin/AdminView.h"
#include "client/zvOndrelXBExpress.h"
#include "log/ZvLogFactory.h"
#include "protocol/xbRpc.h"
#include "protocol/xbSocket.h"
#include "qos/xbQosTypes.h"
#include "transport/ZvCommAdapterIndy.h"

namespace ondrelxb::xbclient {
namespace {

using Clock = std::chrono::steady_clock;

// After Ctrl-C the unsubscribe and the logout each wait this long at most.
constexpr int kInterruptedRequestMs = 200;

// Keys and QoS texts may end with a line end of their own.
std::string_view TrimLineEnd(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

IMsgUnitPtr PublishUnit(IXmlConverter& converter, const std::string& oid, std::string content) {
  const std::string key = converter.PublishKeyToXml(std::make_shared<TPublishKey>(oid));
  const std::string qos = converter.PublishQosToXml(std::make_shared<TPublishQos>());
  return std::make_shared<TMsgUnit>(key, std::move(content), qos);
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
    client_.SetHost(args.host);
    client_.SetPort(args.port);
    client_.SetConnectTimeout(static_cast<int>(std::ceil(args.connectTimeoutSeconds * 1000)));
    if (args.tls) client_.SetTls({true, args.caFile, args.certFile, args.keyFile});
    TOptionsConnect& options = *client_.GetOptionsConnect();
    options.SetSessionName(args.session);
    options.SetUserName(args.user);
    options.SetPassWord(password);
    SetInterruptHook([this] { OnInterrupt(); });
  }

  ~Client() {
    SetInterruptHook({});
    // Leave politely even after a failed command; the command's error is what counts.
    LogOut();
  }

  int Run() {
    const std::string& cmd = args_.command;
    if (cmd == "subscribe") return Subscribe();
    client_.Open();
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
  IXmlBlasterAccess& Access() { return *client_.GetAccess(); }
  const std::string& Operand(std::size_t i) const { return args_.operands.at(i); }
  AdminGet AdminGetter() {
    return [this](const IGetKeyPtr& key, const IGetQosPtr& qos) { return client_.Get(key, qos); };
  }

  // Watcher thread. A wait of our own (between updates, between refreshes) is woken;
  // a wait inside the library ends through its lost-connection path.
  void OnInterrupt() {
    {
      std::lock_guard lock(waitMutex_);
    }
    woken_.notify_all();
    if (!ownWait_.load()) ShutdownSocket();
  }

  void ShutdownSocket() {
    const auto handler = std::dynamic_pointer_cast<TxbProtocolHandlerIndy>(client_.GetAccess());
    if (!handler) return;
    if (auto* tcp = dynamic_cast<TZvCommAdapterIndy*>(handler->GetAdapter().get())) tcp->GetClient().Shutdown();
  }

  void LogOut() {
    if (!client_.GetConnected()) return;
    if (Interrupted()) {
      if (auto handler = std::dynamic_pointer_cast<TxbProtocolHandlerIndy>(client_.GetAccess())) {
        handler->SetWaitIterations(kInterruptedRequestMs);
      }
    }
    try {
      client_.Close();
    } catch (const std::exception&) {
    }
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
    auto key = std::make_shared<TGetKey>(Operand(0), args_.xpath);
    const IMsgUnitListPtr units = client_.Get(key, std::make_shared<TGetQos>());
    std::string out;
    for (int i = 0; i < units->GetCount(); ++i) {
      const IMsgUnitPtr unit = units->Get(i);
      if (args_.json) {
        out += JsonObject()
                   .Text("key", TrimLineEnd(unit->GetKey()))
                   .Text("content", unit->GetContent())
                   .Text("qos", TrimLineEnd(unit->GetQos()))
                   .Done() +
               "\n";
      } else {
        out += unit->GetContent() + "\n";
      }
    }
    WriteOut(out);
    return 0;
  }

  int View() {
    const TAdminView view = LoadAdminView(AdminGetter(), args_.host);
    WriteOut(args_.json ? FormatAdminViewJson(view) : FormatAdminViewText(view));
    return 0;
  }

  // The reply's own QoS text: the return QoS reader keeps neither the key oid nor the
  // timestamp's nanoseconds.
  std::string PublishReturnQosText(const IMsgUnitPtr& unit) {
    const auto handler = std::dynamic_pointer_cast<TxbProtocolHandlerIndy>(client_.GetAccess());
    if (!handler) {
      Access().Publish(unit);
      return {};
    }
    auto call = std::make_shared<TRpcFunction>();
    call->SetMethodName("publish");
    call->SetSessionId(client_.GetSessionId());
    call->SetKey(unit->GetKey());
    call->SetQos(unit->GetQos());
    call->SetContent(unit->GetContent());
    const IRpcResultPtr result = handler->Execute(call, std::string(), true);
    if (!result) throw ConnectionLostError("The publish request got no reply: the connection is closed");
    const std::string flags = result->GetFlags();
    if (result->HasError() || (flags.size() > 2 && flags[2] == 'E')) {
      throw XmlBlasterException("Error: (" + std::to_string(result->GetErrorCode()) + ") " + result->GetErrorText());
    }
    return result->GetCount() > 0 ? result->GetMsgUnit(0)->GetQos() : std::string();
  }

  int Publish() {
    const QosValues qos =
        ReadQosValues(PublishReturnQosText(PublishUnit(*Access().GetXmlConverter(), Operand(0), Operand(1))));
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
    for (const auto& qos : Access().UnSubscribe(std::make_shared<TUnSubscribeKey>(Operand(0)))) {
      out += args_.json ? JsonObject().Text("subscriptionId", qos->GetSubscriptionId()).Done() + "\n"
                        : qos->GetSubscriptionId() + "\n";
    }
    WriteOut(out);
    return 0;
  }

  int Erase() {
    const IMsgUnitListPtr units = Access().Erase(std::make_shared<TEraseKey>(Operand(0)), std::make_shared<TEraseQos>());
    std::string out;
    for (int i = 0; i < units->GetCount(); ++i) {
      const std::string qos = units->Get(i)->GetQos();
      out += args_.json ? JsonObject().Text("qos", TrimLineEnd(qos)).Done() + "\n" : qos + "\n";
    }
    WriteOut(out);
    return 0;
  }

  int Peek() {
    const IMsgUnitListPtr units = client_.Get(std::make_shared<TGetKey>(Operand(0), false), std::make_shared<TGetQos>());
    if (units->GetCount() == 0) {
      std::fprintf(stderr, "xbclient: topic %s holds no message\n", Operand(0).c_str());
      return 1;
    }
    const std::string content = units->Get(0)->GetContent();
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
        } catch (const ServerError&) {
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
    const AdminGet get = AdminGetter();
    static constexpr std::array<std::string_view, 5> kShown = {"Node ID", "Uptime", "Free Memory", "Clients",
                                                                "Topics"};
    for (long n = 0; refreshes == 0 || n < refreshes; ++n) {
      const auto started = Clock::now();
      std::vector<std::pair<std::string, std::string>> node;
      std::vector<std::string> clients;
      for (const TAdminQuery& q : kNodeQueries) {
        const bool shown = std::find(kShown.begin(), kShown.end(), q.caption) != kShown.end();
        if (!shown && q.list != lkClients) continue;
        std::string value = QueryValue(get, q.query);
        if (q.list == lkClients) clients = SplitAdminList(value);
        if (shown) node.emplace_back(std::string(q.caption), std::move(value));
      }
      std::vector<SessionCounters> sessions;
      for (const std::string& client : clients) {
        for (SessionCounters& s : LoadSessions(get, client)) sessions.push_back(std::move(s));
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
          const double seconds = std::chrono::duration<double>(now - before->second.at).count();
          for (std::size_t i = 0; i < 6; ++i) {
            if (row.sample.values[i] && before->second.values[i] && seconds > 0) {
              row.rates[i] = static_cast<double>(*row.sample.values[i] - *before->second.values[i]) / seconds;
            }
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
    // Runs on the reader thread.
    client_.SetOnUpdate([this, wanted](const std::string&, const std::string& key, const std::string& content,
                                       const std::string& qos) {
      {
        std::lock_guard lock(waitMutex_);
        if (wanted != 0 && updatesSeen_ >= wanted) return;
        if (!WriteOut(UpdateText(key, content, qos))) return;
        ++updatesSeen_;
      }
      woken_.notify_all();
    });
    // Runs on the reader thread, once, when the server or the network ends the connection.
    client_.SetOnConnectionLost([this](const std::string& reason) {
      {
        std::lock_guard lock(waitMutex_);
        lostReason_ = reason.empty() ? std::string("connection lost") : reason;
      }
      woken_.notify_all();
    });
    client_.Open();
    const ISubscribeReturnQosPtr subscription =
        Access().Subscribe(std::make_shared<TSubscribeKey>(Operand(0)), std::make_shared<TSubscribeQos>());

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
      client_.Close();  // releases the dead connection at once
      std::fprintf(stderr, "xbclient: connection lost after %ld updates: %s\n", got, lost.c_str());
      return 1;
    }
    if (Interrupted()) return kInterruptedStatus;
    auto key = std::make_shared<TUnSubscribeKey>(subscription->GetSubscriptionId());
    Access().UnSubscribe(key);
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
    IXmlBlasterAccess& access = Access();
    const IMsgUnitPtr unit = PublishUnit(*access.GetXmlConverter(), oid, content);
    access.Publish(unit);

    auto key = std::make_shared<TGetKey>(oid, false);
    auto qos = std::make_shared<TGetQos>();
    for (int i = 0; i < 10 && !Interrupted(); ++i) client_.Get(key, qos);  // warm-up
    std::vector<double> micros;
    micros.reserve(static_cast<std::size_t>(count));
    for (long i = 0; i < count && !Interrupted(); ++i) {
      const auto start = Clock::now();
      const IMsgUnitListPtr units = client_.Get(key, qos);
      micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
      if (units->GetCount() != 1 || units->Get(0)->GetContent().size() != content.size()) {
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

    const auto start = Clock::now();
    long published = 0;
    for (; published < count && !Interrupted(); ++published) access.Publish(unit);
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
                              .Number("bytes", static_cast<double>(content.size()))
                              .Number("perSecond", published / seconds)
                              .Number("megabytesPerSecond", published * static_cast<double>(content.size()) / seconds / 1e6)
                              .Done());
    }
    WriteOut(args_.json ? json.Done() + "\n" : out, true);
    if (Interrupted()) return kInterruptedStatus;
    access.Erase(std::make_shared<TEraseKey>(oid), std::make_shared<TEraseQos>());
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
  TOndrelXBExpress client_;
};

// Log lines go to standard error whole, never between the data on standard output.
void LogToStandardError(const Args& args) {
  const ILoggingPtr logger = TLogFactory::GetLogger();
  logger->SetConsoleOutput(false);
  logger->SetLevel(args.trace ? llTrace : args.verbose ? llDebug : llWarn);
  if (!args.verbose && !args.trace) return;
  ILogging* raw = logger.get();
  logger->SetOnLog([raw](const std::string& message, TLogLevel level) {
    const std::string line = raw->FormatLine(message, level) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
  });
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
  int status = 1;
  try {
    Client client(args, password);
    status = client.Run();
  } catch (const std::exception& e) {
    if (!Interrupted()) std::fprintf(stderr, "xbclient: %s\n", RedactLoginSecrets(e.what(), password).c_str());
  }
  if (Interrupted()) ExitInterrupted();
  return status;
}
