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
  const xb::GetOptions options{.xpath = args.xpath, .history = static_cast<int>(args.history.value_or(1))};
  std::string out;
  // One oid names its topic already; a query's units each name theirs.
  for (const xb::Message& m : session.Xb().get(args.operands.at(0), options)) out += MessageText(m, args, args.xpath);
  WriteOut(out);
  return 0;
}

int RunView(Session& session, const Args& args) {
  const TAdminView view = LoadAdminView(session.AsyncAdminGetter(), IsServerRefusal, args.host);
  WriteOut(args.json ? FormatAdminViewJson(view) : FormatAdminViewText(view));
  return 0;
}

int RunUnSubscribe(Session& session, const Args& args) {
  std::string out;
  for (const std::string& id : session.Xb().unsubscribe(args.operands.at(0))) {
    out += args.json ? JsonLine({{"subscriptionId", id}}) : id + "\n";
  }
  WriteOut(out);
  return 0;
}

int RunErase(Session& session, const Args& args) {
  std::string out;
  for (const xb::EraseReceipt& erased : session.Xb().erase_receipts(args.operands.at(0))) {
    Json json = Json::object();
    PutBytes(json, "qos", TrimLineEnd(erased.qos_xml));
    out += args.json ? JsonLine(json) : EscapeLine(TrimLineEnd(erased.qos_xml)) + "\n";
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
    Json json = {{"oid", oid}};
    args.hex ? void(json["hex"] = HexString(content)) : PutBytes(json, "content", content);
    WriteOut(JsonLine(json));
  } else {
    WriteOut(args.hex ? HexDump(content, THexDumpStyle::grouped) : content + "\n");
  }
  return 0;
}

int RunSessions(Session& session, const Args& args) {
  const std::string& client = args.operands.at(0);
  const std::vector<SessionCounters> sessions = LoadSessions(session.AdminGetter(), client);
  if (args.json) {
    Json list = Json::array();
    for (const SessionCounters& s : sessions) {
      Json item = {{"name", s.name}, {"gone", s.gone}};
      if (!s.gone) item["counters"] = CountersJson(s);
      list.push_back(std::move(item));
    }
    WriteOut(JsonLine({{"client", client}, {"sessions", std::move(list)}}));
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
  WriteOut(args.json ? JsonLine({{"session", name}, {"result", answer}}) : answer + "\n");
  return 0;
}

}  // namespace ondrelxb::xbclient
