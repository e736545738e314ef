// The client component and its option components against a scripted access.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/ClientHelpers.h"
#include "client/zvOndrelXBExpress.h"
#include "qos/xbQosTypes.h"
#include "support/LogCapture.h"

namespace ondrelxb {
namespace {

using testing::ErrorOf;
using testing::LogCapture;

// Runs the client component against recording handlers in place of a network and checks what it
// hands over, raises and logs. In the ExpressTest fixture each login takes a new FakeAccess from
// the factory, which copies in the failure texts set beforehand; its records and the captured log
// lines are compared afterwards. ReentrantAccess adds a callback that runs inside an operation,
// for logins nested in a running one. The last tests cover a thread that polls the connected
// state, ownership among plain components, and the masking of login secrets in error texts.
constexpr const char* kSessionId = "sessionId:127.0.0.1-null-1734-1212-3";

// Records what the component hands to its protocol handler.
class FakeAccess : public IXmlBlasterAccess {
 public:
  std::string host;
  int port = 0;
  TPingEvent onPing;
  TUpdateEvent onUpdate;
  std::vector<IConnectQosPtr> connects;
  std::vector<IDisconnectQosPtr> disconnects;
  std::vector<std::string> gets;
  std::string connectError;     // thrown by Connect when set
  std::string disconnectError;  // thrown by Disconnect when set
  TConnectionLostEvent onLost;
  std::string lostReason;

  // Stays false even after a login; the tests still expect GetConnected of the component to be
  // true, so its state must come from its own bookkeeping.
  bool GetConnected() const override { return false; }
  IConnectReturnQosPtr GetConnectReturnQos() const override { return nullptr; }
  void SetHost(const std::string& h) override { host = h; }
  void SetPort(int p) override { port = p; }
  std::string GetHost() const override { return host; }
  int GetPort() const override { return port; }
  TPingEvent GetOnPing() const override { return onPing; }
  TUpdateEvent GetOnUpdate() const override { return onUpdate; }
  void SetOnPing(TPingEvent e) override { onPing = std::move(e); }
  void SetOnUpdate(TUpdateEvent e) override { onUpdate = std::move(e); }
  // Records the options before throwing, so a refused login is counted too. On success the return
  // carries the fixed session id, which the component passes on through GetSessionId.
  IConnectReturnQosPtr Connect(const IConnectQosPtr& qos) override {
    connects.push_back(qos);
    if (!connectError.empty()) throw XmlBlasterException(connectError);
    auto result = std::make_shared<TConnectReturnQos>();
    result->SetSessionId(kSessionId);
    return result;
  }
  void Disconnect(const IDisconnectQosPtr& qos) override {
    disconnects.push_back(qos);
    if (!disconnectError.empty()) throw XmlBlasterException(disconnectError);
  }
  // Answers with one unit whose content is built from the requested name, so a test can tell that
  // the key arrived.
  IMsgUnitListPtr Get(const IGetKeyPtr& key, const IGetQosPtr&) override {
    gets.push_back(key->GetOid());
    auto list = std::make_shared<TMsgUnitList>();
    list->Add(std::make_shared<TMsgUnit>("<key/>", "value of " + key->GetOid(), "<qos/>"));
    return list;
  }
  IMsgUnitListPtr Erase(const IEraseKeyPtr&, const IEraseQosPtr&) override { return nullptr; }
  IPublishReturnQosPtr Publish(const IMsgUnitPtr&) override { return nullptr; }
  void PublishOneway(const IMsgUnitListPtr&) override {}
  ISubscribeReturnQosPtr Subscribe(const ISubscribeKeyPtr&, const ISubscribeQosPtr&) override { return nullptr; }
  TUnSubscribeReturnQosList UnSubscribe(const IUnSubscribeKeyPtr&) override { return {}; }
  IXmlConverterPtr GetXmlConverter() const override { return nullptr; }
  TConnectionLostEvent GetOnConnectionLost() const override { return onLost; }
  void SetOnConnectionLost(TConnectionLostEvent e) override { onLost = std::move(e); }
  std::string GetConnectionLostReason() const override { return lostReason; }
};

class ExpressTest : public ::testing::Test {
 protected:
  ExpressTest() {
    // Runs at each login. The error texts are copied into the handler at that moment, so a test
    // sets them before Open; later changes touch only the next handler.
    client.SetAccessFactory([this] {
      auto access = std::make_shared<FakeAccess>();
      access->connectError = nextConnectError;
      access->disconnectError = nextDisconnectError;
      made.push_back(access);
      return access;
    });
    client.SetHost("192.0.2.7");
    client.GetOptionsConnect()->SetSessionName("joe");
    client.GetOptionsConnect()->SetUserName("username");
    client.GetOptionsConnect()->SetPassWord("s3cret-pw");
  }

  FakeAccess& Last() { return *made.back(); }

  // Declared ahead of client, so it is built before it and destroyed after it, and captures the
  // component's lines over its whole life.
  LogCapture log;
  TOndrelXBExpress client;
  std::vector<std::shared_ptr<FakeAccess>> made;
  std::string nextConnectError;
  std::string nextDisconnectError;
};

TEST(ExpressDefaults, NewComponentAndItsOptions) {
  TOndrelXBExpress client;
  EXPECT_EQ(client.GetPort(), 7607);
  EXPECT_EQ(client.GetHost(), "");
  EXPECT_EQ(client.GetAboutXB(), "1.0");
  EXPECT_FALSE(client.GetActive());
  EXPECT_FALSE(client.GetConnected());
  EXPECT_EQ(client.GetAccess(), nullptr);

  const TOptionsConnect& c = *client.GetOptionsConnect();
  EXPECT_TRUE(c.GetAllowPeerToPeer());
  EXPECT_EQ(c.GetSessionTimeOut(), 86400000);
  EXPECT_EQ(c.GetMaxSessions(), 10);
  EXPECT_EQ(c.GetSessionName(), "");
  EXPECT_EQ(c.GetPassWord(), "");
  EXPECT_EQ(c.GetUserName(), "");
  EXPECT_FALSE(c.GetPersistent());
  EXPECT_FALSE(c.GetClearSessions());
  EXPECT_FALSE(client.GetOptionsDisconnect()->GetClearSessions());
  EXPECT_FALSE(client.GetOptionsDisconnect()->GetDeleteSubjectQueue());
  EXPECT_EQ(client.GetOptionsPublish()->GetDestinationType(), dtExact);
  EXPECT_EQ(client.GetOptionsPublish()->GetDestinationName(), "");

  // Owned sub-components, created in this order.
  const std::vector<std::pair<TComponent*, std::string>> options = {
      {client.GetOptionsConnect(), "OptionsConnect"},
      {client.GetOptionsDisconnect(), "OptionsDisconnect"},
      {client.GetOptionsPublish(), "OptionsPublish"},
      {client.GetOptionsSubscribe(), "OptionsSubscribe"}};
  ASSERT_EQ(client.GetComponentCount(), 4);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(options[i].second);
    EXPECT_EQ(client.GetComponent(i), options[i].first);
    EXPECT_EQ(options[i].first->GetName(), options[i].second);
    EXPECT_EQ(options[i].first->GetOwner(), &client);
    EXPECT_TRUE(options[i].first->GetSubComponent());
  }
}

TEST_F(ExpressTest, SwitchingOnLogsInWithTheOptionsAndLogsThreeDebugLines) {
  TPingEvent ping = [](const std::string&) {};
  client.SetOnPing(ping);
  client.SetOnUpdate([](const std::string&, const std::string&, const std::string&, const std::string&) {});
  client.GetOptionsConnect()->SetPersistent(true);
  client.GetOptionsConnect()->SetSessionTimeOut(1234);
  client.GetOptionsConnect()->SetMaxSessions(3);
  client.Open();

  ASSERT_EQ(made.size(), 1u);
  EXPECT_TRUE(client.GetActive());
  EXPECT_TRUE(client.GetConnected());
  EXPECT_EQ(client.GetAccess(), made[0]);
  EXPECT_EQ(client.GetSessionId(), kSessionId);
  EXPECT_EQ(Last().host, "192.0.2.7");
  EXPECT_EQ(Last().port, 7607);
  EXPECT_TRUE(Last().onPing);
  EXPECT_TRUE(Last().onUpdate);

  ASSERT_EQ(Last().connects.size(), 1u);
  const IConnectQos& qos = *Last().connects[0];
  EXPECT_EQ(qos.GetUserName(), "username");
  EXPECT_EQ(qos.GetPassWord(), "s3cret-pw");
  EXPECT_EQ(qos.GetSessionName(), "joe");
  EXPECT_TRUE(qos.GetPersistent());
  EXPECT_EQ(qos.GetSessionTimeOut(), 1234);
  EXPECT_EQ(qos.GetMaxSessions(), 3);
  ASSERT_EQ(qos.CallbackAddressCount(), 1);
  EXPECT_EQ(qos.GetCallbackAddress(0)->GetAddress(), "socket://192.0.2.7:7607");

  std::vector<std::string> debug;
  // The session id and the password must not appear at any level, so all captured lines are
  // searched; only the debug ones are collected for the exact comparison.
  for (const auto& line : log.Lines()) {
    EXPECT_EQ(line.text.find(kSessionId), std::string::npos) << line.text;
    EXPECT_EQ(line.text.find("s3cret-pw"), std::string::npos) << line.text;
    if (line.level == llDebug) debug.push_back(line.text);
  }
  EXPECT_EQ(debug, (std::vector<std::string>{"Connect with host 192.0.2.7:7607", "SessionName: joe",
                                             "Callback socket://192.0.2.7:7607"}));
}

// A second true equals the stored value and is ignored, so no second handler or login arises.
TEST_F(ExpressTest, SwitchingOnTwiceLogsInOnce) {
  client.SetActive(true);
  client.SetActive(true);
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(Last().connects.size(), 1u);
}

// The on state is stored before the login is tried, so a failed login leaves the component active
// but not connected. The session name is tested before a handler is made or a line logged. Close
// then reports that there is no connection, yet still switches off, which makes a new Open
// possible.
TEST_F(ExpressTest, EmptySessionNameFailsWithoutHandlerAndCloseEndsOff) {
  client.GetOptionsConnect()->SetSessionName("");
  EXPECT_EQ(ErrorOf([&] { client.Open(); }), "SessionName is empty");
  EXPECT_TRUE(client.GetActive());
  EXPECT_FALSE(client.GetConnected());
  EXPECT_TRUE(made.empty());
  EXPECT_TRUE(log.Lines().empty());

  // Switching on again does nothing: the stored value is already true.
  client.Open();
  EXPECT_TRUE(made.empty());

  EXPECT_EQ(ErrorOf([&] { client.Close(); }), "Not connected!");
  EXPECT_FALSE(client.GetActive());
}

TEST_F(ExpressTest, RefusedLoginLogsOneErrorLineWithoutSecretsAndRaisesTheSameError) {
  // The password appears twice, once in the plain text and once inside the security section.
  // Masking the section alone would still show the first, so the log gets the code and the
  // withheld notice, while the caller's exception keeps the server's full text.
  nextConnectError = "Error: (1) Access denied for s3cret-pw <securityService type='htpasswd'>"
                     "<user>username</user><passwd>s3cret-pw</passwd></securityService>";
  try {
    client.Open();
    FAIL() << "no error";
  } catch (const XmlBlasterException& e) {
    EXPECT_EQ(std::string(e.what()), nextConnectError);
  }
  EXPECT_TRUE(client.GetActive());
  EXPECT_FALSE(client.GetConnected());
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(client.GetAccess(), made[0]);  // the new handler stays

  std::vector<std::string> errors;
  for (const auto& line : log.Lines()) {
    if (line.level >= llError) errors.push_back(line.text);
  }
  ASSERT_EQ(errors.size(), 1u);
  // The password stands outside the security section too: the server's text is withheld.
  EXPECT_EQ(errors[0], "TOndrelXBExpressBase.Connect: Error: (1) " + std::string(kPasswordWithheld));

  EXPECT_EQ(ErrorOf([&] { client.Close(); }), "Not connected!");
  EXPECT_FALSE(client.GetActive());
  EXPECT_TRUE(Last().disconnects.empty());
}

// Calls that need a login fail before one, without creating a handler; calls that would change the
// address or log in again fail after it and leave host and port as they were. Close lifts the
// second ban.
TEST_F(ExpressTest, OperationsCheckTheConnectedState) {
  auto key = std::make_shared<TGetKey>("__cmd:?uptime", false);
  auto qos = std::make_shared<TGetQos>();
  EXPECT_EQ(ErrorOf([&] { client.Get(key, qos); }), "Not connected!");
  EXPECT_EQ(ErrorOf([&] { client.Disconnect(std::make_shared<TDisconnectQos>()); }), "Not connected!");
  EXPECT_TRUE(made.empty());

  client.Open();
  log.Clear();
  IMsgUnitListPtr units = client.Get(key, qos);
  ASSERT_EQ(units->GetCount(), 1);
  EXPECT_EQ(units->Get(0)->GetContent(), "value of __cmd:?uptime");
  EXPECT_TRUE(log.Has("Get messages for topic \"__cmd:?uptime\"", llDebug));

  EXPECT_EQ(ErrorOf([&] { client.Connect(std::make_shared<TConnectQos>("u", "p")); }), "Already connected!");
  EXPECT_EQ(ErrorOf([&] { client.SetPort(1); }), "Already connected!");
  EXPECT_EQ(ErrorOf([&] { client.SetHost("other"); }), "Already connected!");
  EXPECT_EQ(client.GetPort(), 7607);
  EXPECT_EQ(client.GetHost(), "192.0.2.7");

  client.Close();
  client.SetPort(7608);
  EXPECT_EQ(client.GetPort(), 7608);
}

// The error comes from the handler during the logout and reaches the caller, but the component
// still ends switched off and not connected. The options set before Close arrive in the disconnect
// request.
TEST_F(ExpressTest, SwitchingOffCarriesTheDisconnectOptionsAndEndsNotConnectedOnFailure) {
  nextDisconnectError = "Error: (1) The disconnect request timed out after 5000 msec";
  client.GetOptionsDisconnect()->SetClearSessions(true);
  client.Open();
  EXPECT_EQ(ErrorOf([&] { client.Close(); }), nextDisconnectError);
  EXPECT_FALSE(client.GetActive());
  EXPECT_FALSE(client.GetConnected());
  ASSERT_EQ(Last().disconnects.size(), 1u);
  EXPECT_TRUE(Last().disconnects[0]->GetClearSessions());
  EXPECT_FALSE(Last().disconnects[0]->GetDeleteSubjectQueue());
  EXPECT_TRUE(log.Has("Disconnect", llDebug));
}

TEST_F(ExpressTest, EachLoginUsesANewHandlerAndTheCurrentOptions) {
  client.Open();
  // Options are read at login: the first handler was given joe, and the second one receives jack.
  client.GetOptionsConnect()->SetSessionName("jack");  // allowed while connected
  client.Close();
  client.Open();
  ASSERT_EQ(made.size(), 2u);
  EXPECT_NE(made[0], made[1]);
  EXPECT_EQ(client.GetAccess(), made[1]);
  EXPECT_EQ(made[1]->connects[0]->GetSessionName(), "jack");
}

TEST_F(ExpressTest, PublishOptionsRefuseChangesWhileConnectedAndBlankNames) {
  TOptionsPublish& publish = *client.GetOptionsPublish();
  // Control characters count as blank too. The last name holds a NUL in the middle, so its length
  // of 3 is given; without it the string would end after the first space.
  for (const std::string& blank : std::vector<std::string>{"", "   ", "\t\r\n", std::string(" \0 ", 3)}) {
    EXPECT_EQ(ErrorOf([&] { publish.SetDestinationName(blank); }), "Destination name may not be empty");
  }
  EXPECT_EQ(publish.GetDestinationName(), "");
  // Blanks around a real name are allowed and stored unchanged.
  publish.SetDestinationName(" a ");
  EXPECT_EQ(publish.GetDestinationName(), " a ");

  client.Open();
  EXPECT_EQ(ErrorOf([&] { publish.SetDestinationType(dtXPATH); }), "Already connected!");
  EXPECT_EQ(ErrorOf([&] { publish.SetDestinationName("b"); }), "Already connected!");
  EXPECT_EQ(publish.GetDestinationType(), dtExact);
  EXPECT_EQ(publish.GetDestinationName(), " a ");
  client.GetOptionsDisconnect()->SetDeleteSubjectQueue(true);  // disconnect options are free
  client.Close();
  publish.SetDestinationType(dtXPATH);
  EXPECT_EQ(publish.GetDestinationType(), dtXPATH);
  EXPECT_TRUE(Last().disconnects[0]->GetDeleteSubjectQueue());
}

// The design state passes to the owned option components. The refusal comes before the on state is
// stored, so unlike a failed login it leaves the component inactive.
TEST_F(ExpressTest, DesignModeRefusesSwitchingOn) {
  client.SetDesigning(true);
  EXPECT_TRUE(client.GetOptionsConnect()->GetDesigning());
  EXPECT_EQ(ErrorOf([&] { client.Open(); }), "Runtime only");
  EXPECT_FALSE(client.GetActive());
  EXPECT_TRUE(made.empty());
}

TEST_F(ExpressTest, EventsSetAfterOpenApplyToTheCurrentLogin) {
  client.Open();
  // No event was set before Open, so the handler has none; each setter below must pass its event
  // on to the handler in use, not only keep it for the next login.
  EXPECT_FALSE(Last().onUpdate);
  int updates = 0, pings = 0;
  std::vector<std::string> lost;
  client.SetOnUpdate([&](const std::string&, const std::string&, const std::string&, const std::string&) { ++updates; });
  client.SetOnPing([&](const std::string&) { ++pings; });
  client.SetOnConnectionLost([&](const std::string& reason) { lost.push_back(reason); });
  ASSERT_TRUE(Last().onUpdate && Last().onPing && Last().onLost);
  Last().onUpdate("", "", "", "");
  Last().onPing("");
  EXPECT_EQ(updates, 1);
  EXPECT_EQ(pings, 1);

  // The handler reports the loss: the component is no longer connected, its address
  // may change, and switching off releases the dead login without an error.
  Last().lostReason = "Connection Closed Gracefully.";
  Last().onLost(Last().lostReason);
  EXPECT_EQ(lost, std::vector<std::string>{"Connection Closed Gracefully."});
  EXPECT_FALSE(client.GetConnected());
  client.SetPort(7608);
  client.Close();
  // The lost login still gets its disconnect request, although the component is no longer
  // connected; here Close raises nothing, unlike after a login that did not succeed.
  EXPECT_EQ(Last().disconnects.size(), 1u);
  EXPECT_FALSE(client.GetActive());
  client.Open();
  ASSERT_EQ(made.size(), 2u);
  EXPECT_TRUE(Last().onLost);  // the next login gets the events too
  EXPECT_TRUE(client.GetConnected());
}

// Callers can catch this case by type instead of comparing the text. An exception of an unrelated
// type escapes the catch and fails the test.
TEST_F(ExpressTest, NotConnectedIsAnErrorOfItsOwnKind) {
  try {
    client.Get(std::make_shared<TGetKey>("T", false), std::make_shared<TGetQos>());
    FAIL() << "no error";
  } catch (const NotConnectedError& e) {
    EXPECT_STREQ(e.what(), "Not connected!");
  }
}

// A fake handler that runs a hook inside an operation (as an event run by its wait
// would) and touches its own members afterwards.
class ReentrantAccess : public FakeAccess {
 public:
  std::function<void()> during;
  // The hook runs first; the base method then writes to this object's vectors. If the hook had
  // caused the object to be freed, that write would hit released memory, which a memory checker
  // reports.
  IConnectReturnQosPtr Connect(const IConnectQosPtr& qos) override {
    RunHook();
    return FakeAccess::Connect(qos);
  }
  void Disconnect(const IDisconnectQosPtr& qos) override {
    RunHook();
    FakeAccess::Disconnect(qos);
  }
  IMsgUnitListPtr Get(const IGetKeyPtr& key, const IGetQosPtr& qos) override {
    RunHook();
    return FakeAccess::Get(key, qos);
  }

 private:
  void RunHook() {
    // Empties the member before the call, so the hook runs once and cannot start itself again. The
    // callable lives in the local meanwhile.
    if (auto hook = std::exchange(during, nullptr)) hook();
  }
};

// A windowed program's event that logs in again while the component waits in an
// operation of the old handler: the old handler must outlive that operation.
TEST(ExpressLifetime, LoggingInAgainInsideAnOperationFreesNothingUnderIt) {
  struct Case {
    const char* name;
    std::function<void(TOndrelXBExpress&)> operation;  // the outer one, on the first handler
    std::function<void(TOndrelXBExpress&)> hook;       // run inside it
  };
  const auto qos = [] {
    auto q = std::make_shared<TConnectQos>("username", "pw");
    q->SetSessionName("joe");
    return q;
  };
  const Case cases[] = {
      {"Get", [](TOndrelXBExpress& c) { c.Get(std::make_shared<TGetKey>("T", false), std::make_shared<TGetQos>()); },
       [](TOndrelXBExpress& c) {
         c.Close();
         c.Open();
       }},
      {"Disconnect", [](TOndrelXBExpress& c) { c.Close(); }, [](TOndrelXBExpress& c) { c.Open(); }},
      {"Connect", [&](TOndrelXBExpress& c) { c.Connect(qos()); }, [&](TOndrelXBExpress& c) { c.Connect(qos()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    TOndrelXBExpress client;
    client.GetOptionsConnect()->SetSessionName("joe");
    int made = 0;
    // Weak, so the test does not itself keep the handler alive and can see when the component lets
    // it go.
    std::weak_ptr<ReentrantAccess> first;
    const std::string name = c.name;
    const auto hook = [&] { c.hook(client); };
    client.SetAccessFactory([&] {
      auto access = std::make_shared<ReentrantAccess>();
      // For Connect the handler is made inside the operation under test, so the hook has to be set
      // here. The other cases set it after Open; otherwise the preparing login would already run
      // it.
      if (++made == 1) {
        first = access;
        if (name == "Connect") access->during = hook;
      }
      return access;
    });
    if (name != "Connect") {
      client.Open();
      // lock cannot give null here, since the component holds the handler after Open.
      first.lock()->during = hook;
    }
    c.operation(client);
    // In each case one handler comes from the first login and one from the hook. For Disconnect,
    // Open makes the first; Close reaches the hook with the on state already false, so the nested
    // Open is not ignored and makes the second.
    EXPECT_EQ(made, 2);
    EXPECT_TRUE(first.expired());  // let go once the operation was done with it
    // The outer operation ends last, and must not mark the newer login as ended.
    EXPECT_TRUE(client.GetConnected());
  }
}

// A handler whose update event a reader thread may run at any time once it is set.
class EventingAccess : public FakeAccess {
 public:
  void SetOnUpdate(TUpdateEvent e) override {
    std::lock_guard lock(eventMutex_);
    event_ = std::move(e);
  }
  TUpdateEvent GetOnUpdate() const override {
    std::lock_guard lock(eventMutex_);
    return event_;
  }

 private:
  mutable std::mutex eventMutex_;
  TUpdateEvent event_;
};

// In a console program the events run on the reader thread and may read
// GetConnected, while the main thread logs out and in again (ThreadSanitizer run).
// The logins and logouts go on until the events have seen the component both connected and not.
TEST(ExpressThreads, AnEventReadsGetConnectedWhileTheMainThreadLogsInAndOut) {
  TOndrelXBExpress client;
  client.GetOptionsConnect()->SetSessionName("joe");
  client.SetAccessFactory([] { return std::make_shared<EventingAccess>(); });
  std::atomic<int> seenConnected{0};
  std::atomic<int> seenNotConnected{0};
  client.SetOnUpdate([&](const std::string&, const std::string&, const std::string&, const std::string&) {
    (client.GetConnected() ? seenConnected : seenNotConnected).fetch_add(1);
  });
  client.Open();
  std::atomic<bool> stop{false};
  std::atomic<int> events{0};
  std::thread reader([&] {
    for (int i = 0; i < 10000000 && !stop.load(); ++i) {
      const IXmlBlasterAccessPtr access = client.GetAccess();
      if (const TUpdateEvent update = access ? access->GetOnUpdate() : nullptr) {
        update("", "", "", "");
        events.fetch_add(1);
      }
    }
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (int i = 0; i < 200 || ((seenConnected == 0 || seenNotConnected == 0) && std::chrono::steady_clock::now() < deadline);
       ++i) {
    client.Close();
    client.Open();
  }
  stop = true;
  reader.join();
  EXPECT_TRUE(client.GetConnected());
  EXPECT_GT(seenConnected.load(), 0);
  EXPECT_GT(seenNotConnected.load(), 0);
  EXPECT_EQ(seenConnected + seenNotConnected, events.load());
}

// Notes its name on destruction, so the order of deletions can be read from the vector, which must
// outlive the components.
struct Probe : TComponent {
  Probe(TComponent* owner, std::vector<std::string>& gone, std::string name) : TComponent(owner), gone_(gone) {
    SetName(std::move(name));
  }
  ~Probe() override { gone_.push_back(GetName()); }
  std::vector<std::string>& gone_;
};

TEST(Component, OwnerDestroysItsChildrenAndAnEarlyDeleteUnlinks) {
  std::vector<std::string> gone;
  {
    TComponent owner;
    auto* a = new Probe(&owner, gone, "a");
    new Probe(a, gone, "a.1");
    auto* b = new Probe(&owner, gone, "b");
    new Probe(&owner, gone, "c");
    EXPECT_EQ(owner.GetComponentCount(), 3);
    delete b;
    EXPECT_EQ(gone, std::vector<std::string>{"b"});
    EXPECT_EQ(owner.GetComponentCount(), 2);
    EXPECT_THROW(owner.GetComponent(2), std::out_of_range);
  }
  // b went first, by hand. The owner then deletes from the last child to the first, c before a,
  // and a.1 comes after a because the body of ~Probe records the name before ~TComponent deletes
  // the children.
  EXPECT_EQ(gone, (std::vector<std::string>{"b", "c", "a", "a.1"}));
}

// Two rules act together. Credential sections are replaced by three asterisks whatever the
// password is. If the password still occurs in the remaining text, that text is withheld as a
// whole and only a leading code of the form Error: (n) survives. Cutting out just the password
// would show where it stood.
TEST(RedactLoginSecrets, Cases) {
  struct Case {
    std::string message, password, expected;
  };
  const std::string withheld(kPasswordWithheld);
  const std::string longPassword = "correct horse battery staple 42";
  const std::string echo =
      "Error: (13) bad login <qos><securityService type=\"htpasswd\" version=\"1.0\"><![CDATA[<user>username</user>"
      "<passwd>%</passwd>]]></securityService><session name=\"joe\"/></qos>";
  auto echoOf = [&echo](const std::string& password) {
    std::string text = echo;
    return text.replace(text.find('%'), 1, password);
  };
  // Expected result of the echo: the section loses its attributes and content, while the text
  // around it stays.
  const std::string echoMasked =
      "Error: (13) bad login <qos><securityService>***</securityService><session name=\"joe\"/></qos>";
  // With password 1, "Error: (1) Access denied for user" stays, as the 1 of the code does not
  // count, but "user 1 denied" is withheld. "Connection refused" and "Error (1) pw" have no code
  // in the exact form, so nothing of them remains. The echo with password e is withheld even
  // though its section is masked, because names such as securityService and session contain an e.
  // The non-ASCII case pairs the single byte E9 with its UTF-8 form C3 A9.
  const Case cases[] = {
      // A short password is no reason to garble the text, nor to show where it stands in it.
      {"Error: (1) Access denied for user", "e", "Error: (1) " + withheld},
      {"Error: (1) Access denied for user", "1", "Error: (1) Access denied for user"},
      {"Error: (1) Access denied for user", "pw", "Error: (1) Access denied for user"},
      {"Error: (1) Access denied for user", longPassword, "Error: (1) Access denied for user"},
      {"Error: (1) user 1 denied", "1", "Error: (1) " + withheld},
      {"Connection refused", "e", withheld},
      {"Error: (-3) pw", "pw", "Error: (-3) " + withheld},
      {"Error (1) pw", "pw", withheld},
      // The credential parts are masked whatever the password.
      {echoOf("e"), "e", "Error: (13) " + withheld},
      {echoOf("1"), "1", echoMasked},
      {echoOf("pw"), "pw", echoMasked},
      {echoOf(longPassword), longPassword, echoMasked},
      {echoOf("typo"), "", echoMasked},
      {"Error: (2) a <passwd>x</passwd> b <passwd >y</passwd> c", "pw",
       "Error: (2) a <passwd>***</passwd> b <passwd>***</passwd> c"},
      {"Error: (2) quoted &lt;securityService type=&quot;htpasswd&quot;&gt;&lt;passwd&gt;pw&lt;/passwd&gt;"
       "&lt;/securityService&gt; end",
       "pw", "Error: (2) quoted &lt;securityService&gt;***&lt;/securityService&gt; end"},
      {"Error: (2) quoted &lt;passwd&gt;a&amp;amp;b&lt;/passwd&gt; end", "a&b",
       "Error: (2) quoted &lt;passwd&gt;***&lt;/passwd&gt; end"},
      // Unterminated parts are masked to the end, and no close tag is made up.
      {"Error: (2) x <securityService type='a'><passwd>pw", "pw", "Error: (2) x <securityService>***"},
      {"Error: (2) x &lt;passwd&gt;pw&lt;/passw", "pw", "Error: (2) x &lt;passwd&gt;***"},
      // Empty elements hold no secret; names that only begin like a credential tag stay.
      {"Error: (2) no <passwd/> nor &lt;passwd /&gt; given", "pw", "Error: (2) no <passwd/> nor &lt;passwd /&gt; given"},
      {"Error: (2) see <passwdHint> and <securityServices/>", "zz",
       "Error: (2) see <passwdHint> and <securityServices/>"},
      // The password as the wire carries it, as the server read it, or quoted again.
      {"Error: (4) login a&amp;b refused", "a&b", "Error: (4) " + withheld},
      {"Error: (4) login a&b refused", "a&b", "Error: (4) " + withheld},
      {"Error: (4) login a&amp;amp;b refused", "a&b", "Error: (4) " + withheld},
      {"Error: (4) login &lt;\"x refused", "<\"x", "Error: (4) " + withheld},
      {"Error: (4) login \xC3\xA9t\xC3\xA9 refused", "\xE9t\xE9", "Error: (4) " + withheld},
      {"Error: (4) login a&amp;c refused", "a&b", "Error: (4) login a&amp;c refused"},
      // Without a password only the credential parts go.
      {"keep", "", "keep"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RedactLoginSecrets(c.message, c.password), c.expected) << c.message << " / " << c.password;
  }
}

}  // namespace
}  // namespace ondrelxb
