#pragma once

#include <memory>
#include <string>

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
  virtual int IndexOf(const IMsgUnitPtr& item) const = 0;
  virtual int Add(IMsgUnitPtr item) = 0;
  virtual void Insert(int index, IMsgUnitPtr item) = 0;
  virtual IMsgUnitPtr Last() const = 0;
  virtual int Remove(const IMsgUnitPtr& item) = 0;
  virtual void Lock() const = 0;
  virtual void Unlock() const = 0;
};
using IMsgUnitListPtr = std::shared_ptr<IMsgUnitList>;

}  // namespace ondrelxb
