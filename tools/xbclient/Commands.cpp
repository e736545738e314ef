#include "Commands.h"

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "Console.h"
#include "Format.h"
#include "Json.h"
#include "SessionCounters.h"
#include "admin/HexDump.h"

namespace ondrelxb::xbclient {

int RunGet(Session& session, const Args& args) {
  const std::string& oid = args.operands.at(0);
  const std::vector<xb::Message> messages = args.xpath ? session.Xb().get_xpath(oid) : session.Xb().get(oid);
  std::string out;
  for (const xb::Message& m : messages) {
    if (args.json) {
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

int RunView(Session& session, const Args& args) {
  const TAdminView view = LoadAdminView(session.AsyncAdminGetter(), IsServerRefusal, args.host);
  WriteOut(args.json ? FormatAdminViewJson(view) : FormatAdminViewText(view));
  return 0;
}

int RunPublish(Session& session, const Args& args) {
  const QosValues qos = ReadQosValues(session.Xb().publish(args.operands.at(0), args.operands.at(1)).qos_xml);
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
  WriteOut(args.json ? json.Done() + "\n" : out);
  return 0;
}

int RunUnSubscribe(Session& session, const Args& args) {
  std::string out;
  for (const std::string& id : session.Xb().unsubscribe(args.operands.at(0))) {
    out += args.json ? JsonObject().Text("subscriptionId", id).Done() + "\n" : id + "\n";
  }
  WriteOut(out);
  return 0;
}

int RunErase(Session& session, const Args& args) {
  std::string out;
  for (const xb::EraseReceipt& erased : session.Xb().erase_receipts(args.operands.at(0))) {
    const std::string& qos = erased.qos_xml;
    out += args.json ? JsonObject().Text("qos", TrimLineEnd(qos)).Done() + "\n" : qos + "\n";
  }
  WriteOut(out);
  return 0;
}

int RunPeek(Session& session, const Args& args) {
  const std::string& oid = args.operands.at(0);
  const std::vector<xb::Message> messages = session.Xb().get(oid);
  if (messages.empty()) {
    std::fprintf(stderr, "xbclient: topic %s holds no message\n", oid.c_str());
    return 1;
  }
  const std::string& content = messages.front().content;
  if (args.json) {
    JsonObject json;
    json.Text("oid", oid);
    args.hex ? json.Text("hex", HexString(content)) : json.Text("content", content);
    WriteOut(json.Done() + "\n");
  } else {
    WriteOut(args.hex ? HexDump(content, THexDumpStyle::grouped) : content + "\n");
  }
  return 0;
}

int RunSessions(Session& session, const Args& args) {
  const std::string& client = args.operands.at(0);
  const std::vector<SessionCounters> sessions = LoadSessions(session.AdminGetter(), client);
  if (args.json) {
    std::string list;
    for (const SessionCounters& s : sessions) {
      JsonObject item;
      item.Text("name", s.name).Raw("gone", s.gone ? "true" : "false");
      if (!s.gone) item.Raw("counters", CountersJson(s));
      list += (list.empty() ? "" : ", ") + item.Done();
    }
    WriteOut(JsonObject().Text("client", client).Raw("sessions", "[" + list + "]").Done() + "\n");
    return 0;
  }
  std::vector<std::vector<std::string>> rows = {CounterHeader(false)};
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

int RunKillSession(Session& session, const Args& args) {
  const std::string& name = args.operands.at(0);
  const std::string answer = QueryValue(session.AdminGetter(), SessionQuery(name, "/?killSession"));
  WriteOut(args.json ? JsonObject().Text("session", name).Text("result", answer).Done() + "\n" : answer + "\n");
  return 0;
}

}  // namespace ondrelxb::xbclient
