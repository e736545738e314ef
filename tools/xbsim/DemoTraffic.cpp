#include "DemoTraffic.h"

#include <chrono>
#include <cstdio>

#include "Replies.h"

namespace ondrelxb::xbsim {

namespace {

// The demo's sessions in SeedDemo's order. joe's two sessions, orders.new, chat.lobby and
// config.plant7 stay as seeded: what a newcomer reads about them holds.
enum : std::size_t { kJack = 2, kMonitor = 3, kOrdersService = 4, kSeeded = 5 };

}  // namespace

void DemoTraffic::Run(Model& model, Clock::time_point now, std::vector<Update>& updates) {
  if (secrets_.size() < kSeeded) return;
  if (due_ == Clock::time_point{}) due_ = now + std::chrono::milliseconds(kTickMs);
  // A late loop catches up a little, not with a flood.
  for (int i = 0; i < 4 && now >= due_; ++i) {
    Tick(model, updates);
    due_ += std::chrono::milliseconds(kTickMs);
  }
  if (now >= due_) due_ = now + std::chrono::milliseconds(kTickMs);
}

void DemoTraffic::Tick(Model& model, std::vector<Update>& updates) {
  ++tick_;
  // The hall's sensor reports one to three times a tick; monitor follows it by subscription.
  for (std::uint64_t i = 0; i <= tick_ % 3; ++i) {
    char value[16];
    std::snprintf(value, sizeof value, "%.1f", 20.0 + static_cast<double>((tick_ * 7 + i * 3) % 30) / 10.0);
    Publish(model, kJack, "sensors/hall-3/temperature", value, "text/plain", updates);
  }
  // Orders ship in bursts.
  for (int i = 0; i < (tick_ % 8 < 5 ? 1 : 3); ++i) {
    const std::uint64_t order = nextOrder_++;
    Publish(model, kOrdersService, "orders.shipped", std::to_string(order - 1) + "," + std::to_string(order),
            "text/plain", updates);
  }
  // monitor polls the server beside its subscription.
  if (Session* monitor = model.FindSession(secrets_[kMonitor])) monitor->counters.get += 1 + tick_ % 4;
}

void DemoTraffic::Publish(Model& model, std::size_t who, const std::string& oid, std::string content,
                          const char* mime, std::vector<Update>& updates) {
  Session* publisher = model.FindSession(secrets_[who]);
  if (publisher == nullptr) return;  // killed meanwhile
  ++publisher->counters.publish;
  std::vector<Model::Delivery> deliveries;
  const Topic& topic = model.Publish(*publisher, KeyXml(oid, mime), std::move(content), oid, PublishFacts{mime, {}, {}, false},
                                     deliveries, {});
  const Message& m = topic.Newest();
  for (const auto& d : deliveries) updates.push_back({d.sessionSecret, {UpdateQos(m, d.subscriptionId), m.key, m.content}});
}

}  // namespace ondrelxb::xbsim
