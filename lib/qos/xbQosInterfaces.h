#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ondrelxb {

// A message unit: key, content and QoS; immutable after construction.
class IMsgUnit {
 public:
  virtual ~IMsgUnit() = default;
  virtual std::string GetContent() const = 0;
  virtual std::string GetKey() const = 0;
  virtual std::string GetQos() const = 0;
};
using IMsgUnitPtr = std::shared_ptr<IMsgUnit>;

// Ordered list of message-unit references with its own lock. Entries compare by
// reference. Every operation locks for its own duration; Lock/Unlock span several.
class IMsgUnitList {
 public:
  virtual ~IMsgUnitList() = default;
  virtual IMsgUnitPtr Get(int index) const = 0;
  virtual int GetCapacity() const = 0;
  virtual int GetCount() const = 0;
  virtual void Put(int index, IMsgUnitPtr item) = 0;
  virtual void SetCapacity(int capacity) = 0;
  virtual void SetCount(int count) = 0;
  virtual void Clear() = 0;
  virtual void Delete(int index) = 0;
  virtual void Exchange(int index1, int index2) = 0;
  virtual IMsgUnitPtr First() const = 0;
  // A different unit with the same key and content is not a match; only the very same object is.
  virtual int IndexOf(const IMsgUnitPtr& item) const = 0;
  virtual int Add(IMsgUnitPtr item) = 0;
  virtual void Insert(int index, IMsgUnitPtr item) = 0;
  virtual IMsgUnitPtr Last() const = 0;
  virtual int Remove(const IMsgUnitPtr& item) = 0;
  // Hold it around steps that belong together, such as GetCount followed by Get, since another
  // thread could delete an entry in between. The operations called meanwhile lock as well, so an
  // implementation needs a lock that the holding thread can take again. It is const so that
  // reading through a const list can be guarded too.
  virtual void Lock() const = 0;
  // Call it once for each Lock, also when leaving by an exception, or other threads stay blocked.
  virtual void Unlock() const = 0;
};
using IMsgUnitListPtr = std::shared_ptr<IMsgUnitList>;

// Key and QoS objects. Plain value holders: a setter stores without checks.
// Integers are 32-bit, date-time values count days since 1899-12-30.

class IAddressBase {
 public:
  virtual ~IAddressBase() = default;
  // Written as it stands into the callback element; zero and negative values pass through too.
  virtual int GetPingInterval() const = 0;
  virtual void SetPingInterval(int value) = 0;
  virtual int GetRetries() const = 0;
  virtual void SetRetries(int value) = 0;
  virtual std::string GetType() const = 0;
  virtual void SetType(std::string value) = 0;
  // Becomes the text of the callback element. A character XML cannot carry makes the conversion
  // raise.
  virtual std::string GetAddress() const = 0;
  virtual void SetAddress(std::string value) = 0;
};
using IAddressBasePtr = std::shared_ptr<IAddressBase>;

// Inherits virtually, so an implementation can combine this interface with an existing
// IAddressBase implementation and still hold a single base object.
class ICallbackAddress : public virtual IAddressBase {
 public:
  virtual std::string GetSessionId() const = 0;
  virtual void SetSessionId(std::string value) = 0;
};
using ICallbackAddressPtr = std::shared_ptr<ICallbackAddress>;

// Limits come in pairs, entries and bytes, each with a separate value for the cache. The connect
// text carries all of them for the subject queue, but only the two entry limits for the callback
// queue.
class IQueuePropertyBase {
 public:
  virtual ~IQueuePropertyBase() = default;
  virtual std::string GetType() const = 0;
  virtual void SetType(std::string value) = 0;
  virtual std::string GetVersion() const = 0;
  virtual void SetVersion(std::string value) = 0;
  virtual int GetMaxBytes() const = 0;
  virtual void SetMaxBytes(int value) = 0;
  virtual int GetMaxEntriesCache() const = 0;
  virtual void SetMaxEntriesCache(int value) = 0;
  virtual int GetMaxEntries() const = 0;
  virtual void SetMaxEntries(int value) = 0;
  virtual int GetMaxBytesCache() const = 0;
  virtual void SetMaxBytesCache(int value) = 0;
  virtual std::string GetOnOverflow() const = 0;
  virtual void SetOnOverflow(std::string value) = 0;
};
using IQueuePropertyBasePtr = std::shared_ptr<IQueuePropertyBase>;

// Adds the relating value. The connect text uses the same element name for both queues, so this
// attribute has to tell them apart.
class ICbQueueProperty : public virtual IQueuePropertyBase {
 public:
  virtual std::string GetRelating() const = 0;
  virtual void SetRelating(std::string value) = 0;
};
using ICbQueuePropertyPtr = std::shared_ptr<ICbQueueProperty>;

// The part common to get and subscribe requests, which lets one helper write the history for both.
class IReceiveQos {
 public:
  virtual ~IReceiveQos() = default;
  // A value of 1 together with newest first writes no history element.
  virtual int GetHistoryNumEntries() const = 0;
  virtual void SetHistoryNumEntries(int value) = 0;
  virtual bool GetHistoryNewestFirst() const = 0;
  virtual void SetHistoryNewestFirst(bool value) = 0;
  // Only false is written, as a content element; true leaves it out.
  virtual bool GetWantContent() const = 0;
  virtual void SetWantContent(bool value) = 0;
};
using IReceiveQosPtr = std::shared_ptr<IReceiveQos>;

// Adds no members. Being a type of its own, it keeps a get request from being mixed up with other
// receive settings in a signature.
class IGetQos : public virtual IReceiveQos {};
using IGetQosPtr = std::shared_ptr<IGetQos>;

// Supplies the connect text: credentials, session limits, persistence, two queues and callback
// addresses.
class IConnectQos {
 public:
  virtual ~IConnectQos() = default;
  virtual bool GetAllowPeerToPeer() const = 0;
  virtual void SetAllowPeerToPeer(bool value) = 0;
  virtual bool GetClearSessions() const = 0;
  virtual void SetClearSessions(bool value) = 0;
  virtual std::string GetSessionName() const = 0;
  virtual void SetSessionName(std::string value) = 0;
  // Travels escaped inside a CDATA section. If it cannot be converted, the error names only the
  // field, never the value.
  virtual std::string GetPassWord() const = 0;
  virtual void SetPassWord(std::string value) = 0;
  virtual std::string GetUserName() const = 0;
  virtual void SetUserName(std::string value) = 0;
  // One address only: the index is ignored.
  virtual ICallbackAddressPtr GetCallbackAddress(int index) const = 0;
  virtual void SetCallbackAddress(int index, ICallbackAddressPtr value) = 0;
  // Written unchecked, so the caller is responsible for a sensible number.
  virtual int GetSessionTimeOut() const = 0;
  virtual void SetSessionTimeOut(int value) = 0;
  virtual int GetMaxSessions() const = 0;
  virtual void SetMaxSessions(int value) = 0;
  // When true, an empty persistent element is written; when false, nothing.
  virtual bool GetPersistent() const = 0;
  virtual void SetPersistent(bool value) = 0;
  // Neither queue may be null by the time of conversion, or std::invalid_argument is raised. This
  // interface has no setter for them.
  virtual ICbQueuePropertyPtr GetCallbackQueue() const = 0;
  virtual ICbQueuePropertyPtr GetSubjectQueue() const = 0;
  // Replaces any address held before.
  virtual void AddCallbackAddress(ICallbackAddressPtr value) = 0;
  // Bounds the writer's loop: at 0 no address is asked for, and above that each one returned must
  // not be null.
  virtual int CallbackAddressCount() const = 0;
};
using IConnectQosPtr = std::shared_ptr<IConnectQos>;

// Created and filled by XmlToConnectReturnQos. An empty reply text still gives an object, with its
// initial values.
class IConnectReturnQos {
 public:
  virtual ~IConnectReturnQos() = default;
  // Set from the reply only when it has a reconnected element, and then true only for the exact
  // text "true".
  virtual bool GetReconnected() const = 0;
  virtual void SetReconnected(bool value) = 0;
  virtual std::string GetSessionId() const = 0;
  virtual void SetSessionId(std::string value) = 0;
};
using IConnectReturnQosPtr = std::shared_ptr<IConnectReturnQos>;

// Both flags appear in the disconnect text, whether true or false.
class IDisconnectQos {
 public:
  virtual ~IDisconnectQos() = default;
  virtual bool GetClearSessions() const = 0;
  virtual void SetClearSessions(bool value) = 0;
  virtual bool GetDeleteSubjectQueue() const = 0;
  virtual void SetDeleteSubjectQueue(bool value) = 0;
};
using IDisconnectQosPtr = std::shared_ptr<IDisconnectQos>;

// Selects by oid or by XPath. The subscribe, unsubscribe and erase keys offer the same three
// getters without a common base, and the writer handles all four through one template, so a
// renamed getter has to change in each.
class IGetKey {
 public:
  virtual ~IGetKey() = default;
  virtual std::string GetOid() const = 0;
  virtual void SetOid(std::string value) = 0;
  virtual std::string GetXPath() const = 0;
  virtual void SetXPath(std::string value) = 0;
  // Chooses which string is written; the other one is ignored even when it is set.
  virtual bool GetIsXPath() const = 0;
  virtual void SetIsXPath(bool value) = 0;
};
using IGetKeyPtr = std::shared_ptr<IGetKey>;

class ISubscribeReturnQos {
 public:
  virtual ~ISubscribeReturnQos() = default;
  virtual std::string GetState() const = 0;
  virtual std::string GetStateInfo() const = 0;
  // Taken from the id attribute of the subscribe element. It keeps its initial value when that
  // element is absent.
  virtual std::string GetSubscriptionId() const = 0;
  virtual void SetState(std::string value) = 0;
  virtual void SetStateInfo(std::string value) = 0;
  virtual void SetSubscriptionId(std::string value) = 0;
};
using ISubscribeReturnQosPtr = std::shared_ptr<ISubscribeReturnQos>;

// Filled by the same helper as the subscribe result, so SetSubscriptionId must keep its name and
// parameter in both.
class IUnSubscribeReturnQos {
 public:
  virtual ~IUnSubscribeReturnQos() = default;
  virtual std::string GetSubscriptionId() const = 0;
  virtual void SetSubscriptionId(std::string value) = 0;
};
using IUnSubscribeReturnQosPtr = std::shared_ptr<IUnSubscribeReturnQos>;

class IPublishReturnQos {
 public:
  virtual ~IPublishReturnQos() = default;
  virtual double GetRcvTimestamp() const = 0;
  virtual void SetRcvTimestamp(double value) = 0;
  // The receive time as the server sent it, nanoseconds since 1970 (0: none); the
  // day count above is coarser.
  virtual std::int64_t GetRcvNanos() const = 0;
  virtual void SetRcvNanos(std::int64_t value) = 0;
  virtual std::string GetState() const = 0;
  virtual void SetState(std::string value) = 0;
  virtual std::string GetStateInfo() const = 0;
  virtual void SetStateInfo(std::string value) = 0;
};
using IPublishReturnQosPtr = std::shared_ptr<IPublishReturnQos>;

class IUpdateQos {
 public:
  virtual ~IUpdateQos() = default;
  virtual int GetLifeTime() const = 0;
  virtual void SetLifeTime(int value) = 0;
  virtual bool GetForceDestroy() const = 0;
  virtual void SetForceDestroy(bool value) = 0;
  virtual std::uint8_t GetPriority() const = 0;
  virtual void SetPriority(std::uint8_t value) = 0;
  virtual double GetRcvTimestamp() const = 0;
  virtual void SetRcvTimestamp(double value) = 0;
  // As IPublishReturnQos's.
  virtual std::int64_t GetRcvNanos() const = 0;
  virtual void SetRcvNanos(std::int64_t value) = 0;
  // UTF-8.
  virtual std::string GetSender() const = 0;
  virtual void SetSender(std::string value) = 0;
  // The subscription the update is for (<subscribe id='...'/>); empty when not given.
  virtual std::string GetSubscriptionId() const = 0;
  virtual void SetSubscriptionId(std::string value) = 0;
  // What else a delivered message's QoS says: its state ("OK", "ERASED", ...; empty
  // when not given), persistence, how often it was delivered before, and the client
  // properties in the order given (base64 values decoded).
  virtual std::string GetState() const = 0;
  virtual void SetState(std::string value) = 0;
  virtual std::string GetStateInfo() const = 0;
  virtual void SetStateInfo(std::string value) = 0;
  virtual bool GetPersistent() const = 0;
  virtual void SetPersistent(bool value) = 0;
  virtual int GetRedeliver() const = 0;
  virtual void SetRedeliver(int value) = 0;
  virtual const std::vector<std::pair<std::string, std::string>>& GetClientProperties() const = 0;
  virtual void AddClientProperty(std::string name, std::string value) = 0;
};
using IUpdateQosPtr = std::shared_ptr<IUpdateQos>;

// Request objects that callers fill for publish, subscribe, unsubscribe and
// erase; the XML writer only reads them.

class IPublishKey {
 public:
  virtual ~IPublishKey() = default;
  virtual std::string GetContentMime() const = 0;
  virtual void SetContentMime(std::string value) = 0;
  virtual std::string GetOid() const = 0;
  virtual void SetOid(std::string value) = 0;
  // Left out of the key when empty, unlike the oid and contentMime.
  virtual std::string GetContentMimeExtended() const = 0;
  virtual void SetContentMimeExtended(std::string value) = 0;
  // Raw XML markup (UTF-8), copied unescaped into the key text.
  virtual std::string GetClientTags() const = 0;
  virtual void SetClientTags(std::string value) = 0;
};
using IPublishKeyPtr = std::shared_ptr<IPublishKey>;

// One receiver of a published message. The writer gives each its own destination element with an
// exact query type.
class IDestination {
 public:
  virtual ~IDestination() = default;
  // Only true is written; false leaves the attribute out.
  virtual bool GetForceQueuing() const = 0;
  virtual void SetForceQueuing(bool value) = 0;
  virtual std::string GetAddress() const = 0;
  virtual void SetAddress(std::string value) = 0;
};
using IDestinationPtr = std::shared_ptr<IDestination>;

class IPublishQos {
 public:
  virtual ~IPublishQos() = default;
  // Reaches the text only when a life time other than -1 is set, because it is an attribute of the
  // expiration element.
  virtual bool GetForceDestroy() const = 0;
  virtual void SetForceDestroy(bool value) = 0;
  // Only false is written; true leaves the element out. GetSubscribable is treated the same way.
  virtual bool GetForceUpdate() const = 0;
  virtual void SetForceUpdate(bool value) = 0;
  // -1 leaves the expiration out.
  virtual int GetLifeTime() const = 0;
  virtual void SetLifeTime(int value) = 0;
  // The value 5 is left out of the text. A full int here, while an update carries only eight bits.
  virtual int GetPriority() const = 0;
  virtual void SetPriority(int value) = 0;
  virtual bool GetPersistent() const = 0;
  virtual void SetPersistent(bool value) = 0;
  virtual bool GetSubscribable() const = 0;
  virtual void SetSubscribable(bool value) = 0;
  // The writer asks for indexes 0 to GetDestinationCount() - 1, and a null entry raises
  // std::invalid_argument.
  virtual IDestinationPtr GetDestination(int index) const = 0;
  virtual int AddDestination(IDestinationPtr value) = 0;
  virtual int GetClientPropertyCount() const = 0;
  // Name and value at the same index form one clientProperty element, so both must keep the same
  // order.
  virtual std::string GetClientPropertyName(int index) const = 0;
  virtual std::string GetClientPropertyValue(int index) const = 0;
  virtual int AddClientProperty(std::string name, std::string value) = 0;
  virtual int GetDestinationCount() const = 0;
};
using IPublishQosPtr = std::shared_ptr<IPublishQos>;

// Either an oid or an XPath expression; in the XPath form the written key also carries an empty
// oid attribute.
class ISubscribeKey {
 public:
  virtual ~ISubscribeKey() = default;
  virtual std::string GetXPath() const = 0;
  virtual void SetXPath(std::string value) = 0;
  virtual bool GetIsXPath() const = 0;
  virtual void SetIsXPath(bool value) = 0;
  virtual std::string GetOid() const = 0;
  virtual void SetOid(std::string value) = 0;
};
using ISubscribeKeyPtr = std::shared_ptr<ISubscribeKey>;

// Adds the subscription's own flags to the receive settings, again with a virtual base so that an
// implementation holds one IReceiveQos.
class ISubscribeQos : public virtual IReceiveQos {
 public:
  virtual bool GetMeta() const = 0;
  virtual void SetMeta(bool value) = 0;
  // Written as an element with the text "true", where connect and publish use an empty element.
  virtual bool GetPersistent() const = 0;
  virtual void SetPersistent(bool value) = 0;
  // Empty leaves the id out of the request; otherwise the text carries it in two places.
  virtual std::string GetSubscriptionId() const = 0;
  virtual void SetSubscriptionId(std::string value) = 0;
  // Like the meta, notify, local and initial update flags, this appears in the text only when
  // false.
  virtual bool GetMultiSubscribe() const = 0;
  virtual void SetMultiSubscribe(bool value) = 0;
  virtual bool GetNotify() const = 0;
  virtual void SetNotify(bool value) = 0;
  virtual bool GetLocal() const = 0;
  virtual void SetLocal(bool value) = 0;
  virtual bool GetInitialUpdate() const = 0;
  virtual void SetInitialUpdate(bool value) = 0;
};
using ISubscribeQosPtr = std::shared_ptr<ISubscribeQos>;

// Written like the subscribe key, except that the XPath form has no oid attribute.
class IUnSubscribeKey {
 public:
  virtual ~IUnSubscribeKey() = default;
  virtual std::string GetOid() const = 0;
  virtual void SetOid(std::string value) = 0;
  virtual std::string GetXPath() const = 0;
  virtual void SetXPath(std::string value) = 0;
  virtual bool GetIsXPath() const = 0;
  virtual void SetIsXPath(bool value) = 0;
};
using IUnSubscribeKeyPtr = std::shared_ptr<IUnSubscribeKey>;

// Its XPath form matches that of the unsubscribe key, without an oid attribute.
class IEraseKey {
 public:
  virtual ~IEraseKey() = default;
  virtual std::string GetOid() const = 0;
  virtual void SetOid(std::string value) = 0;
  virtual bool GetIsXPath() const = 0;
  virtual void SetIsXPath(bool value) = 0;
  virtual std::string GetXPath() const = 0;
  virtual void SetXPath(std::string value) = 0;
};
using IEraseKeyPtr = std::shared_ptr<IEraseKey>;

class IEraseQos {
 public:
  virtual ~IEraseQos() = default;
  // Written in each erase text, whether true or false.
  virtual bool GetForceDestroy() const = 0;
  virtual void SetForceDestroy(bool value) = 0;
  // The value 1 is left out; others, including 0, become a history element inside erase.
  virtual int GetHistoryNumEntries() const = 0;
  virtual void SetHistoryNumEntries(int value) = 0;
};
using IEraseQosPtr = std::shared_ptr<IEraseQos>;

}  // namespace ondrelxb
