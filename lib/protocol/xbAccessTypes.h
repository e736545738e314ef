#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/TlsSession.h"
#include "protocol/xbAsync.h"
#include "qos/ZvOndrelXBInterfaces.h"
#include "qos/xbQosInterfaces.h"

namespace ondrelxb {

// Called for every message of an incoming "update": the session id of the
// connect return QoS, then the unit's key, content and QoS.
using TUpdateEvent = std::function<void(const std::string& sessionId, const std::string& key,
                                        const std::string& content, const std::string& qos)>;
// Called for every unit of an incoming "ping" with the unit's content.
using TPingEvent = std::function<void(const std::string& content)>;

// Called once when the connection of a login ends without being asked to (the server
// closed it, a read failed, an event handler raised), with the reason.
using TConnectionLostEvent = std::function<void(const std::string& reason)>;

// Raised for every error result of a request: "Error: (%d) %s". The subclasses tell
// the caller what happened without reading the text.
class XmlBlasterException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The server stayed connected but sent no reply within the wait.
class RequestTimeoutError : public XmlBlasterException {
 public:
  using XmlBlasterException::XmlBlasterException;
};

// The connection ended before the reply came, or had ended before the request.
class ConnectionLostError : public XmlBlasterException {
 public:
  using XmlBlasterException::XmlBlasterException;
};

// The server answered the login with an exception.
class LoginRefusedError : public XmlBlasterException {
 public:
  using XmlBlasterException::XmlBlasterException;
  LoginRefusedError(const std::string& message, std::string serverCode)
      : XmlBlasterException(message), serverCode_(std::move(serverCode)) {}
  // The server's error code ("user.security.authentication.accessDenied", ...); may be empty.
  const std::string& GetServerCode() const noexcept { return serverCode_; }

 private:
  std::string serverCode_;
};

// The server answered any other request with an exception.
class ServerError : public XmlBlasterException {
 public:
  using XmlBlasterException::XmlBlasterException;
  ServerError(const std::string& message, std::string serverCode)
      : XmlBlasterException(message), serverCode_(std::move(serverCode)) {}
  // The server's error code ("user.illegalArgument", ...); may be empty.
  const std::string& GetServerCode() const noexcept { return serverCode_; }

 private:
  std::string serverCode_;
};

// The operation needs a login that is not there ("Not connected!").
class NotConnectedError : public XmlBlasterException {
 public:
  using XmlBlasterException::XmlBlasterException;
};

// A request that waits for its reply was made where that reply can never be read:
// from an event handler of the same connection.
class ReaderThreadRequestError : public XmlBlasterException {
 public:
  using XmlBlasterException::XmlBlasterException;
};

using TUnSubscribeReturnQosList = std::vector<IUnSubscribeReturnQosPtr>;

// One login to one server over the SOCKET protocol.
//
// Threads: the operations are called on the application's main thread. OnUpdate,
// OnPing and OnConnectionLost run where the transport delivers: on the reader thread
// in a console program, on the main thread (handed over through the event host) in a
// windowed one. A handler may publish one-way or drop the last reference to the
// handler; a request that waits for its reply made from a handler fails at once with
// ReaderThreadRequestError, since its reply would be the next frame to read. A logout
// from a handler is sent without waiting for its reply.
class IXmlBlasterAccess {
 public:
  virtual ~IXmlBlasterAccess() = default;
  virtual bool GetConnected() const = 0;
  virtual IConnectReturnQosPtr GetConnectReturnQos() const = 0;
  virtual void SetHost(const std::string& host) = 0;
  virtual void SetPort(int port) = 0;
  virtual std::string GetHost() const = 0;
  virtual int GetPort() const = 0;
  virtual TPingEvent GetOnPing() const = 0;
  virtual TUpdateEvent GetOnUpdate() const = 0;
  virtual void SetOnPing(TPingEvent event) = 0;
  virtual void SetOnUpdate(TUpdateEvent event) = 0;
  virtual IConnectReturnQosPtr Connect(const IConnectQosPtr& qos) = 0;
  virtual void Disconnect(const IDisconnectQosPtr& qos) = 0;
  virtual IMsgUnitListPtr Get(const IGetKeyPtr& key, const IGetQosPtr& qos) = 0;
  virtual IMsgUnitListPtr Erase(const IEraseKeyPtr& key, const IEraseQosPtr& qos) = 0;
  virtual IPublishReturnQosPtr Publish(const IMsgUnitPtr& msgUnit) = 0;
  virtual void PublishOneway(const IMsgUnitListPtr& msgUnits) = 0;
  virtual ISubscribeReturnQosPtr Subscribe(const ISubscribeKeyPtr& key, const ISubscribeQosPtr& qos) = 0;
  virtual TUnSubscribeReturnQosList UnSubscribe(const IUnSubscribeKeyPtr& key) = 0;
  virtual IXmlConverterPtr GetXmlConverter() const = 0;
  // Beyond the first login protocol; a handler without a connection of its own may
  // keep the defaults.
  virtual TConnectionLostEvent GetOnConnectionLost() const { return {}; }
  virtual void SetOnConnectionLost(TConnectionLostEvent /*event*/) {}
  // Why the connection ended without being asked to; empty while it stands.
  virtual std::string GetConnectionLostReason() const { return {}; }
  // The connection's settings beyond host and port, taken at the next Connect: the
  // bound of its dial (ms; 0: none) and TLS.
  virtual void SetConnectTimeout(int /*milliseconds*/) {}
  virtual void SetTls(const TTlsSettings& /*settings*/) {}
  // From any thread: wakes a dial or a read under way, which ends the connection as lost.
  virtual void Interrupt() {}

  // Requests sent without waiting for their replies: each returns at once, and done
  // gets the outcome exactly once, with the blocking call's value or its error. See the
  // protocol handler for where completions run. The defaults make the blocking call
  // and complete before returning.
  virtual void GetAsync(const IGetKeyPtr& key, const IGetQosPtr& qos, TAsyncDone<IMsgUnitListPtr> done);
  virtual void EraseAsync(const IEraseKeyPtr& key, const IEraseQosPtr& qos, TAsyncDone<IMsgUnitListPtr> done);
  virtual void PublishAsync(const IMsgUnitPtr& msgUnit, TAsyncDone<IPublishReturnQosPtr> done);
  virtual void SubscribeAsync(const ISubscribeKeyPtr& key, const ISubscribeQosPtr& qos,
                              TAsyncDone<ISubscribeReturnQosPtr> done);
  virtual void UnSubscribeAsync(const IUnSubscribeKeyPtr& key, TAsyncDone<TUnSubscribeReturnQosList> done);
  // The same, with a handle to wait on instead of a completion.
  TRequestHandle<IMsgUnitListPtr> GetAsync(const IGetKeyPtr& key, const IGetQosPtr& qos);
  TRequestHandle<IMsgUnitListPtr> EraseAsync(const IEraseKeyPtr& key, const IEraseQosPtr& qos);
  TRequestHandle<IPublishReturnQosPtr> PublishAsync(const IMsgUnitPtr& msgUnit);
  TRequestHandle<ISubscribeReturnQosPtr> SubscribeAsync(const ISubscribeKeyPtr& key, const ISubscribeQosPtr& qos);
  TRequestHandle<TUnSubscribeReturnQosList> UnSubscribeAsync(const IUnSubscribeKeyPtr& key);
  // How many requests may wait for their replies at once on one connection; a further
  // asynchronous one waits until one of them ends. The defaults have no connection.
  // A connection's own default: enough small requests to keep a link of a few ms busy
  // (256 in flight over a 4 ms round trip are 64,000 requests/s), while the socket's
  // buffers hold them without a stall.
  static constexpr int kDefaultMaxInFlight = 256;
  virtual void SetMaxInFlight(int /*count*/) {}
  virtual int GetMaxInFlight() const { return 1; }
};
using IXmlBlasterAccessPtr = std::shared_ptr<IXmlBlasterAccess>;

}  // namespace ondrelxb
