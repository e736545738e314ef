#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qos/xbQosInterfaces.h"

namespace ondrelxb {

class TMsgUnit : public IMsgUnit {
 public:
  // Key first, then content, then QoS (a frame carries them as QoS, key, content).
  TMsgUnit(std::string key, std::string content, std::string qos)
      : content_(std::move(content)), key_(std::move(key)), qos_(std::move(qos)) {}

  std::string GetContent() const override { return content_; }
  std::string GetKey() const override { return key_; }
  std::string GetQos() const override { return qos_; }

  // Borrowed views for hot paths that must not copy large contents.
  const std::string& ContentRef() const noexcept { return content_; }
  const std::string& KeyRef() const noexcept { return key_; }
  const std::string& QosRef() const noexcept { return qos_; }

 private:
  // Being const, these strings also rule out assignment. The reference from ContentRef stays valid
  // for as long as the unit exists.
  const std::string content_;
  const std::string key_;
  const std::string qos_;
};

// Virtual base so that a parsed frame can be both a TMsgUnitList and an IRpcResult.
class TMsgUnitList : public virtual IMsgUnitList {
 public:
  TMsgUnitList() = default;

  IMsgUnitPtr Get(int index) const override;
  int GetCapacity() const override;
  int GetCount() const override;
  void Put(int index, IMsgUnitPtr item) override;
  void SetCapacity(int capacity) override;
  void SetCount(int count) override;
  void Clear() override;
  void Delete(int index) override;
  void Exchange(int index1, int index2) override;
  IMsgUnitPtr First() const override;
  // Gives the first position whose pointer compares equal, or -1. The position can go stale once
  // the lock is released, so hold Lock if another thread may edit the list before it is used.
  int IndexOf(const IMsgUnitPtr& item) const override;
  int Add(IMsgUnitPtr item) override;
  void Insert(int index, IMsgUnitPtr item) override;
  IMsgUnitPtr Last() const override;
  int Remove(const IMsgUnitPtr& item) override;
  void Lock() const override;
  void Unlock() const override;

 private:
  using Guard = std::lock_guard<std::recursive_mutex>;
  void CheckIndex(int index) const;  // caller holds the lock

  // Mutable so that const readers can lock it, and recursive so that one locking method may call
  // another, as Last does with Get.
  mutable std::recursive_mutex mutex_;
  // May hold empty pointers, since SetCount grows it with them and Add, Insert and Put don't test
  // what they are given.
  std::vector<IMsgUnitPtr> items_;
};

// Callback session ids are this prefix followed by a braced GUID (56 characters).
inline constexpr std::string_view kCallbackSessionIdPrefix = "ondrelxb-callback-";

// Virtual inheritance lets a derived class that also reaches IAddressBase virtually through
// another interface share one base subobject, so the methods here serve both routes.
class TAddressBase : public virtual IAddressBase {
 public:
  int GetPingInterval() const override { return pingInterval_; }
  void SetPingInterval(int value) override { pingInterval_ = value; }
  int GetRetries() const override { return retries_; }
  void SetRetries(int value) override { retries_ = value; }
  std::string GetType() const override { return type_; }
  void SetType(std::string value) override { type_ = std::move(value); }
  std::string GetAddress() const override { return address_; }
  void SetAddress(std::string value) override { address_ = std::move(value); }

 private:
  int retries_ = 5;
  int pingInterval_ = 1000;
  std::string address_;
  std::string type_ = "SOCKET";
};

// Pairs the general address fields with a session id that is filled from construction on;
// SetSessionId replaces the generated one outright.
class TCallbackAddress : public TAddressBase, public ICallbackAddress {
 public:
  TCallbackAddress();  // generates a fresh session id
  std::string GetSessionId() const override { return sessionId_; }
  void SetSessionId(std::string value) override { sessionId_ = std::move(value); }

 private:
  std::string sessionId_;
};

// Queue limits and policy without useful defaults: numbers are zero and strings empty until a
// derived constructor fills them, as TCbQueueProperty does.
class TQueuePropertyBase : public virtual IQueuePropertyBase {
 public:
  std::string GetType() const override { return type_; }
  void SetType(std::string value) override { type_ = std::move(value); }
  std::string GetVersion() const override { return version_; }
  void SetVersion(std::string value) override { version_ = std::move(value); }
  int GetMaxBytes() const override { return maxBytes_; }
  void SetMaxBytes(int value) override { maxBytes_ = value; }
  int GetMaxEntriesCache() const override { return maxEntriesCache_; }
  void SetMaxEntriesCache(int value) override { maxEntriesCache_ = value; }
  int GetMaxEntries() const override { return maxEntries_; }
  void SetMaxEntries(int value) override { maxEntries_ = value; }
  int GetMaxBytesCache() const override { return maxBytesCache_; }
  void SetMaxBytesCache(int value) override { maxBytesCache_ = value; }
  std::string GetOnOverflow() const override { return onOverflow_; }
  void SetOnOverflow(std::string value) override { onOverflow_ = std::move(value); }

 protected:
  // Protected, so a queue with only the zero and empty values can't be created on its own.
  TQueuePropertyBase() = default;

 private:
  std::string type_;
  std::string version_;
  int maxBytes_ = 0;
  int maxEntriesCache_ = 0;
  int maxEntries_ = 0;
  int maxBytesCache_ = 0;
  std::string onOverflow_;
};

// Adds the queue's role to the shared limits. The constructor leaves the role empty, so the
// creator has to name it, as TConnectQos does with "subject" and "callback".
class TCbQueueProperty : public TQueuePropertyBase, public ICbQueueProperty {
 public:
  TCbQueueProperty();
  std::string GetRelating() const override { return relating_; }
  void SetRelating(std::string value) override { relating_ = std::move(value); }

 private:
  std::string relating_;
};

// History and content settings common to get and subscribe requests. The zero and false values
// below last only until the constructor of TGetQos or TSubscribeQos replaces them with 1, true and
// true, so a new subclass must set its own.
class TReceiveQos : public virtual IReceiveQos {
 public:
  int GetHistoryNumEntries() const override { return historyNumEntries_; }
  void SetHistoryNumEntries(int value) override { historyNumEntries_ = value; }
  bool GetHistoryNewestFirst() const override { return historyNewestFirst_; }
  void SetHistoryNewestFirst(bool value) override { historyNewestFirst_ = value; }
  bool GetWantContent() const override { return wantContent_; }
  void SetWantContent(bool value) override { wantContent_ = value; }

 private:
  bool wantContent_ = false;
  int historyNumEntries_ = 0;
  bool historyNewestFirst_ = false;
};

class TGetQos : public TReceiveQos, public IGetQos {
 public:
  TGetQos();
};

// Login data, session settings, one optional callback address and two queue descriptions. The
// constructor creates the queues and they have no setter; callers change them through the pointers
// that GetCallbackQueue and GetSubjectQueue return.
class TConnectQos : public IConnectQos {
 public:
  TConnectQos(std::string userName, std::string passWord);

  bool GetAllowPeerToPeer() const override { return allowPeerToPeer_; }
  void SetAllowPeerToPeer(bool value) override { allowPeerToPeer_ = value; }
  bool GetClearSessions() const override { return clearSessions_; }
  void SetClearSessions(bool value) override { clearSessions_ = value; }
  std::string GetSessionName() const override { return sessionName_; }
  void SetSessionName(std::string value) override { sessionName_ = std::move(value); }
  std::string GetPassWord() const override { return passWord_; }
  void SetPassWord(std::string value) override { passWord_ = std::move(value); }
  std::string GetUserName() const override { return userName_; }
  void SetUserName(std::string value) override { userName_ = std::move(value); }
  // There is a single callback slot, so the index is ignored and any value returns the same
  // pointer, which is empty until an address has been set.
  ICallbackAddressPtr GetCallbackAddress(int) const override { return callbackAddress_; }
  void SetCallbackAddress(int, ICallbackAddressPtr value) override {
    callbackAddress_ = std::move(value);
  }
  int GetSessionTimeOut() const override { return sessionTimeOut_; }
  void SetSessionTimeOut(int value) override { sessionTimeOut_ = value; }
  int GetMaxSessions() const override { return maxSessions_; }
  void SetMaxSessions(int value) override { maxSessions_ = value; }
  bool GetPersistent() const override { return persistent_; }
  void SetPersistent(bool value) override { persistent_ = value; }
  ICbQueuePropertyPtr GetCallbackQueue() const override { return callbackQueue_; }
  ICbQueuePropertyPtr GetSubjectQueue() const override { return subjectQueue_; }
  // Fills the same slot as SetCallbackAddress: adding A and then B leaves only B and a count of 1.
  void AddCallbackAddress(ICallbackAddressPtr value) override {
    callbackAddress_ = std::move(value);
  }
  int CallbackAddressCount() const override { return callbackAddress_ ? 1 : 0; }

 private:
  ICallbackAddressPtr callbackAddress_;
  std::string sessionName_;
  std::string passWord_;
  std::string userName_;
  int sessionTimeOut_ = 86400000;
  int maxSessions_ = 10;
  // Separate objects, both non-null after construction, so editing one queue leaves the other as
  // it was.
  ICbQueuePropertyPtr subjectQueue_;
  ICbQueuePropertyPtr callbackQueue_;
  bool persistent_ = false;
  bool allowPeerToPeer_ = true;
  bool clearSessions_ = false;
};

// Starts as not reconnected with an empty session id; both are meaningful only once their setters
// have run.
class TConnectReturnQos : public IConnectReturnQos {
 public:
  bool GetReconnected() const override { return reconnected_; }
  void SetReconnected(bool value) override { reconnected_ = value; }
  std::string GetSessionId() const override { return sessionId_; }
  void SetSessionId(std::string value) override { sessionId_ = std::move(value); }

 private:
  std::string sessionId_;
  bool reconnected_ = false;
};

// Both flags are off by default, so clearing sessions or deleting the subject queue has to be
// asked for explicitly.
class TDisconnectQos : public IDisconnectQos {
 public:
  bool GetClearSessions() const override { return clearSessions_; }
  void SetClearSessions(bool value) override { clearSessions_ = value; }
  bool GetDeleteSubjectQueue() const override { return deleteSubjectQueue_; }
  void SetDeleteSubjectQueue(bool value) override { deleteSubjectQueue_ = value; }

 private:
  bool clearSessions_ = false;
  bool deleteSubjectQueue_ = false;
};

// The get, subscribe, unsubscribe and erase keys: an oid or an XPath query. The
// text goes into the XPath when isXPath is set, else into the oid.
template <class IKey>
class TQueryKey : public IKey {
 public:
  // The conditional picks one of two already constructed members as the target, and the text is
  // moved into it while the other stays empty. With ("//key", true), GetXPath gives "//key" and
  // GetOid gives "".
  TQueryKey(std::string text, bool isXPath) : isXPath_(isXPath) {
    (isXPath ? xPath_ : oid_) = std::move(text);
  }
  std::string GetOid() const override { return oid_; }
  void SetOid(std::string value) override { oid_ = std::move(value); }
  std::string GetXPath() const override { return xPath_; }
  void SetXPath(std::string value) override { xPath_ = std::move(value); }
  bool GetIsXPath() const override { return isXPath_; }
  // Changes only the flag. A key built with oid "a" and then switched to true still has "a" in the
  // oid and an empty XPath, so call SetXPath as well.
  void SetIsXPath(bool value) override { isXPath_ = value; }

 private:
  bool isXPath_;
  std::string xPath_;
  std::string oid_;
};

// Both arguments are required here, unlike the three keys below, which can start empty and be
// filled through setters.
class TGetKey : public TQueryKey<IGetKey> {
 public:
  TGetKey(std::string text, bool isXPath) : TQueryKey(std::move(text), isXPath) {}
};

class TSubscribeKey : public TQueryKey<ISubscribeKey> {
 public:
  // With no arguments the key is in oid mode with both texts empty. Explicit stops a plain string
  // from turning into a key unnoticed.
  explicit TSubscribeKey(std::string text = {}, bool isXPath = false)
      : TQueryKey(std::move(text), isXPath) {}
};

class TUnSubscribeKey : public TQueryKey<IUnSubscribeKey> {
 public:
  explicit TUnSubscribeKey(std::string text = {}, bool isXPath = false)
      : TQueryKey(std::move(text), isXPath) {}
};

// Same construction rules as TSubscribeKey: TEraseKey("a") names oid "a", and an XPath needs true
// as second argument.
class TEraseKey : public TQueryKey<IEraseKey> {
 public:
  explicit TEraseKey(std::string text = {}, bool isXPath = false)
      : TQueryKey(std::move(text), isXPath) {}
};

// Nothing here ties the state to its info text or to the id, so whoever fills the object must set
// each one that applies.
class TSubscribeReturnQos : public ISubscribeReturnQos {
 public:
  std::string GetState() const override { return state_; }
  std::string GetStateInfo() const override { return stateInfo_; }
  std::string GetSubscriptionId() const override { return subscriptionId_; }
  void SetState(std::string value) override { state_ = std::move(value); }
  void SetStateInfo(std::string value) override { stateInfo_ = std::move(value); }
  void SetSubscriptionId(std::string value) override { subscriptionId_ = std::move(value); }

 private:
  std::string state_;
  std::string stateInfo_;
  std::string subscriptionId_;
};

class TUnSubscribeReturnQos : public IUnSubscribeReturnQos {
 public:
  std::string GetSubscriptionId() const override { return subscriptionId_; }
  void SetSubscriptionId(std::string value) override { subscriptionId_ = std::move(value); }

 private:
  std::string subscriptionId_;
};

class TPublishReturnQos : public IPublishReturnQos {
 public:
  double GetRcvTimestamp() const override { return rcvTimestamp_; }
  void SetRcvTimestamp(double value) override { rcvTimestamp_ = value; }
  std::int64_t GetRcvNanos() const override { return rcvNanos_; }
  void SetRcvNanos(std::int64_t value) override { rcvNanos_ = value; }
  std::string GetState() const override { return state_; }
  void SetState(std::string value) override { state_ = std::move(value); }
  std::string GetStateInfo() const override { return stateInfo_; }
  void SetStateInfo(std::string value) override { stateInfo_ = std::move(value); }

 private:
  double rcvTimestamp_ = 0;
  std::int64_t rcvNanos_ = 0;
  std::string state_;
  std::string stateInfo_;
};

class TUpdateQos : public IUpdateQos {
 public:
  int GetLifeTime() const override { return lifeTime_; }
  void SetLifeTime(int value) override { lifeTime_ = value; }
  bool GetForceDestroy() const override { return forceDestroy_; }
  void SetForceDestroy(bool value) override { forceDestroy_ = value; }
  std::uint8_t GetPriority() const override { return priority_; }
  void SetPriority(std::uint8_t value) override { priority_ = value; }
  double GetRcvTimestamp() const override { return rcvTimestamp_; }
  void SetRcvTimestamp(double value) override { rcvTimestamp_ = value; }
  std::int64_t GetRcvNanos() const override { return rcvNanos_; }
  void SetRcvNanos(std::int64_t value) override { rcvNanos_ = value; }
  std::string GetSender() const override { return sender_; }
  void SetSender(std::string value) override { sender_ = std::move(value); }
  std::string GetSubscriptionId() const override { return subscriptionId_; }
  void SetSubscriptionId(std::string value) override { subscriptionId_ = std::move(value); }
  std::string GetState() const override { return state_; }
  void SetState(std::string value) override { state_ = std::move(value); }
  std::string GetStateInfo() const override { return stateInfo_; }
  void SetStateInfo(std::string value) override { stateInfo_ = std::move(value); }
  bool GetPersistent() const override { return persistent_; }
  void SetPersistent(bool value) override { persistent_ = value; }
  int GetRedeliver() const override { return redeliver_; }
  void SetRedeliver(int value) override { redeliver_ = value; }
  const std::vector<std::pair<std::string, std::string>>& GetClientProperties() const override {
    return properties_;
  }
  void AddClientProperty(std::string name, std::string value) override {
    properties_.emplace_back(std::move(name), std::move(value));
  }

 private:
  std::string state_;
  std::string stateInfo_;
  bool persistent_ = false;
  int redeliver_ = 0;
  std::vector<std::pair<std::string, std::string>> properties_;
  int lifeTime_ = 0;
  std::uint8_t priority_ = 5;
  double rcvTimestamp_ = 0;
  std::int64_t rcvNanos_ = 0;
  std::string sender_;
  bool forceDestroy_ = false;
  std::string subscriptionId_;
};

// Only the oid can be given at construction. The content type is "text/plain" until SetContentMime
// replaces it, and passing an empty string there does not bring the default back.
class TPublishKey : public IPublishKey {
 public:
  explicit TPublishKey(std::string oid = {}) : oid_(std::move(oid)) {}
  std::string GetContentMime() const override { return contentMime_; }
  void SetContentMime(std::string value) override { contentMime_ = std::move(value); }
  std::string GetOid() const override { return oid_; }
  void SetOid(std::string value) override { oid_ = std::move(value); }
  std::string GetContentMimeExtended() const override { return contentMimeExtended_; }
  void SetContentMimeExtended(std::string value) override {
    contentMimeExtended_ = std::move(value);
  }
  std::string GetClientTags() const override { return clientTags_; }
  void SetClientTags(std::string value) override { clientTags_ = std::move(value); }

 private:
  std::string oid_;
  std::string contentMime_ = "text/plain";
  std::string contentMimeExtended_;
  std::string clientTags_;
};

class TDestination : public IDestination {
 public:
  explicit TDestination(std::string address = {}, bool forceQueuing = false)
      : address_(std::move(address)), forceQueuing_(forceQueuing) {}
  bool GetForceQueuing() const override { return forceQueuing_; }
  void SetForceQueuing(bool value) override { forceQueuing_ = value; }
  std::string GetAddress() const override { return address_; }
  void SetAddress(std::string value) override { address_ = std::move(value); }

 private:
  std::string address_;
  // Needs no initializer of its own because the constructor sets it, to false unless told
  // otherwise.
  bool forceQueuing_;
};

// Index errors of the destination and client-property lists are ListIndexError.
class TPublishQos : public IPublishQos {
 public:
  bool GetForceDestroy() const override { return forceDestroy_; }
  void SetForceDestroy(bool value) override { forceDestroy_ = value; }
  bool GetForceUpdate() const override { return forceUpdate_; }
  void SetForceUpdate(bool value) override { forceUpdate_ = value; }
  int GetLifeTime() const override { return lifeTime_; }
  void SetLifeTime(int value) override { lifeTime_ = value; }
  int GetPriority() const override { return priority_; }
  void SetPriority(int value) override { priority_ = value; }
  bool GetPersistent() const override { return persistent_; }
  void SetPersistent(bool value) override { persistent_ = value; }
  bool GetSubscribable() const override { return subscribable_; }
  void SetSubscribable(bool value) override { subscribable_ = value; }
  IDestinationPtr GetDestination(int index) const override;
  int AddDestination(IDestinationPtr value) override;
  int GetClientPropertyCount() const override {
    return static_cast<int>(clientProperties_.size());
  }
  std::string GetClientPropertyName(int index) const override;
  std::string GetClientPropertyValue(int index) const override;
  // Returns the new entry's position, 0 for the first. Nothing here removes entries, so positions
  // already handed out stay valid.
  int AddClientProperty(std::string name, std::string value) override;
  int GetDestinationCount() const override { return static_cast<int>(destinations_.size()); }

 private:
  bool forceDestroy_ = false;
  bool forceUpdate_ = true;
  int lifeTime_ = -1;
  int priority_ = 5;
  bool persistent_ = false;
  bool subscribable_ = true;
  std::vector<IDestinationPtr> destinations_;
  // Pairs in a vector keep insertion order and allow access by index; a repeated name adds a
  // second entry and does not replace the first.
  std::vector<std::pair<std::string, std::string>> clientProperties_;
};

// Adds subscription flags to the shared history settings. The history values come from the
// constructor, while the flags have their defaults on the fields.
class TSubscribeQos : public TReceiveQos, public ISubscribeQos {
 public:
  TSubscribeQos();
  bool GetMeta() const override { return meta_; }
  void SetMeta(bool value) override { meta_ = value; }
  bool GetPersistent() const override { return persistent_; }
  void SetPersistent(bool value) override { persistent_ = value; }
  std::string GetSubscriptionId() const override { return subscriptionId_; }
  void SetSubscriptionId(std::string value) override { subscriptionId_ = std::move(value); }
  bool GetMultiSubscribe() const override { return multiSubscribe_; }
  void SetMultiSubscribe(bool value) override { multiSubscribe_ = value; }
  bool GetNotify() const override { return notify_; }
  void SetNotify(bool value) override { notify_ = value; }
  bool GetLocal() const override { return local_; }
  void SetLocal(bool value) override { local_ = value; }
  bool GetInitialUpdate() const override { return initialUpdate_; }
  void SetInitialUpdate(bool value) override { initialUpdate_ = value; }

 private:
  // Apart from persistent_, the flags start out true, so a caller switches off what it doesn't
  // want.
  bool meta_ = true;
  bool persistent_ = false;
  std::string subscriptionId_;
  bool multiSubscribe_ = true;
  bool notify_ = true;
  bool local_ = true;
  bool initialUpdate_ = true;
};

// Has a history count of its own, separate from TReceiveQos, with the default of 1 set on the
// field, so no constructor is needed.
class TEraseQos : public IEraseQos {
 public:
  bool GetForceDestroy() const override { return forceDestroy_; }
  void SetForceDestroy(bool value) override { forceDestroy_ = value; }
  int GetHistoryNumEntries() const override { return historyNumEntries_; }
  void SetHistoryNumEntries(int value) override { historyNumEntries_ = value; }

 private:
  bool forceDestroy_ = false;
  int historyNumEntries_ = 1;
};

}  // namespace ondrelxb
