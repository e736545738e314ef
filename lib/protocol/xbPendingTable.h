#pragma once

// The handler's pending requests: pairs of request id and listener in the order they
// were added; a look-up by id takes the first pair with it, so equal ids are served
// oldest first. Not locked itself: the handler guards it with its lost state.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ondrelxb {

class TResponseListener;
using TResponseListenerPtr = std::shared_ptr<TResponseListener>;

class TPendingTable {
 public:
  using TPair = std::pair<std::string, TResponseListenerPtr>;

  std::size_t Size() const noexcept { return count_; }
  bool Empty() const noexcept { return count_ == 0; }

  // Appends the pair; true when the table already held that id.
  bool Append(const std::string& requestId, const TResponseListenerPtr& listener) {
    // Ids come from a rising count: one beyond every decimal id added so far is new.
    // Only other ids search the table.
    const std::uint64_t number = DecimalId(requestId);
    const bool duplicate = !(number != kNotDecimal && number > topDecimal_) && Position(requestId) != kNone;
    if (number > topDecimal_) topDecimal_ = number;
    if (count_ == slots_.size()) Grow();
    Slot& slot = slots_[(head_ + count_) % slots_.size()];
    slot.id = requestId;
    slot.listener = listener;
    ++count_;
    return duplicate;
  }

  // The listener of the first pair with that id, or nullptr.
  TResponseListenerPtr Find(std::string_view requestId) const {
    const std::size_t at = Position(requestId);
    return at == kNone ? nullptr : At(at).listener;
  }

  // Takes out the first pair with that id; nullptr when there is none.
  TResponseListenerPtr Take(std::string_view requestId) {
    const std::size_t at = Position(requestId);
    if (at == kNone) return nullptr;
    TResponseListenerPtr listener = std::move(At(at).listener);
    RemoveAt(at);
    return listener;
  }

  // Takes out exactly this listener's pair; false when it is not there.
  bool Drop(std::string_view requestId, const TResponseListener* listener) {
    for (std::size_t i = 0; i < count_; ++i) {
      const Slot& slot = At(i);
      if (slot.listener.get() == listener && slot.id == requestId) {
        RemoveAt(i);
        return true;
      }
    }
    return false;
  }

  // Takes out the oldest pair; false when the table is empty.
  bool TakeFront(TPair& out) {
    if (count_ == 0) return false;
    Slot& slot = At(0);
    out.first = std::move(slot.id);
    out.second = std::move(slot.listener);
    RemoveAt(0);
    return true;
  }

  // Takes out, in order, every pair whose listener satisfies keep == false.
  template <class Keep>
  void TakeUnless(const Keep& keep, std::vector<TPair>& out) {
    for (std::size_t i = 0; i < count_;) {
      Slot& slot = At(i);
      if (keep(*slot.listener)) {
        ++i;
        continue;
      }
      out.emplace_back(std::move(slot.id), std::move(slot.listener));
      RemoveAt(i);
    }
  }

 private:
  struct Slot {
    std::string id;
    TResponseListenerPtr listener;
  };
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  static constexpr std::uint64_t kNotDecimal = 0;

  // The value of an id of 1 to 19 digits, else kNotDecimal: equal ids have equal
  // values, so one of a value beyond all others differs from them all.
  static std::uint64_t DecimalId(std::string_view id) noexcept {
    if (id.empty() || id.size() > 19) return kNotDecimal;
    std::uint64_t value = 0;
    for (const char c : id) {
      if (c < '0' || c > '9') return kNotDecimal;
      value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
  }

  Slot& At(std::size_t i) { return slots_[(head_ + i) % slots_.size()]; }
  const Slot& At(std::size_t i) const { return slots_[(head_ + i) % slots_.size()]; }

  std::size_t Position(std::string_view requestId) const {
    for (std::size_t i = 0; i < count_; ++i) {
      if (At(i).id == requestId) return i;
    }
    return kNone;
  }

  // Replies mostly come in order: the front goes without moving the rest.
  void RemoveAt(std::size_t at) {
    if (at == 0) {
      Clear(At(0));
      head_ = (head_ + 1) % slots_.size();
    } else {
      for (std::size_t i = at; i + 1 < count_; ++i) std::swap(At(i), At(i + 1));
      Clear(At(count_ - 1));
    }
    --count_;
    if (count_ == 0) head_ = 0;
  }

  static void Clear(Slot& slot) {
    slot.id.clear();  // keeps its room for the next id
    slot.listener.reset();
  }

  void Grow() {
    std::vector<Slot> bigger(slots_.empty() ? 16 : slots_.size() * 2);
    for (std::size_t i = 0; i < count_; ++i) bigger[i] = std::move(At(i));
    slots_.swap(bigger);
    head_ = 0;
  }

  std::vector<Slot> slots_;  // a ring: count_ pairs from head_ on
  std::size_t head_ = 0;
  std::size_t count_ = 0;
  std::uint64_t topDecimal_ = 0;  // the largest decimal id ever appended
};

}  // namespace ondrelxb
