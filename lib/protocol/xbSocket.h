#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "log/ZvLog.h"
#include "protocol/xbAccessTypes.h"
#include "protocol/xbPendingTable.h"
#include "protocol/xbSocketInterfaces.h"
#include "transport/ZvCommInterfaces.h"

namespace ondrelxb {

// One per request that waits for its reply.
class TResponseListener {
 public:
  TResponseListener() = default;
  virtual ~TResponseListener() = default;
  TResponseListener(const TResponseListener&) = delete;
  TResponseListener& operator=(const TResponseListener&) = delete;

  // Stores the result, then clears Waiting, then wakes the waiting Execute. A listener
  // that completes its request hands the result to Complete instead, the first time
  // only. The request id is not used.
  void SetResult(const std::string& requestId, IRpcResultPtr result);
  bool GetWaiting() const;
  IRpcResultPtr GetResult() const;
  // Whether a completion takes the result (an asynchronous request), not a waiting call.
  bool HasOnResult() const noexcept { return completes_; }

 protected:
  // For a request that nobody waits for. Its result is not kept: what the reply holds
  // is let go on the thread that read it.
  struct TCompletes {};
  explicit TResponseListener(TCompletes) noexcept : completes_(true) {}
  // Called once, on the thread that stores the result, without a lock held.
  virtual void Complete(const IRpcResultPtr& /*result*/) {}

 private:
  mutable std::mutex mutex_;  // guards the result
  // Read without the lock: a waiting Execute checks it in a tight loop while the
  // reply is being stored on another thread.
  std::atomic<bool> waiting_{true};
  const bool completes_ = false;
  bool completed_ = false;
  IRpcResultPtr result_;
};
using TResponseListenerPtr = std::shared_ptr<TResponseListener>;

class TDeliveryGate;
class TRequestDeadlines;

// The SOCKET protocol handler: sends frames through its adapter, correlates replies
// with waiting requests and answers the server's invocations.
//
// Threads: see IXmlBlasterAccess. OnUpdate, OnPing and OnConnectionLost run on the
// reader thread when the adapter dispatches directly (a console program), else on the
// main thread inside its event pumping. When the reader ends without being asked to,
// every pending request ends at once with ConnectionLostError, later requests fail the
// same way until the next Connect, GetConnected turns false and OnConnectionLost is
// called once with the reason. Each operation keeps the handler alive while it runs
// when the handler is owned by a shared_ptr.
//
// Asynchronous requests (GetAsync, PublishAsync, ...; see IXmlBlasterAccess) send at
// once and complete later, exactly once each, in the order their replies arrive:
// - The completion runs where OnUpdate runs: on the reader thread in a console program,
//   on the main thread inside its event pumping in a windowed one. A time-out
//   completes on a timer thread of the handler in a console program (handed to the
//   main thread in a windowed one). An error found before sending (a lost connection,
//   a refused request) completes at once on the calling thread.
// - Each request times out after GetWaitIterations ms, like the blocking call, with
//   RequestTimeoutError; a lost connection or a logout ends every outstanding one at
//   once with ConnectionLostError, and so each one made after it until the next login.
// - At most GetMaxInFlight requests (blocking ones included) wait for replies; a
//   further asynchronous one waits until replies, time-outs or a loss have freed a
//   quarter of the window (at least one place), pumping all events on the main
//   thread, at most its own time-out. Where replies are read (inside a completion or
//   event handler on the reader thread) it cannot wait and is refused at once with
//   ReaderThreadRequestError.
// - A completion may send further asynchronous requests. What it raises is logged and
//   dropped.
// - Destroying the handler ends the outstanding requests with ConnectionLostError
//   from the destructor; no completion runs after it. Such a completion must not use
//   the handler.
class TxbProtocolHandlerIndy : public IXmlBlasterAccess,
                               public std::enable_shared_from_this<TxbProtocolHandlerIndy> {
 public:
  static constexpr int kDefaultWaitIterations = 5000;
  static constexpr int kDefaultConnectTimeoutMs = 10000;

  TxbProtocolHandlerIndy();  // with a new TCP adapter
  // With a given adapter, whose OnRead is set to OnMessage.
  explicit TxbProtocolHandlerIndy(ISocketCommAdapterPtr adapter);
  ~TxbProtocolHandlerIndy() override;
  TxbProtocolHandlerIndy(const TxbProtocolHandlerIndy&) = delete;
  TxbProtocolHandlerIndy& operator=(const TxbProtocolHandlerIndy&) = delete;

  bool GetConnected() const override;
  IConnectReturnQosPtr GetConnectReturnQos() const override;
  void SetHost(const std::string& host) override;
  void SetPort(int port) override;
  std::string GetHost() const override;
  int GetPort() const override;
  TPingEvent GetOnPing() const override;
  TUpdateEvent GetOnUpdate() const override;
  void SetOnPing(TPingEvent event) override;
  void SetOnUpdate(TUpdateEvent event) override;
  IConnectReturnQosPtr Connect(const IConnectQosPtr& qos) override;
  void Disconnect(const IDisconnectQosPtr& qos) override;
  IMsgUnitListPtr Get(const IGetKeyPtr& key, const IGetQosPtr& qos) override;
  IMsgUnitListPtr Erase(const IEraseKeyPtr& key, const IEraseQosPtr& qos) override;
  IPublishReturnQosPtr Publish(const IMsgUnitPtr& msgUnit) override;
  void PublishOneway(const IMsgUnitListPtr& msgUnits) override;
  ISubscribeReturnQosPtr Subscribe(const ISubscribeKeyPtr& key, const ISubscribeQosPtr& qos) override;
  TUnSubscribeReturnQosList UnSubscribe(const IUnSubscribeKeyPtr& key) override;
  IXmlConverterPtr GetXmlConverter() const override;
  TConnectionLostEvent GetOnConnectionLost() const override;
  void SetOnConnectionLost(TConnectionLostEvent event) override;
  std::string GetConnectionLostReason() const override;

  using IXmlBlasterAccess::EraseAsync;
  using IXmlBlasterAccess::GetAsync;
  using IXmlBlasterAccess::PublishAsync;
  using IXmlBlasterAccess::SubscribeAsync;
  using IXmlBlasterAccess::UnSubscribeAsync;
  void GetAsync(const IGetKeyPtr& key, const IGetQosPtr& qos, TAsyncDone<IMsgUnitListPtr> done) override;
  void EraseAsync(const IEraseKeyPtr& key, const IEraseQosPtr& qos, TAsyncDone<IMsgUnitListPtr> done) override;
  void PublishAsync(const IMsgUnitPtr& msgUnit, TAsyncDone<IPublishReturnQosPtr> done) override;
  void SubscribeAsync(const ISubscribeKeyPtr& key, const ISubscribeQosPtr& qos,
                      TAsyncDone<ISubscribeReturnQosPtr> done) override;
  void UnSubscribeAsync(const IUnSubscribeKeyPtr& key, TAsyncDone<TUnSubscribeReturnQosList> done) override;
  // Less than 1 counts as 1.
  void SetMaxInFlight(int count) override { maxInFlight_.store(count); }
  int GetMaxInFlight() const override { return maxInFlight_.load(); }

  // Sends the call; with expectReply waits for the reply with the same request id.
  // requestId is used only for replies ("update", "ping"). Returns nullptr when no
  // reply is expected or the socket was closed; time-outs and mismatches come back
  // as results with an error.
  IRpcResultPtr Execute(const IRpcFunctionPtr& call, const std::string& requestId, bool expectReply);
  // Execute expecting a reply, with the blocking calls' checks: the reply as it came,
  // or the typed error they raise. For callers that read the reply's texts themselves.
  IRpcResultPtr RequestRaw(const IRpcFunctionPtr& call) { return Request(call); }
  // The same sent without waiting: done gets the checked reply or the error, once.
  void RequestRawAsync(const IRpcFunctionPtr& call, TAsyncDone<IRpcResultPtr> done);
  static IRpcResultPtr ParseMessage(std::string_view frame);

  void AddResponseListener(const std::string& requestId, const TResponseListenerPtr& listener);
  TResponseListenerPtr FindResponseListener(const std::string& requestId) const;
  void RemoveResponseListener(const std::string& requestId);

  // The adapter's frame handler.
  void OnMessage(ISocketCommAdapter& sender, const std::string& data);
  // Sends a confirmation with the incoming frame's request id, no reply expected.
  void ExecuteReply(const IRpcFunctionPtr& reply, const IRpcResultPtr& incoming);

  // Milliseconds of wall time a request waits for its reply before it times out.
  void SetWaitIterations(int iterations) noexcept { waitIterations_.store(iterations); }
  int GetWaitIterations() const noexcept { return waitIterations_.load(); }
  // Inside its scope the requests this thread makes time out after the given ms in place
  // of GetWaitIterations: callers on several threads each have their own, with no lock
  // held across their calls.
  class TRequestTimeout {
   public:
    explicit TRequestTimeout(int milliseconds) noexcept;
    ~TRequestTimeout();
    TRequestTimeout(const TRequestTimeout&) = delete;
    TRequestTimeout& operator=(const TRequestTimeout&) = delete;

   private:
    int before_;
  };
  // Ends every blocking request waiting for its reply at once, as lost with the reason;
  // asynchronous ones keep waiting for their replies. For a close on another thread.
  void EndWaitingCalls(const std::string& reason);
  const ISocketCommAdapterPtr& GetAdapter() const noexcept { return adapter_; }
  // Given to a TCP adapter at Connect: bounds its host lookup and handshake (ms).
  void SetConnectTimeout(int milliseconds) override { connectTimeoutMs_.store(milliseconds); }
  void SetTls(const TTlsSettings& settings) override { adapter_->SetTls(settings); }
  void Interrupt() override { adapter_->Interrupt(); }
  int GetConnectTimeout() const noexcept { return connectTimeoutMs_.load(); }
  // Confirms one message of an update to the server: call it once, on any thread. The
  // update is confirmed when each of its messages has been, and not once the connection
  // it came on has ended.
  using TUpdateConfirm = std::function<void()>;
  using THeldUpdateEvent = std::function<void(const std::string& key, const std::string& content,
                                              const std::string& qos, TUpdateConfirm confirm)>;
  // In place of OnUpdate, where it runs: the update is confirmed when confirm is
  // called, not when the event returns, so that the application decides when the
  // server may count it as delivered.
  void SetOnUpdateHeld(THeldUpdateEvent event);
  // Whether Disconnect closes the socket as soon as the logout's reply has come,
  // without the adapter's pause. Off by default.
  void SetCloseOnceLoggedOut(bool atOnce) noexcept { closeOnceLoggedOut_.store(atOnce); }

 protected:
  // The request id of an invocation: the millisecond tick count in decimal, raised
  // past the last id given when needed, so that no two requests share one.
  virtual std::string NewRequestId() const;
  // The tick count the ids start from.
  virtual std::uint32_t RequestTick() const;
  // The reply confirming an incoming "update" or "ping".
  static IRpcFunctionPtr NewConfirmation(const std::string& methodName);

  ILoggingPtr logger_;
  ISocketCommAdapterPtr adapter_;

 private:
  // The session id of the kept connect return QoS; empty before a login.
  std::string SessionId() const;
  // Execute expecting a reply; raises XmlBlasterException for an error result or none.
  IRpcResultPtr Request(const IRpcFunctionPtr& call);
  IRpcResultPtr Request(const std::string& method, const std::string& key, const std::string& qos);
  IRpcFunctionPtr NewCall(const std::string& method, const std::string& key, const std::string& qos) const;
  // Sends without waiting the frame buildFrame(requestId) makes; onOutcome(const
  // IRpcResultPtr&) gets what Execute would return for it, exactly once.
  template <class BuildFrameFn, class OnOutcome>
  void ExecuteAsync(const std::string& method, const BuildFrameFn& buildFrame, OnOutcome onOutcome);
  // ExecuteAsync, then the blocking call's checks and convert on the reply.
  template <class T, class BuildFrameFn, class Convert>
  void RequestAsync(const std::string& method, const BuildFrameFn& buildFrame, Convert convert, TAsyncDone<T> done);
  template <class T, class Convert>
  void RequestAsync(const IRpcFunctionPtr& call, Convert convert, TAsyncDone<T> done);
  // Null when a request may go now; else waits for room, or gives the error result.
  IRpcResultPtr WaitForRoom(const std::string& method, int limitMs);
  // The in-flight count a full window waits to fall to; wakes such a waiter once it has.
  std::size_t RoomMark() const noexcept;
  void WakeRoomWaiters() const;
  TRequestDeadlines& Deadlines();
  // Called on the timer thread with the requests whose time is up.
  void ExpireRequest(const std::string& requestId, const std::string& method, int limitMs,
                     const TResponseListenerPtr& listener);
  // Ends the pending requests one by one as lost with this reason. Unless atDestruction,
  // stops and returns false as soon as a completion has destroyed this handler.
  bool EndPending(const std::string& reason, bool atDestruction);
  // The gate tells whether an event handler destroyed this object meanwhile.
  void HandleUpdate(const IRpcResultPtr& frame, const TDeliveryGate& gate);
  void HandlePing(const IRpcResultPtr& frame, const TDeliveryGate& gate);
  void HandleHeldUpdate(const IRpcResultPtr& frame, const THeldUpdateEvent& held);
  // The adapter's early look, on the reader thread of a windowed program: a ping is
  // confirmed there at once, so a busy main thread never costs the session.
  bool AnswerPingOnReader(const std::string& data);
  // The one way a request that expects a reply goes out, blocking or not: its entry
  // registered (false, with the reason, when the connection is gone), its deadline
  // given to the deadline service, then the frame sent, or held for the next write.
  // What the send raises reaches the caller, whose entry it then is to drop.
  bool StartRequest(const std::string& requestId, const std::string& method, const std::string& frame,
                    const TResponseListenerPtr& listener, int limitMs, bool mayHold, std::string& lostReason);
  // Waits, pumping events, until the listener has its outcome: the reply, the end of
  // the connection or the deadline service's time-out. Past limitMs and a grace it
  // times the request out itself, should the service be gone.
  void WaitForReply(const std::string& requestId, const std::string& method, const TResponseListenerPtr& listener,
                    int limitMs);
  // Appends the entry unless the connection is lost; then gives the reason.
  bool RegisterUnlessLost(const std::string& requestId, const TResponseListenerPtr& listener,
                          std::string& lostReason);
  // The adapter's reader ended on its own: ends every pending request, then tells the application.
  void ConnectionEnded(const std::string& reason);
  // True while this thread delivers a frame of this handler: a reply cannot come then.
  bool DispatchingHere() const;
  // Takes out exactly this listener's entry, if still there; true when it was.
  bool DropEntry(const std::string& requestId, const TResponseListener* listener);
  // Find and remove of the first entry with that id, under one lock.
  TResponseListenerPtr TakeResponseListener(const std::string& requestId);
  // Adds the entry under tableMutex_, held by the caller; true when the id was already there.
  bool AppendEntry(const std::string& requestId, const TResponseListenerPtr& listener);

  mutable std::mutex tableMutex_;
  TPendingTable pending_;
  std::atomic<std::size_t> pendingCount_{0};  // pending_.Size(), read without the lock
  std::atomic<int> waitIterations_{kDefaultWaitIterations};
  // The time-out of this thread's requests: TRequestTimeout's, else GetWaitIterations.
  int RequestLimit() const noexcept;
  std::atomic<int> maxInFlight_{kDefaultMaxInFlight};
  std::atomic<int> roomWaiters_{0};  // requests waiting for room in the window
  // Set by the wake-up that room has come, cleared by a waiting request before each
  // look at the room: one wake-up per burst of replies, not one per reply.
  mutable std::atomic<bool> roomWoken_{false};
  std::atomic<int> connectTimeoutMs_{kDefaultConnectTimeoutMs};
  mutable std::atomic<std::uint64_t> lastRequestId_{0};
  // Guarded by tableMutex_.
  bool lost_ = false;
  std::string lostReason_;
  // A logout closed the connection: a request made since (one that waited for room
  // while the logout ran, say) ends at once rather than go out on it and time out.
  bool loggedOut_ = false;

  // The events and the connect return QoS are also read on the reader thread.
  mutable std::mutex stateMutex_;
  std::atomic<int> port_{0};
  std::string host_;
  TUpdateEvent onUpdate_;
  THeldUpdateEvent onUpdateHeld_;
  TPingEvent onPing_;
  TConnectionLostEvent onConnectionLost_;
  std::atomic<bool> connected_{false};
  std::atomic<bool> disconnecting_{false};  // an end of the reader then is no loss
  std::atomic<bool> closeOnceLoggedOut_{false};
  // Pings the reader answered that still go to the main thread for OnPing.
  std::atomic<std::uint32_t> pingsAnswered_{0};
  // Counts the logins: a frame delivered for an earlier connection does not keep a
  // request of a newer one, whose reply another reader reads, from waiting.
  std::atomic<std::uint64_t> connection_{0};
  IConnectReturnQosPtr connectReturnQos_;
  IXmlConverterPtr converter_;
  // Frames pass it on their way in; the destructor closes it (see there).
  std::shared_ptr<TDeliveryGate> gate_;
  // The time-outs of asynchronous requests; started with the first of them.
  std::mutex deadlinesMutex_;
  std::shared_ptr<TRequestDeadlines> deadlines_;
};

}  // namespace ondrelxb
