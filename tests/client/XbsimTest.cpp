// The client component and the SOCKET handler against the simulated server on loopback.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/ChildProcess.h"
#include "support/ClientHelpers.h"
#include "client/zvOndrelXBExpress.h"
#include "protocol/xbSocket.h"
#include "qos/xbQosTypes.h"
#include "support/LogCapture.h"
#include "support/PumpUntil.h"
#include "platform/EventHost.h"

namespace ondrelxb {
namespace {

using namespace std::chrono_literals;
using testing::AimAt;
using testing::ErrorOf;
using testing::LogCapture;
using testing::XbsimServer;

// Splits on every comma. "a,b" gives "a" when start is 0 and "b" when start is 2, then start
// becomes 4, past the size of 3, and the loop ends. An empty text gives no items rather than one
// empty item, so the size of the result can stand for a count. A trailing comma does add an empty
// last item.
std::vector<std::string> SplitCommas(const std::string& text) {
  std::vector<std::string> items;
  std::size_t start = 0;
  while (start <= text.size() && !text.empty()) {
    // find returns npos when no comma is left. Taking the smaller of that and the text size makes
    // the last item run to the end and keeps comma + 1 from wrapping round to 0.
    const std::size_t comma = std::min(text.find(',', start), text.size());
    items.push_back(text.substr(start, comma - start));
    start = comma + 1;
  }
  return items;
}

class XbsimTest : public ::testing::Test {
 protected:
  // The server is created here and not in the fixture's constructor, so each test can choose its
  // own command-line arguments. It must run before client.Open(), because AimAt points the client
  // at this particular server.
  void Start(std::vector<std::string> args = {}) {
    server.emplace(std::move(args));
    AimAt(client, *server);
  }

  // Fetches one message by oid and returns its content, going through the client so that errors
  // raised by Get reach the caller. It needs an open login.
  std::string Value(const std::string& oid) {
    const IMsgUnitListPtr units = client.Get(std::make_shared<TGetKey>(oid, false), std::make_shared<TGetQos>());
    // EXPECT is used because ASSERT macros return without a value and so only compile in void
    // functions. The next line therefore has to cope with an empty list itself.
    EXPECT_EQ(units->GetCount(), 1) << oid;
    return units->GetCount() > 0 ? units->Get(0)->GetContent() : std::string();
  }

  // Gives access to settings that only the concrete handler has. The cast is to a reference, so
  // another handler type throws std::bad_cast instead of yielding null.
  TxbProtocolHandlerIndy& Handler() { return dynamic_cast<TxbProtocolHandlerIndy&>(*client.GetAccess()); }

  // Logs the handler in, asking the server to ping every 40 ms.
  static void LoginWithPingsEvery40Ms(TxbProtocolHandlerIndy& handler) {
    auto qos = std::make_shared<TConnectQos>("username", XbsimServer::kPassword);
    qos->SetSessionName("joe");
    auto callback = std::make_shared<TCallbackAddress>();
    callback->SetPingInterval(40);
    qos->AddCallbackAddress(callback);
    handler.Connect(qos);
  }

  // No log line may carry the password, the login's security text or the session id.
  void ExpectNoSecretsLogged(const std::string& sessionId) {
    for (const auto& line : log.Lines()) {
      EXPECT_EQ(line.text.find(XbsimServer::kPassword), std::string::npos) << line.text;
      EXPECT_EQ(line.text.find("securityService"), std::string::npos) << line.text;
      // find with an empty string matches at position 0 of any line, so without this guard a test
      // that has no session would fail on every line.
      if (!sessionId.empty()) {
        EXPECT_EQ(line.text.find(sessionId), std::string::npos) << line.text;
      }
    }
  }

  // Members are destroyed in reverse order: the client goes first, while its server still exists,
  // and the log capture last, so it outlives both.
  LogCapture log;
  std::optional<XbsimServer> server;
  TOndrelXBExpress client;
};

TEST_F(XbsimTest, LoginEveryAdministrativeQueryLogout) {
  Start({"--demo"});
  client.Open();
  ASSERT_TRUE(client.GetConnected());
  EXPECT_FALSE(client.GetSessionId().empty());

  // Each answer in the form the browser reads it in; the demo's five subscriptions.
  const std::string number = "[0-9]+";
  // One or more items with no empty ones: "a,b" matches, while "" and "a,,b" do not.
  const std::string list = "[^,]+(,[^,]+)*";
  const std::pair<const char*, std::string> queries[] = {
      {"?nodeList", "node1"},
      {"?startupDate", R"([0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3})"},
      {"?uptime", number},
      {"?runlevel", "9"},
      {"?freeMem", "[1-9][0-9]*"},
      {"?instanceId", "/xbsim/node/node1/instanceId/[0-9]+"},
      {"?nodeId", "node1"},
      {"?version", R"([0-9]+\.[0-9]+\.[0-9]+)"},
      {"?revisionNumber", number},
      {"?hostname", "[^,\\s]+"},
      {"?port", std::to_string(server->Port())},
      {"?numClients", number},
      {"?maxClients", "[1-9][0-9]*"},
      {"?clientList", list},
      {"?numTopics", number},
      {"?topicList", list},
      {"?subscriptionList", "[^,]+(,[^,]+){4}"},
  };
  for (const auto& [query, form] : queries) {
    const std::string answer = Value(std::string("__cmd:") + query);
    // regex_match requires the whole answer to fit the form, so the patterns need no anchors.
    EXPECT_TRUE(std::regex_match(answer, std::regex(form))) << query << " answered \"" << answer << '"';
  }
  // The count and the list come from separate requests, so this holds only while no client joins
  // or leaves in between. The fixture's own client stays logged in throughout.
  EXPECT_EQ(Value("__cmd:?numClients"), std::to_string(SplitCommas(Value("__cmd:?clientList")).size()));
  EXPECT_EQ(Value("__cmd:?numTopics"), std::to_string(SplitCommas(Value("__cmd:?topicList")).size()));

  const std::vector<std::string> clients = SplitCommas(Value("__cmd:?clientList"));
  ASSERT_FALSE(clients.empty());
  // An empty session list would skip the inner loop without a failure. Counting the sessions
  // proves that the per-session queries below were really made.
  int sessions = 0;
  for (const std::string& name : clients) {
    for (const std::string& session : SplitCommas(Value("__cmd:client/" + name + "/?sessionList"))) {
      ++sessions;
      for (const char* counter : {"numPublish", "numGet", "numSubscribe", "numUnSubscribe", "numErase", "numUpdate"}) {
        EXPECT_TRUE(std::regex_match(Value("__cmd:client/" + name + "/" + session + "/?" + counter), std::regex("[0-9]+")));
      }
    }
  }
  EXPECT_GT(sessions, 0);
  const std::vector<std::string> topics = SplitCommas(Value("__cmd:?topicList"));
  ASSERT_FALSE(topics.empty());
  for (const std::string& oid : topics) {
    EXPECT_NE(Value("__cmd:topic/" + oid + "/?toXml").find(oid), std::string::npos) << oid;
  }

  client.Close();
  EXPECT_FALSE(client.GetConnected());
  EXPECT_FALSE(client.GetActive());
  ExpectNoSecretsLogged(client.GetSessionId());
}

TEST_F(XbsimTest, PublishSubscribeConfirmedUpdatesUnsubscribeErase) {
  Start();
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<std::vector<std::string>> updates;
  // The callback keeps references to locals of this test, so no update may arrive after the test
  // body returns. The mutex guards updates, which the test body reads as well.
  client.SetOnUpdate([&](const std::string& s, const std::string& k, const std::string& c, const std::string& q) {
    {
      std::lock_guard lock(mutex);
      updates.push_back({s, k, c, q});
    }
    arrived.notify_all();
  });
  client.Open();
  IXmlBlasterAccess& access = *client.GetAccess();
  IXmlConverter& xml = *access.GetXmlConverter();
  const std::string oid = "xbclient.test.topic";

  const std::string subscriptionId =
      access.Subscribe(std::make_shared<TSubscribeKey>(oid), std::make_shared<TSubscribeQos>())->GetSubscriptionId();
  ASSERT_FALSE(subscriptionId.empty());
  // The message unit takes its key and qos as XML text, so both are converted once here and reused
  // for the three messages.
  const std::string key = xml.PublishKeyToXml(std::make_shared<TPublishKey>(oid));
  const std::string qos = xml.PublishQosToXml(std::make_shared<TPublishQos>());
  for (const char* content : {"m1", "m2", "m3"}) {
    access.Publish(std::make_shared<TMsgUnit>(key, content, qos));
  }
  {
    // The server sends the next update only after the previous one is confirmed.
    std::unique_lock lock(mutex);
    // The predicate is tested before the first wait, so updates that arrived earlier are not
    // missed. The 10 seconds only bound a failing run.
    ASSERT_TRUE(arrived.wait_for(lock, 10s, [&] { return updates.size() >= 3; }));
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(updates[i][0], client.GetSessionId());
      EXPECT_NE(updates[i][1].find(oid), std::string::npos);
      // Index 0 must hold "m1", so this checks the order of delivery as well as the content.
      EXPECT_EQ(updates[i][2], "m" + std::to_string(i + 1));
      EXPECT_EQ(xml.XmlToUpdateQos(updates[i][3])->GetSubscriptionId(), subscriptionId);
    }
  }
  // The last confirmation is logged just after its event returned.
  EXPECT_TRUE(log.WaitForCount("ONMESSAGE: confirm update", llTrace, 3));
  // The wait above is satisfied by reaching three. This exact count also rules out a message being
  // confirmed twice.
  EXPECT_EQ(log.Count("ONMESSAGE: confirm update", llTrace), 3);
  EXPECT_NE(Value("__cmd:?subscriptionList").find(subscriptionId), std::string::npos);

  // The subscription is ended by its id, not by the topic's oid, and the answer lists the
  // subscriptions that ended.
  const auto ended = access.UnSubscribe(std::make_shared<TUnSubscribeKey>(subscriptionId));
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0]->GetSubscriptionId(), subscriptionId);
  EXPECT_EQ(Value("__cmd:?subscriptionList").find(subscriptionId), std::string::npos);

  const IMsgUnitListPtr erased = access.Erase(std::make_shared<TEraseKey>(oid), std::make_shared<TEraseQos>());
  EXPECT_GE(erased->GetCount(), 1);
  // Asking for an erased topic gives an empty list, not an error. Value() would fail here because
  // it expects exactly one message.
  EXPECT_EQ(client.Get(std::make_shared<TGetKey>(oid, false), std::make_shared<TGetQos>())->GetCount(), 0);
  client.Close();
  ExpectNoSecretsLogged(client.GetSessionId());
}

// The component's requests without waiting: refused at once without a login, then a
// window's worth in flight against the server, each with its own result.
TEST_F(XbsimTest, AsynchronousRequestsThroughTheComponent) {
  Start();
  client.SetMaxInFlight(8);
  std::exception_ptr notConnected;
  client.GetAsync(std::make_shared<TGetKey>("x", false), std::make_shared<TGetQos>(),
                  [&](const TAsyncResult<IMsgUnitListPtr>& result) { notConnected = result.GetError(); });
  // Nothing waits before this check, so the callback must already have run when GetAsync returns.
  ASSERT_TRUE(notConnected);
  EXPECT_EQ(ErrorOf([&] { std::rethrow_exception(notConnected); }), "Not connected!");

  client.Open();
  // The limit was set on the component before the login, and this shows that it reached the
  // handler created for the connection.
  EXPECT_EQ(Handler().GetMaxInFlight(), 8);
  IXmlConverter& xml = *client.GetAccess()->GetXmlConverter();
  const std::string key = xml.PublishKeyToXml(std::make_shared<TPublishKey>("async.topic"));
  const std::string qos = xml.PublishQosToXml(std::make_shared<TPublishQos>());
  std::vector<TRequestHandle<IPublishReturnQosPtr>> published;
  // 100 requests against a limit of 8 mean that places in the window have to be freed and used
  // again many times.
  for (int i = 0; i < 100; ++i) {
    published.push_back(client.PublishAsync(std::make_shared<TMsgUnit>(key, "m" + std::to_string(i), qos)));
  }
  for (const auto& handle : published) EXPECT_FALSE(handle.Result().Failed());
  // This is sent only after the result of every publish has been read, so the topic must hold the
  // last content, "m99".
  const auto last = client.GetAsync(std::make_shared<TGetKey>("async.topic", false), std::make_shared<TGetQos>());
  const auto node = client.GetAsync(std::make_shared<TGetKey>("__cmd:?nodeList", false), std::make_shared<TGetQos>());
  ASSERT_EQ(last.Get()->GetCount(), 1);
  EXPECT_EQ(last.Get()->Get(0)->GetContent(), "m99");
  EXPECT_EQ(node.Get()->Get(0)->GetContent(), Value("__cmd:?nodeList"));
  client.Close();
}

TEST_F(XbsimTest, PingsAreConfirmedWhileIdle) {
  // A short ping interval and a server that drops a session whose ping stays unanswered.
  server.emplace(std::vector<std::string>{"--ping-timeout-ms", "300"});
  auto handler = std::make_shared<TxbProtocolHandlerIndy>();
  handler->SetHost("127.0.0.1");
  handler->SetPort(server->Port());
  std::mutex mutex;
  std::condition_variable pinged;
  int pings = 0;
  handler->SetOnPing([&](const std::string&) {
    {
      std::lock_guard lock(mutex);
      ++pings;
    }
    pinged.notify_all();
  });
  LoginWithPingsEvery40Ms(*handler);
  {
    // At most one ping is unanswered at a time, so ten pings mean nine confirmations.
    std::unique_lock lock(mutex);
    ASSERT_TRUE(pinged.wait_for(lock, 10s, [&] { return pings >= 10; }));
  }
  EXPECT_GE(log.Count("ONMESSAGE: CONFIRM PING", llTrace), 9);
  EXPECT_EQ(handler->Get(std::make_shared<TGetKey>("__cmd:?nodeId", false), std::make_shared<TGetQos>())->GetCount(), 1);
  handler->Disconnect(std::make_shared<TDisconnectQos>());
}

// A windowed program whose main thread is busy far longer than the server waits for a
// ping keeps its session: the reader answers pings itself, also while it waits for the
// main thread to take a reply. An OnPing handler still runs on the main thread, after
// the reader's answer.
TEST_F(XbsimTest, ABusyMainThreadKeepsItsSession) {
  server.emplace(std::vector<std::string>{"--ping-timeout-ms", "300"});
  auto handler = std::make_shared<TxbProtocolHandlerIndy>();
  handler->GetAdapter()->SetDirectDispatch(false);
  handler->SetHost("127.0.0.1");
  handler->SetPort(server->Port());
  std::atomic<bool> lost{false};
  handler->SetOnConnectionLost([&](const std::string&) { lost = true; });
  LoginWithPingsEvery40Ms(*handler);
  // A reply comes while the main thread is busy: the reader hands it over and waits, and
  // still answers the pings that come behind it.
  std::atomic<bool> replied{false};
  std::string nodeId;
  handler->GetAsync(std::make_shared<TGetKey>("__cmd:?nodeId", false), std::make_shared<TGetQos>(),
                    [&](const TAsyncResult<IMsgUnitListPtr>& result) {
                      if (!result.Failed() && result.Get()->GetCount() == 1) nodeId = result.Get()->Get(0)->GetContent();
                      replied = true;
                    });
  // Busy without pumping for ten of the server's ping time-outs; the server pings every
  // 40 ms and would drop the session for any one of them left unanswered.
  log.Clear();
  std::this_thread::sleep_for(3s);
  EXPECT_GE(log.Count("ONMESSAGE: CONFIRM PING", llTrace), 10);
  EXPECT_FALSE(replied.load());  // its completion waits for the main thread
  ASSERT_TRUE(testing::PumpUntil([&] { return replied.load(); }));
  EXPECT_EQ(nodeId, "node1");
  EXPECT_EQ(handler->Get(std::make_shared<TGetKey>("__cmd:?nodeId", false), std::make_shared<TGetQos>())->GetCount(), 1);
  EXPECT_FALSE(lost.load());

  std::atomic<int> pings{0};
  std::atomic<bool> pingOffMain{false};
  handler->SetOnPing([&](const std::string&) {
    if (!TEventHost::IsMainThread()) pingOffMain = true;
    ++pings;
  });
  log.Clear();
  EXPECT_TRUE(testing::PumpUntil([&] { return pings.load() >= 3; }));
  EXPECT_FALSE(pingOffMain.load());
  // Once each, by the reader: the main thread does not confirm them again.
  EXPECT_LE(log.Count("ONMESSAGE: CONFIRM PING", llTrace), pings.load() + 2);
  EXPECT_GE(log.Count("ONMESSAGE: CONFIRM PING", llTrace), pings.load() - 1);
  EXPECT_FALSE(lost.load());
  EXPECT_TRUE(handler->GetConnected());
  handler->Disconnect(std::make_shared<TDisconnectQos>());
}

TEST_F(XbsimTest, RefusedLoginRaisesAndLogsOneErrorLineWithoutSecrets) {
  Start();
  client.GetOptionsConnect()->SetPassWord("wrong-pw-123");
  std::string error;
  try {
    client.Open();
  } catch (const XmlBlasterException& e) {
    error = e.what();
  }
  // If Open raised nothing, error would still be empty and this comparison would fail, so no
  // separate check for a missing exception is needed.
  EXPECT_EQ(error, "Error: (1) Access denied for user 'username'");
  EXPECT_FALSE(client.GetConnected());
  std::vector<std::string> errors;
  for (const auto& line : log.Lines()) {
    EXPECT_EQ(line.text.find("wrong-pw-123"), std::string::npos) << line.text;
    if (line.level >= llError) errors.push_back(line.text);
  }
  // Comparing the whole list checks both the text and that exactly one line of level llError or
  // above was written.
  EXPECT_EQ(errors, std::vector<std::string>{"TOndrelXBExpressBase.Connect: " + error});
  ExpectNoSecretsLogged("");
  // After a failed login there is nothing to log out from, so Close raises, yet it must still
  // leave the component inactive.
  EXPECT_EQ(ErrorOf([&] { client.Close(); }), "Not connected!");
  EXPECT_FALSE(client.GetActive());
}

TEST_F(XbsimTest, AServerThatStopsAnsweringEndsRequestsByTimeOut) {
  Start({"--drop-replies"});  // the login is still answered
  client.Open();
  // Shortens the wait so that the test ends quickly. It has to follow Open, since the handler is
  // reached through the client's access object. The 100 reappears as "100 msec" in the error and
  // in the log line.
  Handler().SetWaitIterations(100);
  EXPECT_EQ(ErrorOf([&] { Value("__cmd:?uptime"); }), "Error: (1) The get request timed out after 100 msec");
  int timeOutLines = 0;
  for (const auto& line : log.Lines()) {
    // rfind with position 0 tests for a prefix only, because the request id that follows varies.
    // The comparison adds 1 for a matching line and 0 otherwise.
    timeOutLines += line.level == llWarn && line.text.rfind("EXECUTE: WAIT LOOP TIMED OUT AFTER 100 msec, ReqId: ", 0) == 0;
  }
  // Counted before Close, whose logout also goes unanswered and could add lines of its own.
  EXPECT_EQ(timeOutLines, 1);
  client.Close();  // the logout's time-out is no error
  EXPECT_FALSE(client.GetConnected());
  EXPECT_TRUE(log.Has("no response for disconnect", llWarn));
}

TEST_F(XbsimTest, AfterTheServerClosesTheConnectionRequestsFailAtOnceAndTheApplicationIsTold) {
  Start({"--close-after", "2"});  // the login and one request
  std::mutex mutex;
  std::condition_variable told;
  std::vector<std::string> reasons;
  client.SetOnConnectionLost([&](const std::string& reason) {
    {
      std::lock_guard lock(mutex);
      reasons.push_back(reason);
    }
    told.notify_all();
  });
  client.Open();
  EXPECT_EQ(Value("__cmd:?nodeId"), "node1");
  {
    std::unique_lock lock(mutex);
    // The reply can reach the test before the loss of the connection is noticed, so the test waits
    // for the callback before it looks at the connected state.
    ASSERT_TRUE(told.wait_for(lock, 5s, [&] { return !reasons.empty(); }));
    EXPECT_EQ(reasons, std::vector<std::string>{"Connection Closed Gracefully."});
  }
  EXPECT_FALSE(client.GetConnected());
  // The clock covers both the failing request and Close, so the one-second limit below shows that
  // neither sat out a reply time-out.
  const auto start = std::chrono::steady_clock::now();
  // Catching ConnectionLostError by name checks the exception's type as well as its text. Any
  // other type escapes and fails the test.
  try {
    Value("__cmd:?uptime");
    ADD_FAILURE() << "no error";
  } catch (const ConnectionLostError& e) {
    EXPECT_STREQ(e.what(),
                 "Error: (1) The get request ended without reply: the connection was lost (Connection Closed Gracefully.)");
  }
  client.Close();  // releases the dead login without waiting
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_FALSE(client.GetActive());
  std::lock_guard lock(mutex);
  // Still one entry after a failed request and a Close: the loss is reported once per connection,
  // not once per call that runs into it.
  EXPECT_EQ(reasons.size(), 1u);
}

}  // namespace
}  // namespace ondrelxb
