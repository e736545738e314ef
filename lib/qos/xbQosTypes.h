#pragma once

#include <mutex>
#include <string>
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

 private:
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

  mutable std::recursive_mutex mutex_;
  std::vector<IMsgUnitPtr> items_;
};

}  // namespace ondrelxb
