#include "explorer/Deliveries.h"

#include <algorithm>
#include <string_view>

namespace ondrelxb::explorer {

bool RecentDeliveries::Seen(const xb::Message& m) {
  const std::hash<std::string_view> hash;
  const Mark mark{m.received, hash(m.sender), hash(m.content)};
  Ring& ring = topics_.try_emplace(m.topic).first->second;
  const auto end = ring.marks.begin() + static_cast<std::ptrdiff_t>(ring.size);
  if (std::find(ring.marks.begin(), end, mark) != end) return true;
  ring.marks[ring.next] = mark;
  ring.next = (ring.next + 1) % kWindow;
  ring.size = std::min(ring.size + 1, kWindow);
  return false;
}

}  // namespace ondrelxb::explorer
