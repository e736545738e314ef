#include "explorer/TopicTree.h"

#include <algorithm>
#include <cctype>

namespace ondrelxb::explorer {
namespace {

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool ContainsLower(std::string_view haystack, std::string_view lowerNeedle) {
  if (lowerNeedle.size() > haystack.size()) return false;
  const auto it = std::search(haystack.begin(), haystack.end(), lowerNeedle.begin(), lowerNeedle.end(),
                              [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
  return it != haystack.end();
}

}  // namespace

std::vector<std::string_view> SplitOid(std::string_view oid) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= oid.size(); ++i) {
    if (i == oid.size() || oid[i] == '.' || oid[i] == '/') {
      parts.push_back(oid.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

namespace {

// A child's key: its segment after the separator before it, so that "a.b" and "a/b"
// stay two topics though both show as "b" under "a".
template <typename Visit>
void ForEachKey(std::string_view oid, Visit visit) {
  char separator = '\0';
  std::string key;
  for (std::string_view part : SplitOid(oid)) {
    key.assign(1, separator).append(part);
    visit(key, part);
    const std::size_t end = static_cast<std::size_t>(part.data() - oid.data()) + part.size();
    if (end < oid.size()) separator = oid[end];
  }
}

}  // namespace

int RowOf(const TopicNode& node) {
  const TopicNode* parent = node.parent;
  if (parent != nullptr && parent->rowsStale) {
    for (std::size_t i = 0; i < parent->shown.size(); ++i) parent->shown[i]->row = static_cast<int>(i);
    parent->rowsStale = false;
  }
  return node.row;
}

std::size_t MessageBytes(const xb::Message& m) {
  std::size_t bytes = sizeof(Entry) + m.topic.size() + m.content.size() + m.sender.size() + m.subscription_id.size() +
                      m.key_xml.size() + m.qos_xml.size() + m.state.size() + m.content_type.size();
  for (const auto& [name, value] : m.properties) bytes += name.size() + value.size() + 64;
  return bytes;
}

TopicTree::TopicTree() : root_(std::make_unique<TopicNode>()), lastTick_(Clock::now()) {}

void TopicTree::Clear() {
  root_ = std::make_unique<TopicNode>();
  topics_ = 0;
  used_ = 0;
  kept_ = 0;
  order_.clear();
}

TopicNode& TopicTree::NodeFor(std::string_view oid) {
  TopicNode* node = root_.get();
  ForEachKey(oid, [&](const std::string& key, std::string_view part) {
    auto it = node->children.find(key);
    if (it == node->children.end()) {
      auto child = std::make_unique<TopicNode>();
      child->name = std::string(part);
      child->parent = node;
      child->inView = false;
      it = node->children.emplace(key, std::move(child)).first;
      Show(*it->second);
    }
    node = it->second.get();
  });
  if (!node->topic) {
    node->topic = true;
    node->oid = std::string(oid);
    ++topics_;
  }
  return *node;
}

TopicNode& TopicTree::Ensure(std::string_view oid) { return NodeFor(oid); }

const TopicNode* TopicTree::Find(std::string_view oid) const {
  const TopicNode* node = root_.get();
  ForEachKey(oid, [&](const std::string& key, std::string_view) {
    if (node == nullptr) return;
    const auto it = node->children.find(key);
    node = it == node->children.end() ? nullptr : it->second.get();
  });
  return node != nullptr && node->topic ? node : nullptr;
}

TopicNode& TopicTree::Add(xb::Message message, Clock::time_point now) {
  TopicNode& node = NodeFor(message.topic);
  node.erased = message.erased();
  for (TopicNode* n = &node; n != nullptr; n = n->parent) {
    ++n->count;
    n->last = std::max(n->last, message.received);
    n->lit = now;
  }
  Entry entry;
  entry.bytes = MessageBytes(message);
  entry.seq = ++seq_;
  entry.message = std::move(message);
  used_ += entry.bytes;
  node.history.push_back(std::move(entry));
  order_.push_back({&node, seq_});
  ++kept_;
  Trim(node);
  EnforceCap();
  return node;
}

void TopicTree::Trim(TopicNode& node) {
  while (node.history.size() > perTopic_) {
    used_ -= node.history.front().bytes;
    node.history.pop_front();
    --kept_;
  }
  Compact();
}

void TopicTree::EnforceCap() {
  while (used_ + reserved_ > cap_ && !order_.empty()) {
    const Record r = order_.front();
    order_.pop_front();
    auto& history = r.node->history;
    if (history.empty() || history.front().seq != r.seq) continue;  // gone already
    used_ -= history.front().bytes;
    history.pop_front();
    --kept_;
    ++evicted_;
  }
}

// Drops the records of messages a topic's own limit removed, once they outnumber the
// live ones, so a quiet topic's old message at the front cannot make them pile up.
void TopicTree::Compact() {
  while (!order_.empty()) {
    const Record& r = order_.front();
    if (!r.node->history.empty() && r.node->history.front().seq <= r.seq) break;
    order_.pop_front();
  }
  if (order_.size() <= 2 * kept_ + 1024) return;
  std::erase_if(order_, [](const Record& r) { return r.node->history.empty() || r.seq < r.node->history.front().seq; });
}

void TopicTree::SetHistoryLimit(std::size_t perTopic) {
  perTopic_ = std::max<std::size_t>(perTopic, 1);
  std::vector<TopicNode*> stack{root_.get()};
  while (!stack.empty()) {
    TopicNode* n = stack.back();
    stack.pop_back();
    while (n->history.size() > perTopic_) {
      used_ -= n->history.front().bytes;
      n->history.pop_front();
      --kept_;
    }
    for (auto& [name, c] : n->children) stack.push_back(c.get());
  }
  Compact();
}

void TopicTree::SetMemoryCap(std::size_t bytes) {
  cap_ = bytes;
  EnforceCap();
}

void TopicTree::SetReserved(std::size_t bytes) {
  reserved_ = bytes;
  EnforceCap();
}

void TopicTree::Tick(Clock::time_point now) {
  const double seconds = std::chrono::duration<double>(now - lastTick_).count();
  lastTick_ = now;
  if (seconds <= 0) return;
  std::vector<TopicNode*> stack{root_.get()};
  while (!stack.empty()) {
    TopicNode* n = stack.back();
    stack.pop_back();
    n->rate = static_cast<double>(n->count - n->countAtTick) / seconds;
    n->countAtTick = n->count;
    for (auto& [name, c] : n->children) stack.push_back(c.get());
  }
}

bool TopicTree::Before(const TopicNode* a, const TopicNode* b) const {
  switch (sort_) {
    case SortBy::rate:
      if (a->rate != b->rate) return a->rate > b->rate;
      break;
    case SortBy::last:
      if (a->last != b->last) return a->last > b->last;
      break;
    case SortBy::name:
      break;
  }
  return a->name < b->name;
}

bool TopicTree::Matches(const TopicNode& node) const {
  if (search_.empty()) return true;
  return ContainsLower(node.topic ? std::string_view(node.oid) : std::string_view(node.name), search_);
}

void TopicTree::Show(TopicNode& node) {
  if (node.inView || node.parent == nullptr) return;
  bool wanted = search_.empty();
  for (const TopicNode* n = &node; !wanted && n->parent != nullptr; n = n->parent) wanted = Matches(*n);
  if (wanted) Insert(node);
}

void TopicTree::Insert(TopicNode& node) {
  if (node.inView || node.parent == nullptr) return;
  TopicNode& parent = *node.parent;
  Insert(parent);  // a match keeps its branch
  auto& shown = parent.shown;
  const auto at = sort_ == SortBy::name
                      ? std::lower_bound(shown.begin(), shown.end(), &node,
                                         [this](const TopicNode* a, const TopicNode* b) { return Before(a, b); })
                      : shown.end();
  const int row = static_cast<int>(at - shown.begin());
  if (observer_.beforeInsert) observer_.beforeInsert(&parent, row);
  shown.insert(at, &node);
  node.inView = true;
  node.row = row;
  parent.rowsStale = true;
  if (observer_.afterInsert) observer_.afterInsert();
}

void TopicTree::SortShown(TopicNode& node) {
  std::sort(node.shown.begin(), node.shown.end(), [this](const TopicNode* a, const TopicNode* b) { return Before(a, b); });
  for (std::size_t i = 0; i < node.shown.size(); ++i) node.shown[i]->row = static_cast<int>(i);
  node.rowsStale = false;
}

bool TopicTree::Rebuild(TopicNode& node, bool forced) {
  const bool self = forced || (node.parent != nullptr && Matches(node));
  node.shown.clear();
  bool any = false;
  for (auto& [name, child] : node.children) {
    child->inView = Rebuild(*child, self);
    if (child->inView) {
      node.shown.push_back(child.get());
      any = true;
    } else {
      child->row = -1;
    }
  }
  SortShown(node);
  return self || any;
}

void TopicTree::SetSort(SortBy by) {
  sort_ = by;
  Resort();
}

void TopicTree::Resort() {
  std::vector<TopicNode*> stack{root_.get()};
  while (!stack.empty()) {
    TopicNode* n = stack.back();
    stack.pop_back();
    SortShown(*n);
    for (TopicNode* c : n->shown) stack.push_back(c);
  }
}

void TopicTree::SetSearch(std::string text) {
  search_ = Lower(text);
  Rebuild(*root_, search_.empty());
}

}  // namespace ondrelxb::explorer
