#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Utf8.h"

namespace ondrelxb {

// One message of a reply, as its texts.
struct TAdminUnit {
  std::string key;
  std::string content;
  std::string qos;
};
using TAdminUnits = std::vector<TAdminUnit>;

// A get on one oid through any client: the reply's messages, or that client's own
// error, unchanged (a refusal by the server, a lost connection, a time-out, ...).
using AdminGet = std::function<TAdminUnits(const std::string& oid)>;
// Called exactly once, on any thread: the messages, or the error the blocking get
// would have raised.
using AdminDone = std::function<void(std::exception_ptr error, TAdminUnits units)>;
// The same get, sent at once; it returns before the reply.
using AdminGetAsync = std::function<void(const std::string& oid, AdminDone done)>;
// True for an error of the getter that is the server refusing the query, as it
// refuses one on a session that has ended.
using AdminRefused = std::function<bool(const std::exception_ptr& error)>;

// The tree group a list answer of the node grid feeds.
enum TAdminListKind : std::uint8_t { lkNone, lkClients, lkTopics, lkSubscriptions };

struct TAdminQuery {
  std::string_view caption;
  std::string_view query;  // for the session grid: the suffix after "client/<session>"
  TAdminListKind list = lkNone;
};

inline constexpr std::string_view kAdminOidPrefix = "__cmd:";
inline constexpr std::string_view kTopicCaption = "Topic";

// The node grid's rows, in the order of the server load.
inline constexpr std::array<TAdminQuery, 17> kNodeQueries{{
    {"Nodes", "?nodeList"},
    {"Startup Date", "?startupDate"},
    {"Uptime", "?uptime"},
    {"Run Level", "?runlevel"},
    {"Free Memory", "?freeMem"},
    {"Instance ID", "?instanceId"},
    {"Node ID", "?nodeId"},
    {"Version", "?version"},
    {"Revision Number", "?revisionNumber"},
    {"Host Name", "?hostname"},
    {"Port", "?port"},
    {"Clients", "?numClients"},
    {"Max. Clients", "?maxClients"},
    {"Client List", "?clientList", lkClients},
    {"Topics", "?numTopics"},
    {"Topic List", "?topicList", lkTopics},
    {"Subscription List", "?subscriptionList", lkSubscriptions},
}};

// The session grid's rows. "Num UnErase" really is the caption of "?numErase".
inline constexpr std::array<TAdminQuery, 6> kSessionQueries{{
    {"Num Publish", "/?numPublish"},
    {"Num Get", "/?numGet"},
    {"Num Subscribe", "/?numSubscribe"},
    {"Num UnSubscribe", "/?numUnSubscribe"},
    {"Num UnErase", "/?numErase"},
    {"Num Update", "/?numUpdate"},
}};

std::string AdminOid(std::string_view query);                    // "__cmd:" + query
std::string SessionListQuery(std::string_view client);           // client/C/?sessionList
std::string SessionQuery(std::string_view session, std::string_view suffix);  // client/S + suffix
std::string TopicQuery(std::string_view topic);                  // topic/T/?toXml
std::string SessionNodeText(std::string_view client, std::string_view item);  // C/item

// Splits a list answer: comma or blanks separate, double quotes quote, a trailing
// comma adds an empty item. Text after a NUL byte is ignored.
std::vector<std::string> SplitAdminList(std::string_view text);

// A reply that carries no message unit, so there is no value to show.
class AdminReplyError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The content of the first unit of a reply to a get on oid; AdminReplyError without one.
std::string FirstContent(const std::string& oid, const TAdminUnits& units);

// The content of the first unit of the reply to a get on "__cmd:" + query.
std::string QueryValue(const AdminGet& get, std::string_view query);

// The answer to one of several queries sent together: QueryValue's value, or the
// error it would have raised.
struct TQueryAnswer {
  std::string value;
  std::exception_ptr error;
  const std::string& Value() const {
    if (error) std::rethrow_exception(error);
    return value;
  }
};
// Sends every query at once and waits for all answers, in the order of the queries.
// Waiting runs the main thread's events.
std::vector<TQueryAnswer> QueryValues(const AdminGetAsync& get, const std::vector<std::string>& queries);

struct TAdminRow {
  std::string caption;
  std::string query;  // without "__cmd:"
  std::string value;
};

struct TAdminSession {
  std::string name;  // as the tree shows it: client "/" session id
  std::vector<TAdminRow> counters;
};

struct TAdminClient {
  std::string name;
  std::vector<TAdminSession> sessions;
};

struct TAdminTopic {
  std::string oid;
  std::string xml;
};

struct TAdminView {
  std::string host;
  std::vector<TAdminRow> node;
  std::vector<TAdminClient> clients;
  std::vector<TAdminTopic> topics;
  std::vector<std::string> subscriptions;
};

struct TAdminLoadOptions {
  bool sessions = true;  // each client's sessions with their counters
  bool topics = true;    // each topic's XML
};

// A session counter's value when the server refused its query: the session ended
// between the session list and its counters.
inline constexpr std::string_view kGoneValue = "(gone)";

// The whole server view; the first failing query ends it with its error, except a
// session counter whose error `refused` holds (none without it), which reads kGoneValue.
TAdminView LoadAdminView(const AdminGet& get, const AdminRefused& refused, std::string host,
                         const TAdminLoadOptions& options = {});
// The same view with the queries of each level in flight together: the node values,
// then every client's session list and every topic's XML, then every session's
// counters. The first failing query in the order above ends it with its error, once
// the queries of its level are answered. Waiting runs the main thread's events.
TAdminView LoadAdminView(const AdminGetAsync& get, const AdminRefused& refused, std::string host,
                         const TAdminLoadOptions& options = {});

// A counter's change per second between two readings taken `elapsed` apart; nothing
// without both readings or without time between them.
std::optional<double> CounterRate(std::optional<long long> before, std::optional<long long> after,
                                  std::chrono::steady_clock::duration elapsed);

// A JSON string: 8-bit text read as UTF-8 (else Latin-1), every control byte escaped,
// so a content with line ends or NUL bytes stays one line and whole.
std::string JsonString(std::string_view raw);
// A server's uptime and byte counts as people read them: "3 d 4 h 12 min", "45 s";
// "512 B", "3.0 KiB", "12.5 MiB", "1.50 GiB".
std::string HumanUptime(long long seconds);
std::string HumanBytes(long long bytes);

// Renderings for a console: text for people, JSON for programs.
std::string FormatAdminViewText(const TAdminView& view);
std::string FormatAdminViewJson(const TAdminView& view);

}  // namespace ondrelxb
