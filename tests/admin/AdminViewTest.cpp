#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "admin/AdminAccess.h"
#include "admin/AdminView.h"
#include "platform/Errors.h"
#include "platform/EventHost.h"
#include "protocol/xbAccessTypes.h"
#include "qos/xbQosTypes.h"

namespace ondrelxb {
namespace {

using Items = std::vector<std::string>;

struct SplitCase {
  // A std::string rather than a C string, so that a case can hold a NUL: the five bytes a, NUL, b,
  // comma, c must give the one item "a", because the list ends at the NUL.
  std::string text;
  Items items;
};

TEST(SplitAdminList, FollowsTheListRules) {
  // Outside quotes a blank separates as a comma does. A comma as the very last character adds an
  // empty item, so "a," has two items and "a, " one. Inside quotes a doubled quote stands for one,
  // and a closing quote ends the item even with no separator after it: "a"b,c gives a, b and c.
  // Order and duplicates are kept.
  const std::vector<SplitCase> cases = {
      {"a, b", {"a", "b"}},
      {"a b", {"a", "b"}},
      {"a,,b", {"a", "", "b"}},
      {"a,", {"a", ""}},
      {"a,b,", {"a", "b", ""}},
      {",", {"", ""}},
      {"", {}},
      {" \t\r\n ", {}},
      {"a, ", {"a"}},  // the comma is not the last character, so no empty item
      {"\"x y\",z", {"x y", "z"}},
      {"\"a\"\"b\"", {"a\"b"}},
      {"\"open ended", {"open ended"}},
      {"\"a\"b,c", {"a", "b", "c"}},
      {"\"\",x", {"", "x"}},
      {"  joe ,\tjack  ", {"joe", "jack"}},
      {"b,a,b", {"b", "a", "b"}},
      {"__RequestBroker_internal[node1],joe", {"__RequestBroker_internal[node1]", "joe"}},
      {std::string("a\0b,c", 5), {"a"}},
      {"-2", {"-2"}},
  };
  for (const SplitCase& c : cases) EXPECT_EQ(SplitAdminList(c.text), c.items) << "text: [" << c.text << "]";
}

// AdminOid() puts "__cmd:" before a query. A session's name already contains its client, so
// SessionQuery() takes "joe/1" whole and a suffix that brings its own slash. SessionNodeText()
// makes such a name from a client and one item of its session list: "joe" and "-2" give "joe/-2".
TEST(AdminQueries, BuildTheAdministrativeOids) {
  EXPECT_EQ(AdminOid("?freeMem"), "__cmd:?freeMem");
  EXPECT_EQ(AdminOid(SessionListQuery("joe")), "__cmd:client/joe/?sessionList");
  EXPECT_EQ(AdminOid(SessionQuery("joe/1", "/?numErase")), "__cmd:client/joe/1/?numErase");
  EXPECT_EQ(AdminOid(TopicQuery("t1")), "__cmd:topic/t1/?toXml");
  EXPECT_EQ(SessionNodeText("joe", "-2"), "joe/-2");
}

// A server that answers by oid; an oid it does not know gets a reply without units.
// Asked through the library's get, as the browser asks.
class FakeServer {
 public:
  // Contents by full oid, "__cmd:" included. Each string becomes one unit of the reply, so an
  // entry with two strings gives a reply with two units.
  std::map<std::string, std::vector<std::string>> replies;
  // Error texts by full oid. They are looked up before the replies, so an oid present in both maps
  // fails.
  std::map<std::string, std::string> failures;
  // Every oid asked, in order. It is recorded before the answer is chosen, so a query that fails
  // is in the list too.
  std::vector<std::string> oids;
  // Answers with a null list instead of a list, for each oid that has no entry in failures.
  bool nullReply = false;

  // Takes the query without "__cmd:" and replaces whatever the oid answered before, which lets
  // DemoServer() set general values first and special ones after.
  void Set(std::string_view query, std::string value) { replies[AdminOid(query)] = {std::move(value)}; }

  AdminGet Get() { return AdminGetOver(Units()); }

  UnitListGet Units() {
    return [this](const IGetKeyPtr& key, const IGetQosPtr& qos) -> IMsgUnitListPtr {
      EXPECT_FALSE(key->GetIsXPath());
      EXPECT_TRUE(key->GetXPath().empty());
      EXPECT_EQ(qos->GetHistoryNumEntries(), 1);
      oids.push_back(key->GetOid());
      if (auto f = failures.find(key->GetOid()); f != failures.end()) throw std::runtime_error(f->second);
      if (nullReply) return nullptr;
      auto list = std::make_shared<TMsgUnitList>();
      if (auto r = replies.find(key->GetOid()); r != replies.end())
        for (const std::string& content : r->second)
          list->Add(std::make_shared<TMsgUnit>("<key oid='" + key->GetOid() + "'/>", content, "<qos/>"));
      return list;
    };
  }
};

TEST(QueryValue, TakesTheFirstUnitsContentUnchanged) {
  FakeServer server;
  // The length is given because the literal holds a NUL: without it the string would end after "1"
  // and the test would not show that the bytes pass through unchanged.
  const std::string withNul("1\0 2\xff", 5);
  server.replies[AdminOid("?uptime")] = {withNul, "ignored"};
  EXPECT_EQ(QueryValue(server.Get(), "?uptime"), withNul);
  EXPECT_EQ(server.oids, Items{"__cmd:?uptime"});
}

// A null list and a list without units must end in the same error, and its text must name the full
// oid in quotes, so that the user can tell which query got no answer.
TEST(QueryValue, ReplyWithoutUnitIsAClearError) {
  for (bool nullReply : {false, true}) {
    FakeServer server;
    server.nullReply = nullReply;
    try {
      QueryValue(server.Get(), "topic/gone/?toXml");
      FAIL() << "no error";
    } catch (const AdminReplyError& e) {
      EXPECT_NE(std::string(e.what()).find("\"__cmd:topic/gone/?toXml\""), std::string::npos) << e.what();
    }
  }
}

// The AdminReplyError handler stands first, so an error that was turned into one fails the test
// even when its text was kept.
TEST(QueryValue, PassesTheGetsErrorOn) {
  FakeServer server;
  server.failures[AdminOid("?uptime")] = "Not connected!";
  try {
    QueryValue(server.Get(), "?uptime");
    FAIL() << "no error";
  } catch (const AdminReplyError&) {
    FAIL() << "wrapped";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Not connected!");
  }
}

// joe with sessions 1 and 2, jack without sessions, one topic, no subscription.
FakeServer DemoServer() {
  FakeServer server;
  // Each node query first answers with its own name, "?port" with "port-value", so a value in the
  // wrong row shows. The lines below overwrite the queries whose values are read as lists, and
  // leave ?numClients empty to check that an empty value still makes a row.
  for (const TAdminQuery& q : kNodeQueries) server.Set(q.query, std::string(q.query.substr(1)) + "-value");
  server.Set("?numClients", "");
  server.Set("?clientList", "joe,jack");
  server.Set("?topicList", "t1");
  server.Set("?subscriptionList", "");
  server.Set(SessionListQuery("joe"), "1,2");
  // An empty list is a reply with one empty unit. Without this entry the reply would have no unit
  // at all, which QueryValue() reports as an error.
  server.Set(SessionListQuery("jack"), "");
  for (const char* session : {"joe/1", "joe/2"})
    for (const TAdminQuery& q : kSessionQueries)
      server.Set(SessionQuery(session, q.query), std::string(session) + std::string(q.query));
  server.Set(TopicQuery("t1"), "<topic id='t1'/>");
  return server;
}

TEST(LoadAdminView, AsksEveryQueryInOrderAndBuildsTheView) {
  FakeServer server = DemoServer();
  const TAdminView view = LoadAdminView(server.Get(), IsServerRefusal, "10.1.2.3");

  Items expected;
  for (const char* q : {"?nodeList", "?startupDate", "?uptime", "?runlevel", "?freeMem", "?instanceId", "?nodeId",
                        "?version", "?revisionNumber", "?hostname", "?port", "?numClients", "?maxClients",
                        "?clientList", "?numTopics", "?topicList", "?subscriptionList", "client/joe/?sessionList"})
    expected.push_back(AdminOid(q));
  for (const char* s : {"joe/1", "joe/2"})
    for (const char* suffix : {"/?numPublish", "/?numGet", "/?numSubscribe", "/?numUnSubscribe", "/?numErase",
                               "/?numUpdate"})
      expected.push_back(AdminOid(std::string("client/") + s + suffix));
  expected.push_back(AdminOid("client/jack/?sessionList"));
  expected.push_back(AdminOid("topic/t1/?toXml"));
  EXPECT_EQ(server.oids, expected);

  EXPECT_EQ(view.host, "10.1.2.3");
  ASSERT_EQ(view.node.size(), 17u);
  const Items captions = {"Nodes",       "Startup Date", "Uptime",          "Run Level",  "Free Memory",
                          "Instance ID", "Node ID",      "Version",         "Revision Number", "Host Name",
                          "Port",        "Clients",      "Max. Clients",    "Client List", "Topics",
                          "Topic List",  "Subscription List"};
  for (std::size_t i = 0; i < captions.size(); ++i) EXPECT_EQ(view.node[i].caption, captions[i]);
  EXPECT_EQ(view.node[11].value, "");
  EXPECT_EQ(view.node[13].value, "joe,jack");
  ASSERT_EQ(view.clients.size(), 2u);
  EXPECT_EQ(view.clients[0].name, "joe");
  ASSERT_EQ(view.clients[0].sessions.size(), 2u);
  const TAdminSession& joe2 = view.clients[0].sessions[1];
  EXPECT_EQ(joe2.name, "joe/2");
  ASSERT_EQ(joe2.counters.size(), 6u);
  EXPECT_EQ(joe2.counters[4].caption, "Num UnErase");
  EXPECT_EQ(joe2.counters[4].query, "client/joe/2/?numErase");
  EXPECT_EQ(joe2.counters[4].value, "joe/2/?numErase");
  EXPECT_TRUE(view.clients[1].sessions.empty());
  ASSERT_EQ(view.topics.size(), 1u);
  EXPECT_EQ(view.topics[0].xml, "<topic id='t1'/>");
  EXPECT_TRUE(view.subscriptions.empty());
}

TEST(LoadAdminView, NodeOnlyWhenDetailsAreOff) {
  FakeServer server = DemoServer();
  const TAdminView view = LoadAdminView(server.Get(), IsServerRefusal, "h", {false, false});
  EXPECT_EQ(server.oids.size(), 17u);
  EXPECT_EQ(view.clients.size(), 2u);
  EXPECT_TRUE(view.clients[0].sessions.empty());
  EXPECT_EQ(view.topics[0].xml, "");
}

TEST(LoadAdminView, StopsAtTheFirstFailingQuery) {
  FakeServer server = DemoServer();
  server.replies.erase(AdminOid("?port"));
  EXPECT_THROW(LoadAdminView(server.Get(), IsServerRefusal, "h"), AdminReplyError);
  EXPECT_EQ(server.oids.back(), "__cmd:?port");
  EXPECT_EQ(server.oids.size(), 11u);
}

// The fake server behind the library's get that returns at once. The answers come only
// while the loader waits, all that are in flight at once, newest first.
class PipelinedServer {
 public:
  explicit PipelinedServer(UnitListGet get) : get_(std::move(get)) {
    answerer_ = std::thread([this] {
      while (!stop_) TEventHost::HandOver([this] { AnswerAllInFlight(); });
      exited_ = true;
      TEventHost::WakeWaiters();
    });
  }
  ~PipelinedServer() {
    stop_ = true;
    while (!exited_) {
      TEventHost::PumpUntil(TEventHost::Clock::now() + std::chrono::milliseconds(10), [this] { return exited_.load(); });
    }
    answerer_.join();
  }
  PipelinedServer(const PipelinedServer&) = delete;
  PipelinedServer& operator=(const PipelinedServer&) = delete;

  AdminGetAsync Get() {
    return AdminGetAsyncOver([this](const IGetKeyPtr& key, const IGetQosPtr& qos, TAsyncDone<IMsgUnitListPtr> done) {
      TAsyncResult<IMsgUnitListPtr> outcome;
      try {
        outcome = TAsyncResult<IMsgUnitListPtr>::Success(get_(key, qos));
      } catch (...) {
        outcome = TAsyncResult<IMsgUnitListPtr>::Failure(std::current_exception());
      }
      std::lock_guard lock(mutex_);
      inFlight_.emplace_back(std::move(done), std::move(outcome));
      mostInFlight_ = std::max(mostInFlight_, inFlight_.size());
    });
  }
  std::size_t MostInFlight() const { return mostInFlight_; }

 private:
  void AnswerAllInFlight() {
    std::vector<std::pair<TAsyncDone<IMsgUnitListPtr>, TAsyncResult<IMsgUnitListPtr>>> batch;
    {
      std::lock_guard lock(mutex_);
      // The batch is taken under the lock but answered after it is released. A done may lead to
      // the next query, whose get locks mutex_ again; std::mutex is not recursive, so holding it
      // here could block the thread on itself.
      batch.swap(inFlight_);
    }
    for (auto it = batch.rbegin(); it != batch.rend(); ++it) it->first(it->second);
  }

  UnitListGet get_;
  std::mutex mutex_;
  std::vector<std::pair<TAsyncDone<IMsgUnitListPtr>, TAsyncResult<IMsgUnitListPtr>>> inFlight_;
  std::size_t mostInFlight_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> exited_{false};
  std::thread answerer_;
};

TEST(LoadAdminViewPipelined, AsksEachLevelTogetherAndBuildsTheSameView) {
  FakeServer blockingServer = DemoServer();
  const TAdminView expected = LoadAdminView(blockingServer.Get(), IsServerRefusal, "10.1.2.3");
  FakeServer server = DemoServer();
  TAdminView view;
  Items oids;
  std::size_t mostInFlight = 0;
  {
    PipelinedServer pipelined(server.Units());
    view = LoadAdminView(pipelined.Get(), IsServerRefusal, "10.1.2.3");
    mostInFlight = pipelined.MostInFlight();
  }
  EXPECT_EQ(FormatAdminViewJson(view), FormatAdminViewJson(expected));
  EXPECT_EQ(FormatAdminViewText(view), FormatAdminViewText(expected));
  EXPECT_EQ(mostInFlight, kNodeQueries.size());
  // Level by level: the node, the session lists and topics, the counters.
  Items sorted = server.oids, expectedOids = blockingServer.oids;
  std::sort(sorted.begin(), sorted.end());
  std::sort(expectedOids.begin(), expectedOids.end());
  EXPECT_EQ(sorted, expectedOids);
  ASSERT_EQ(server.oids.size(), 17u + 2 + 1 + 12);
  EXPECT_EQ(Items(server.oids.begin() + 17, server.oids.begin() + 20),
            (Items{AdminOid("client/joe/?sessionList"), AdminOid("client/jack/?sessionList"),
                   AdminOid("topic/t1/?toXml")}));
}

// The server's get, but the counters of this session are refused as the server
// refuses a query for a session that has ended.
UnitListGet RefusingCountersOf(FakeServer& server, const std::string& session) {
  return [get = server.Units(), prefix = AdminOid(SessionQuery(session, "/"))](const IGetKeyPtr& key,
                                                                             const IGetQosPtr& qos) {
    if (key->GetOid().rfind(prefix, 0) == 0) throw ServerError("Error: (1) no such session");
    return get(key, qos);
  };
}

// A session that ended between the list and its counters reads as gone; any other
// failure ends the view with its error, the pipelined load before the next level.
TEST(LoadAdminViewPipelined, GoneSessionsAndFailuresInBothLoaders) {
  for (const bool pipelined : {false, true}) {
    SCOPED_TRACE(pipelined ? "pipelined" : "blocking");
    const auto load = [pipelined](const UnitListGet& get) {
      if (!pipelined) return LoadAdminView(AdminGetOver(get), IsServerRefusal, "h");
      PipelinedServer answers(get);
      return LoadAdminView(answers.Get(), IsServerRefusal, "h");
    };
    FakeServer server = DemoServer();
    const TAdminView view = load(RefusingCountersOf(server, "joe/2"));
    ASSERT_EQ(view.clients.at(0).sessions.size(), 2u);
    Items counters;
    for (const TAdminRow& row : view.clients[0].sessions[1].counters) counters.push_back(row.value);
    EXPECT_EQ(counters, Items(6, std::string(kGoneValue)));
    EXPECT_EQ(view.clients[0].sessions[1].counters[0].query, "client/joe/2/?numPublish");
    EXPECT_EQ(view.clients[0].sessions[0].counters[0].value, "joe/1/?numPublish");
    EXPECT_EQ(view.topics.at(0).xml, "<topic id='t1'/>");

    FakeServer failing = DemoServer();
    failing.replies.erase(AdminOid("?port"));
    EXPECT_THROW(load(failing.Units()), AdminReplyError);
    EXPECT_EQ(failing.oids.size(), pipelined ? 17u : 11u);
  }
}

// Only a refusal by the server means the session ended: any other failure of a counter
// (the connection dropped, no reply in time, a reply without a value) ends the view.
TEST(LoadAdminViewPipelined, OnlyAServerRefusalOfACounterReadsAsGone) {
  struct Case {
    const char* name;
    std::function<void()> raise;
    bool gone;
  };
  const Case cases[] = {
      {"server error", [] { throw ServerError("Error: (1) no such session"); }, true},
      {"connection lost", [] { throw ConnectionLostError("The connection to the server is lost"); }, false},
      {"socket", [] { throw SocketError("Socket error on read: Connection reset by peer"); }, false},
      {"time-out", [] { throw RequestTimeoutError("No reply in time"); }, false},
      {"not connected", [] { throw NotConnectedError("Not connected!"); }, false},
      {"no value", [] { throw AdminReplyError("no message"); }, false},
      {"general", [] { throw std::runtime_error("broken"); }, false},
  };
  for (const bool pipelined : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(pipelined ? "pipelined, " : "blocking, ") + c.name);
      FakeServer server = DemoServer();
      const std::string failing = AdminOid(SessionQuery("joe/2", "/?numGet"));
      const UnitListGet get = [&c, failing, inner = server.Units()](const IGetKeyPtr& key, const IGetQosPtr& qos) {
        if (key->GetOid() == failing) c.raise();
        return inner(key, qos);
      };
      std::optional<TAdminView> view;
      std::string error;
      try {
        if (pipelined) {
          PipelinedServer answers(get);
          view = LoadAdminView(answers.Get(), IsServerRefusal, "h");
        } else {
          view = LoadAdminView(AdminGetOver(get), IsServerRefusal, "h");
        }
      } catch (const std::exception& e) {
        error = e.what();
      }
      if (!c.gone) {
        EXPECT_FALSE(view.has_value()) << "the view stood";
        std::string expected;
        try {
          c.raise();
        } catch (const std::exception& e) {
          expected = e.what();
        }
        EXPECT_EQ(error, expected);
        continue;
      }
      ASSERT_TRUE(view.has_value()) << error;
      const std::vector<TAdminRow>& counters = view->clients.at(0).sessions.at(1).counters;
      EXPECT_EQ(counters.at(1).value, kGoneValue);
      EXPECT_EQ(counters.at(0).value, "joe/2/?numPublish");  // its other counters stand
      EXPECT_EQ(counters.at(2).value, "joe/2/?numSubscribe");
    }
  }
}

// Through a getter of another client the loaders take its own refusal test: its error
// reads as gone. A reply without a value is the loaders' own error, never the getter's
// refusal, even to a test that calls every error one.
TEST(LoadAdminView, APlainGetterBringsItsOwnRefusalTest) {
  struct Refusal : std::runtime_error {
    using std::runtime_error::runtime_error;
  };
  const AdminRefused everything = [](const std::exception_ptr&) { return true; };
  const AdminRefused itsOwn = [](const std::exception_ptr& error) {
    try {
      std::rethrow_exception(error);
    } catch (const Refusal&) {
      return true;
    } catch (...) {
      return false;
    }
  };
  FakeServer server = DemoServer();
  const std::string refused = AdminOid(SessionQuery("joe/1", "/?numGet"));
  const std::string empty = AdminOid(SessionQuery("joe/2", "/?numGet"));
  bool answerEmpty = false;
  const AdminGet get = [&, inner = server.Get()](const std::string& oid) {
    if (oid == refused) throw Refusal("no such session");
    if (oid == empty && answerEmpty) return TAdminUnits{};
    return inner(oid);
  };
  // Completes inside the call, as a client may.
  const AdminGetAsync getAsync = [&get](const std::string& oid, AdminDone done) {
    try {
      done(nullptr, get(oid));
    } catch (...) {
      done(std::current_exception(), {});
    }
  };
  for (const bool pipelined : {false, true}) {
    SCOPED_TRACE(pipelined ? "pipelined" : "blocking");
    const auto load = [&](const AdminRefused& test) {
      return pipelined ? LoadAdminView(getAsync, test, "h") : LoadAdminView(get, test, "h");
    };
    answerEmpty = false;
    const TAdminView view = load(itsOwn);
    EXPECT_EQ(view.clients.at(0).sessions.at(0).counters.at(1).value, kGoneValue);
    EXPECT_EQ(view.clients[0].sessions.at(1).counters.at(1).value, "joe/2/?numGet");
    EXPECT_THROW(load(nullptr), Refusal);
    answerEmpty = true;
    EXPECT_THROW(load(everything), AdminReplyError);
  }
}

TEST(CounterRate, IsTheChangePerSecond) {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  using Elapsed = std::chrono::steady_clock::duration;
  const struct {
    std::optional<long long> before, after;
    Elapsed elapsed;
    std::optional<double> rate;
  } cases[] = {
      {10, 30, seconds(2), 10.0},
      {0, 5, milliseconds(500), 10.0},
      {7, 10, milliseconds(1500), 2.0},
      {1, 2, milliseconds(250), 4.0},
      {100, 100, seconds(1), 0.0},
      {1000000, 1000600, seconds(60), 10.0},
      {std::nullopt, 5, seconds(1), std::nullopt},  // a counter that was no number
      {5, std::nullopt, seconds(1), std::nullopt},
      {5, 6, Elapsed::zero(), std::nullopt},
      {5, 6, milliseconds(-1), std::nullopt},
  };
  for (const auto& c : cases) {
    const auto rate = CounterRate(c.before, c.after, c.elapsed);
    SCOPED_TRACE(std::to_string(c.before.value_or(-1)) + " -> " + std::to_string(c.after.value_or(-1)) + " in " +
                 std::to_string(std::chrono::duration_cast<milliseconds>(c.elapsed).count()) + " ms");
    ASSERT_EQ(rate.has_value(), c.rate.has_value());
    if (rate) {
      EXPECT_DOUBLE_EQ(*rate, *c.rate);
    }
  }
}

TEST(IsValidUtf8, AcceptsOnlyWellFormedText) {
  EXPECT_TRUE(IsValidUtf8("plain"));
  EXPECT_TRUE(IsValidUtf8("gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x98\x80"));
  // Among the refused forms are a lead byte with nothing after it, a continuation byte with no
  // lead, overlong encodings, a surrogate, and a code point above U+10FFFF.
  for (const char* bad : {"\xff", "\xc3", "\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "a\x80"})
    EXPECT_FALSE(IsValidUtf8(bad)) << bad;
}

TAdminView SmallView() {
  TAdminView view;
  view.host = "127.0.0.1";
  view.node = {{"Nodes", "?nodeList", "node1"}, {"Free Memory", "?freeMem", ""}};
  view.clients = {{"joe", {{"joe/1", {{"Num Get", "client/joe/1/?numGet", "3"}}}}}, {"jack", {}}};
  view.topics = {{"t\"1", "<topic>\n <a/>\n</topic>"}};
  // The literal is split because a hex escape takes every hex digit that follows: written in one
  // piece, the "1" would become part of the escape.
  view.subscriptions = {"sub\x01" "1"};
  return view;
}

TEST(FormatAdminView, JsonEscapesAndKeepsOrder) {
  TAdminView view = SmallView();
  view.node[1].value = "caf\xe9";  // not UTF-8: read as Latin-1
  EXPECT_EQ(FormatAdminViewJson(view),
            "{\n"
            "  \"host\": \"127.0.0.1\",\n"
            "  \"node\": [\n"
            "    {\n"
            "      \"caption\": \"Nodes\",\n"
            "      \"query\": \"?nodeList\",\n"
            "      \"value\": \"node1\",\n"
            "      \"number\": null\n"
            "    },\n"
            "    {\n"
            "      \"caption\": \"Free Memory\",\n"
            "      \"query\": \"?freeMem\",\n"
            "      \"value\": \"caf\xc3\xa9\",\n"
            "      \"number\": null\n"
            "    }\n"
            "  ],\n"
            "  \"clients\": [\n"
            "    {\n"
            "      \"name\": \"joe\",\n"
            "      \"sessions\": [\n"
            "        {\n"
            "          \"name\": \"joe/1\",\n"
            "          \"counters\": [\n"
            "            {\n"
            "              \"caption\": \"Num Get\",\n"
            "              \"query\": \"client/joe/1/?numGet\",\n"
            "              \"value\": \"3\",\n"
            "              \"number\": 3\n"
            "            }\n"
            "          ]\n"
            "        }\n"
            "      ]\n"
            "    },\n"
            "    {\n"
            "      \"name\": \"jack\",\n"
            "      \"sessions\": []\n"
            "    }\n"
            "  ],\n"
            "  \"topics\": [\n"
            "    {\n"
            "      \"oid\": \"t\\\"1\",\n"
            "      \"xml\": \"<topic>\\n <a/>\\n</topic>\"\n"
            "    }\n"
            "  ],\n"
            "  \"subscriptions\": [\n"
            "    \"sub\\u00011\"\n"
            "  ]\n"
            "}\n");
}

TEST(FormatAdminView, TextIsAlignedAndTerminalSafe) {
  // Captions are padded to the longest of their block plus two blanks: "Nodes" is filled to 13
  // columns because of "Free Memory", while "Num Get" is aligned on its own. An empty value leaves
  // the padding at the line's end. Each line of the XML gets the same indent before its own
  // blanks, and the control byte is printed as \x01, so that it cannot act on the terminal.
  EXPECT_EQ(FormatAdminViewText(SmallView()),
            "Server 127.0.0.1\n"
            "  Nodes        node1\n"
            "  Free Memory  \n"
            "Clients (2)\n"
            "  joe\n"
            "    joe/1\n"
            "      Num Get  3\n"
            "  jack\n"
            "Topics (1)\n"
            "  t\"1\n"
            "    <topic>\n"
            "     <a/>\n"
            "    </topic>\n"
            "Subscriptions (1)\n"
            "  sub\\x011\n");
}

}  // namespace
}  // namespace ondrelxb
