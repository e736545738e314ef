/*
 * Implements the locked message list, the constructors that fill in address and QoS defaults, and
 * the indexed lists of a publish QoS. TMsgUnitList does its work under one recursive mutex, so a
 * caller that already holds Lock can still call its methods. TPublishQos has no lock and checks
 * its indices through the At helper instead. In both, an index out of range raises ListIndexError
 * before the vector is touched.
 */
#include "qos/xbQosTypes.h"

#include <algorithm>

#include "platform/Errors.h"
#include "platform/Guid.h"

namespace ondrelxb {

void TMsgUnitList::CheckIndex(int index) const {
  if (index < 0 || static_cast<size_t>(index) >= items_.size()) throw ListIndexError(index);
}

IMsgUnitPtr TMsgUnitList::Get(int index) const {
  Guard g(mutex_);
  CheckIndex(index);
  return items_[static_cast<size_t>(index)];
}

int TMsgUnitList::GetCapacity() const {
  Guard g(mutex_);
  return static_cast<int>(items_.capacity());
}

int TMsgUnitList::GetCount() const {
  Guard g(mutex_);
  return static_cast<int>(items_.size());
}

void TMsgUnitList::Put(int index, IMsgUnitPtr item) {
  Guard g(mutex_);
  CheckIndex(index);
  items_[static_cast<size_t>(index)] = std::move(item);
}

void TMsgUnitList::SetCapacity(int capacity) {
  Guard g(mutex_);
  // A capacity below the current count is refused, which also covers negative values because the
  // count is at least zero.
  if (capacity < static_cast<int>(items_.size())) throw ListIndexError(capacity);
  if (static_cast<size_t>(capacity) > items_.capacity()) {
    items_.reserve(static_cast<size_t>(capacity));
  } else {
    // reserve never shrinks a vector, so a smaller buffer is built and swapped in. With 3 items
    // and capacity 8, SetCapacity(4) copies the 3 into a buffer reserved for 4.
    std::vector<IMsgUnitPtr> shrunk;
    shrunk.reserve(static_cast<size_t>(capacity));
    shrunk.assign(items_.begin(), items_.end());
    items_.swap(shrunk);
  }
}

void TMsgUnitList::SetCount(int count) {
  Guard g(mutex_);
  if (count < 0) throw ListIndexError(count);
  // Growing appends default-constructed pointers; shrinking drops entries from the end.
  items_.resize(static_cast<size_t>(count));
}

void TMsgUnitList::Clear() {
  Guard g(mutex_);
  items_.clear();
}

void TMsgUnitList::Delete(int index) {
  Guard g(mutex_);
  CheckIndex(index);
  items_.erase(items_.begin() + index);
}

void TMsgUnitList::Exchange(int index1, int index2) {
  Guard g(mutex_);
  CheckIndex(index1);
  CheckIndex(index2);
  std::swap(items_[static_cast<size_t>(index1)], items_[static_cast<size_t>(index2)]);
}

IMsgUnitPtr TMsgUnitList::First() const { return Get(0); }

int TMsgUnitList::IndexOf(const IMsgUnitPtr& item) const {
  Guard g(mutex_);
  auto it = std::find(items_.begin(), items_.end(), item);
  return it == items_.end() ? -1 : static_cast<int>(it - items_.begin());
}

int TMsgUnitList::Add(IMsgUnitPtr item) {
  Guard g(mutex_);
  items_.push_back(std::move(item));
  return static_cast<int>(items_.size()) - 1;
}

void TMsgUnitList::Insert(int index, IMsgUnitPtr item) {
  Guard g(mutex_);
  // An index equal to the count is allowed and appends: with 3 items, 3 is accepted and 4 throws.
  if (index < 0 || static_cast<size_t>(index) > items_.size()) throw ListIndexError(index);
  items_.insert(items_.begin() + index, std::move(item));
}

IMsgUnitPtr TMsgUnitList::Last() const {
  Guard g(mutex_);
  // The outer lock keeps the count and the read consistent. An empty list gives index -1, so Get
  // throws.
  return Get(static_cast<int>(items_.size()) - 1);
}

int TMsgUnitList::Remove(const IMsgUnitPtr& item) {
  Guard g(mutex_);
  auto it = std::find(items_.begin(), items_.end(), item);
  if (it == items_.end()) return -1;
  int index = static_cast<int>(it - items_.begin());
  // Only the first match goes, and later items move down one index.
  items_.erase(it);
  return index;
}

// Lets a caller keep several calls together, such as IndexOf then Delete; each Lock needs an
// Unlock on the same thread.
void TMsgUnitList::Lock() const { mutex_.lock(); }

void TMsgUnitList::Unlock() const { mutex_.unlock(); }

TCallbackAddress::TCallbackAddress() {
  // 18 prefix characters plus 38 for the braced GUID, reserved once to avoid regrowth.
  sessionId_.reserve(kCallbackSessionIdPrefix.size() + 38);
  sessionId_.append(kCallbackSessionIdPrefix);
  sessionId_.append(NewGuidString());
}

TCbQueueProperty::TCbQueueProperty() {
  // The base class fields are private, hence the setters. The byte limits are 10 MiB in total and
  // 2 MiB for the cache.
  SetMaxBytes(10485760);
  SetMaxBytesCache(2097152);
  SetMaxEntries(1000);
  SetMaxEntriesCache(1000);
  SetOnOverflow("deadMessage");
  SetType("CACHE");
  SetVersion("1.0");
}

TGetQos::TGetQos() {
  SetHistoryNumEntries(1);
  SetHistoryNewestFirst(true);
  SetWantContent(true);
}

TSubscribeQos::TSubscribeQos() {
  SetHistoryNumEntries(1);
  SetHistoryNewestFirst(true);
  SetWantContent(true);
}

TConnectQos::TConnectQos(std::string userName, std::string passWord)
    : passWord_(std::move(passWord)),
      userName_(std::move(userName)),
      subjectQueue_(std::make_shared<TCbQueueProperty>()),
      callbackQueue_(std::make_shared<TCbQueueProperty>()) {
  subjectQueue_->SetRelating("subject");
  callbackQueue_->SetRelating("callback");
}

namespace {
template <class Vec>
const typename Vec::value_type& At(const Vec& items, int index) {
  if (index < 0 || static_cast<size_t>(index) >= items.size()) throw ListIndexError(index);
  return items[static_cast<size_t>(index)];
}
}  // namespace

IDestinationPtr TPublishQos::GetDestination(int index) const { return At(destinations_, index); }

int TPublishQos::AddDestination(IDestinationPtr value) {
  destinations_.push_back(std::move(value));
  return static_cast<int>(destinations_.size()) - 1;
}

std::string TPublishQos::GetClientPropertyName(int index) const {
  return At(clientProperties_, index).first;
}

std::string TPublishQos::GetClientPropertyValue(int index) const {
  return At(clientProperties_, index).second;
}

int TPublishQos::AddClientProperty(std::string name, std::string value) {
  clientProperties_.emplace_back(std::move(name), std::move(value));
  return static_cast<int>(clientProperties_.size()) - 1;
}

}  // namespace ondrelxb
