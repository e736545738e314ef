#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "log/ZvLog.h"
#include "platform/TlsSession.h"
#include "protocol/xbAccessTypes.h"

namespace ondrelxb {

// Minimal component model: an owner destroys the components it owns. A component
// created with an owner must live on the heap; deleting it early unlinks it.
class TComponent {
 public:
  explicit TComponent(TComponent* owner = nullptr);
  virtual ~TComponent();
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  TComponent* GetOwner() const noexcept { return owner_; }
  const std::string& GetName() const noexcept { return name_; }
  void SetName(const std::string& name) { name_ = name; }
  int GetComponentCount() const noexcept { return static_cast<int>(components_.size()); }
  TComponent* GetComponent(int index) const;  // std::out_of_range naming the index
  // Set only by a visual designer; owned components follow their owner.
  bool GetDesigning() const noexcept { return designing_; }
  void SetDesigning(bool designing);
  // Stored inline with its owner rather than as a component of its own.
  bool GetSubComponent() const noexcept { return subComponent_; }
  void SetSubComponent(bool subComponent) noexcept { subComponent_ = subComponent; }

 private:
  TComponent* owner_;
  std::string name_;
  std::vector<TComponent*> components_;
  bool designing_ = false;
  bool subComponent_ = false;
};

// Connection state and the operations that go through the protocol handler.
//
// Threads: called on the application's main thread only. OnUpdate, OnPing and
// OnConnectionLost run on the reader thread in a console program and on the main
// thread, inside its event pumping, in a windowed one. A handler may read
// GetConnected and publish one-way; a request that waits for its reply (Get,
// Publish, ...) made from OnUpdate or OnPing fails at once, as its reply could never
// be read. Each operation holds its own reference to the protocol handler, so a
// handler run meanwhile may Close and Open again.
class TOndrelXBExpressBase : public TComponent {
 public:
  using TAccessFactory = std::function<IXmlBlasterAccessPtr()>;
  static constexpr int kDefaultPort = 7607;
  static constexpr int kDefaultConnectTimeoutMs = 10000;

  explicit TOndrelXBExpressBase(TComponent* owner = nullptr);
  ~TOndrelXBExpressBase() override;

  // "Not connected!" (NotConnectedError) unless logged in; a login whose connection
  // was lost still counts, so that its requests report the loss and Disconnect ends it.
  void CheckConnected() const;
  // "Already connected!" while GetConnected().
  void CheckNotConnected() const;
  // Logged in and the connection not lost.
  bool GetConnected() const;

  void Connect(const IConnectQosPtr& qos);
  void Disconnect(const IDisconnectQosPtr& qos);
  IMsgUnitListPtr Get(const IGetKeyPtr& key, const IGetQosPtr& qos);

  // Requests on the current login that do not wait for their replies; done runs where
  // the protocol handler says (the reader thread in a console program, the main thread
  // in a windowed one). Without a login done gets NotConnectedError at once.
  void GetAsync(const IGetKeyPtr& key, const IGetQosPtr& qos, TAsyncDone<IMsgUnitListPtr> done);
  void EraseAsync(const IEraseKeyPtr& key, const IEraseQosPtr& qos, TAsyncDone<IMsgUnitListPtr> done);
  void PublishAsync(const IMsgUnitPtr& msgUnit, TAsyncDone<IPublishReturnQosPtr> done);
  void SubscribeAsync(const ISubscribeKeyPtr& key, const ISubscribeQosPtr& qos, TAsyncDone<ISubscribeReturnQosPtr> done);
  void UnSubscribeAsync(const IUnSubscribeKeyPtr& key, TAsyncDone<TUnSubscribeReturnQosList> done);
  // The same with a handle to wait on.
  TRequestHandle<IMsgUnitListPtr> GetAsync(const IGetKeyPtr& key, const IGetQosPtr& qos);
  TRequestHandle<IPublishReturnQosPtr> PublishAsync(const IMsgUnitPtr& msgUnit);
  // How many requests may wait for replies at once on a connection; further
  // asynchronous ones wait for room. Applies to the current login and the next ones.
  int GetMaxInFlight() const noexcept { return maxInFlight_; }
  void SetMaxInFlight(int count);

  // Set after Open, the events apply to the current login too.
  TPingEvent GetOnPing() const { return onPing_; }
  void SetOnPing(TPingEvent event);
  TUpdateEvent GetOnUpdate() const { return onUpdate_; }
  void SetOnUpdate(TUpdateEvent event);
  // Called once, with the reason, when the connection of the current login ends
  // without a logout; GetConnected is false from then on.
  TConnectionLostEvent GetOnConnectionLost() const { return onConnectionLost_; }
  void SetOnConnectionLost(TConnectionLostEvent event);

  std::string GetHost() const { return host_; }
  int GetPort() const noexcept { return port_; }
  // Bounds the host lookup and TCP handshake of Connect (ms); 0 or less: the system's limit.
  int GetConnectTimeout() const noexcept { return connectTimeoutMs_; }
  void SetConnectTimeout(int milliseconds) noexcept { connectTimeoutMs_ = milliseconds; }

  // TLS for the next Connect, off by default. The server's certificate and its name or
  // address are always verified; the login still carries user and password.
  const TTlsSettings& GetTls() const noexcept { return tls_; }
  void SetTls(TTlsSettings settings) { tls_ = std::move(settings); }

  // The handler of the current or last login (publish, subscribe, ... for tools).
  IXmlBlasterAccessPtr GetAccess() const;
  // Session id of the last successful login; never logged.
  const std::string& GetSessionId() const noexcept { return sessionId_; }

  // What Connect uses to make a new protocol handler (tests put a fake here).
  void SetAccessFactory(TAccessFactory factory);

 protected:
  void StoreHost(const std::string& host) { host_ = host; }
  void StorePort(int port) noexcept { port_ = port; }

 private:
  // Replaces the handler; the old one goes outside the lock.
  void SetAccess(IXmlBlasterAccessPtr access);

  ILoggingPtr logger_;
  // An event on the reader thread may read GetConnected while the main thread logs in.
  mutable std::mutex accessMutex_;
  IXmlBlasterAccessPtr access_;
  std::string sessionId_;
  int port_ = kDefaultPort;
  int connectTimeoutMs_ = kDefaultConnectTimeoutMs;
  TTlsSettings tls_;
  int maxInFlight_ = IXmlBlasterAccess::kDefaultMaxInFlight;
  std::string host_;
  std::atomic<bool> connected_{false};
  TPingEvent onPing_;
  TUpdateEvent onUpdate_;
  TConnectionLostEvent onConnectionLost_;
  TAccessFactory accessFactory_;
};

// Stands for a server text that holds the password outside its credential parts.
inline constexpr std::string_view kPasswordWithheld = "(server text withheld: it contains the password)";

// An error text as it may be logged or shown: the security section and password
// elements (raw or escaped) masked, and a text still holding the password withheld
// after its "Error: (N) " head.
std::string RedactLoginSecrets(std::string message, const std::string& password);

}  // namespace ondrelxb
