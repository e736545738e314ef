/*
 * Plays an xmlBlaster server in memory, so that the window can be tested without a network. A test
 * fills the shared state and passes it to the clients through an access factory; Connect and Get
 * then answer from it. Connect, Get and Disconnect log themselves before anything can fail, so
 * refused requests are seen too. Hooks run in the middle of a Connect or Get, where a real client
 * would be waiting. Host, port and the connected flag belong to one access object, while the state
 * outlives it and serves the next login.
 */
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "admin/AdminView.h"
#include "client/zvOndrelXBExpress.h"
#include "protocol/xbAccessTypes.h"
#include "qos/xbQosTypes.h"

namespace ondrelxb::test {

// What the fake server knows and what it was asked. Shared by every login.
struct FakeServerState {
  std::map<std::string, std::string> values;  // oid -> content; other oids get a reply without units
  // Looked up before values, so an oid that is in both maps raises the error.
  std::map<std::string, std::string> errors;  // oid -> message of the error raised
  // Runs once while the request for the oid waits, as a handler nested in that wait would.
  std::map<std::string, std::function<void()>> duringGet;
  // Runs once, inside the next Connect, before the login is accepted or refused.
  std::function<void()> duringConnect;
  std::string refuseLogin;  // non-empty: the error text of every login
  std::vector<std::string> requests;  // "connect host:port user/password", "get OID", "disconnect"
  // Counts accepted logins; a refused one is found in requests alone.
  int logins = 0;

  // Tests name the query and AdminOid makes the key, the same form that Get receives:
  // "client/joe/1/?killSession" is kept under "__cmd:client/joe/1/?killSession".
  void Set(std::string_view query, std::string value) { values[AdminOid(query)] = std::move(value); }
  std::vector<std::string> Gets() const {
    std::vector<std::string> gets;
    for (const std::string& r : requests)
      if (r.rfind("get ", 0) == 0) gets.push_back(r.substr(4));
    return gets;
  }

  // joe (sessions 1, 2), jack; topic t1; no subscription.
  void LoadDemo() {
    // Comes first on purpose: a query set again below replaces this filler text. The lists need
    // values that can be split at commas.
    for (const TAdminQuery& q : kNodeQueries) Set(q.query, std::string(q.caption) + " value");
    Set("?numClients", "");
    Set("?clientList", "joe,jack");
    Set("?topicList", "t1");
    Set("?subscriptionList", "");
    Set(SessionListQuery("joe"), "1,2");
    Set(SessionListQuery("jack"), "");
    // These names have to agree with the session list "1,2" given for joe above, or a click on a
    // listed session finds no values.
    for (const char* session : {"joe/1", "joe/2"})
      for (const TAdminQuery& q : kSessionQueries)
        Set(SessionQuery(session, q.query), std::string(session) + " " + std::string(q.caption));
    Set(TopicQuery("t1"), "<topic oid='t1'/>");
  }
};

class FakeAccess : public IXmlBlasterAccess {
 public:
  explicit FakeAccess(std::shared_ptr<FakeServerState> state) : state_(std::move(state)) {}

  bool GetConnected() const override { return connected_; }
  IConnectReturnQosPtr GetConnectReturnQos() const override { return nullptr; }
  void SetHost(const std::string& host) override { host_ = host; }
  void SetPort(int port) override { port_ = port; }
  std::string GetHost() const override { return host_; }
  int GetPort() const override { return port_; }
  TPingEvent GetOnPing() const override { return {}; }
  TUpdateEvent GetOnUpdate() const override { return {}; }
  void SetOnPing(TPingEvent) override {}
  void SetOnUpdate(TUpdateEvent) override {}

  IConnectReturnQosPtr Connect(const IConnectQosPtr& qos) override {
    state_->requests.push_back("connect " + host_ + ":" + std::to_string(port_) + " " + qos->GetSessionName() + " " +
                               qos->GetUserName() + "/" + qos->GetPassWord());
    // The exchange empties the hook before it runs, so a login started from within it does not run
    // it again.
    if (auto during = std::exchange(state_->duringConnect, nullptr)) during();
    // Thrown before connected_ and logins change, so a refused login leaves the object
    // disconnected.
    if (!state_->refuseLogin.empty()) throw XmlBlasterException(state_->refuseLogin);
    if (host_.empty()) throw std::runtime_error("no host");
    connected_ = true;
    ++state_->logins;
    auto result = std::make_shared<TConnectReturnQos>();
    result->SetSessionId("sessionId:fake");
    return result;
  }
  void Disconnect(const IDisconnectQosPtr&) override {
    state_->requests.push_back("disconnect");
    connected_ = false;
  }
  IMsgUnitListPtr Get(const IGetKeyPtr& key, const IGetQosPtr&) override {
    const std::string oid = key->GetOid();
    state_->requests.push_back("get " + oid);
    // The hook is moved out and erased before it runs. A nested Get for the same oid then goes
    // straight to the answer, and the hook may change the map without harming an iterator in use.
    if (auto hook = state_->duringGet.find(oid); hook != state_->duringGet.end()) {
      auto during = std::move(hook->second);
      state_->duringGet.erase(hook);
      during();
    }
    // Tested after the hook, because the hook may have disconnected in the meantime. The waiting
    // request then fails as on a closed connection.
    if (!connected_) throw XmlBlasterException("Error: (-1) connection closed");
    if (auto e = state_->errors.find(oid); e != state_->errors.end()) throw XmlBlasterException(e->second);
    auto list = std::make_shared<TMsgUnitList>();
    // An oid without a value gives an empty list and not an error.
    if (auto v = state_->values.find(oid); v != state_->values.end())
      list->Add(std::make_shared<TMsgUnit>("<key oid='" + oid + "'/>", v->second, "<qos/>"));
    return list;
  }
  // The calls that throw here are not scripted. If the window makes one, the error names that
  // instead of passing as an empty reply.
  IMsgUnitListPtr Erase(const IEraseKeyPtr&, const IEraseQosPtr&) override { throw Unused(); }
  IPublishReturnQosPtr Publish(const IMsgUnitPtr&) override { throw Unused(); }
  void PublishOneway(const IMsgUnitListPtr&) override { throw Unused(); }
  ISubscribeReturnQosPtr Subscribe(const ISubscribeKeyPtr&, const ISubscribeQosPtr&) override { throw Unused(); }
  TUnSubscribeReturnQosList UnSubscribe(const IUnSubscribeKeyPtr&) override { throw Unused(); }
  IXmlConverterPtr GetXmlConverter() const override { return nullptr; }

 private:
  static std::logic_error Unused() { return std::logic_error("not used by the window"); }

  std::shared_ptr<FakeServerState> state_;
  std::string host_;
  int port_ = 0;
  bool connected_ = false;
};

}  // namespace ondrelxb::test
