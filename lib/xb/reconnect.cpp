// A lost connection: final, or the reconnect that logs in again, subscribes again what
// the server lost and sends what waited offline.
#include <algorithm>
#include <utility>

#include "xb/detail.h"

namespace xb::detail {

void Core::ConnectionLost() {
  if (closing.load()) return;
  const std::error_code why = make_error_code(errc::connection_lost);
  std::lock_guard lock(connMutex);
  if (closing.load()) return;
  // A reconnect under way sees the handler disconnected, which it was before this
  // call, and dials again.
  if (reconnecting.load()) return;
  if (!options.reconnect.enabled || options.stop.stop_requested()) {
    if (inbox->lost.exchange(true)) return;
    inbox->Push({Inbox::Item::Kind::state, {}, State::lost, why, {}});
    connCv.notify_all();
    return;
  }
  reconnecting.store(true);
  inbox->Push({Inbox::Item::Kind::state, {}, State::reconnecting, why, {}});
  // The last reconnect has ended: setting reconnecting false was its last step.
  if (reconnector.joinable()) reconnector.join();
  reconnector = std::thread([self = shared_from_this()] { self->ReconnectLoop(); });
}

void Core::ReconnectLoop() {
  reconnectorId.store(std::this_thread::get_id());
  const ReconnectOptions& r = options.reconnect;
  ms delay = std::max(r.first_delay, ms(0));
  const auto grow = [&] {
    const double next = static_cast<double>(delay.count()) * std::max(1.0, r.backoff);
    delay = std::min<ms>(r.max_delay, ms(static_cast<ms::rep>(std::min(next, 86400000.0))));
  };
  for (;;) {
    {
      std::unique_lock lock(connMutex);
      connCv.wait_for(lock, delay, [&] { return closing.load() || options.stop.stop_requested(); });
      if (closing.load() || options.stop.stop_requested()) break;
    }
    bool kept = false;
    try {
      kept = Dial("Reconnect");
    } catch (const error& e) {
      // A refused login stays refused: trying again would only repeat it.
      if (e.code() == errc::login_refused) {
        ReportLater(std::current_exception());
        break;
      }
      grow();
      continue;
    }
    if (!kept) {
      {
        std::lock_guard lock(subMutex);
        for (auto& [id, entry] : subs) toResubscribe.push_back(entry);
        subs.clear();
      }
      std::lock_guard lock(connMutex);
      toUnsubscribe.clear();  // the server lost them with the session
    }
    Resubscribe();
    for (;;) {
      SendUnsubscribes();
      SendOffline();
      std::unique_lock lock(connMutex);
      if (!offline.empty() || !toUnsubscribe.empty()) continue;  // made meanwhile: they go first
      if (closing.load()) break;
      // Lost again meanwhile: the handler says so, as it did before telling ConnectionLost.
      if (!handler->GetConnected()) break;
      reconnecting.store(false);
      inbox->Push({Inbox::Item::Kind::state, {}, State::connected, {}, {}});
      lock.unlock();
      connCv.notify_all();
      reconnectorId.store({});
      return;
    }
    if (closing.load()) break;
    delay = std::max(r.first_delay, ms(0));
  }
  // Given up, or closing: what waited offline fails, and the connection is lost for good.
  std::deque<Offline> failed;
  {
    std::lock_guard lock(connMutex);
    failed.swap(offline);
    if (!closing.load() && !inbox->lost.exchange(true)) {
      inbox->Push({Inbox::Item::Kind::state, {}, State::lost, make_error_code(errc::connection_lost), {}});
    }
    reconnecting.store(false);
  }
  connCv.notify_all();
  for (Offline& o : failed) {
    o.finish(std::make_exception_ptr(closing.load() ? ClosedError()
                                                    : error(errc::connection_lost, "The reconnect was given up")),
             {});
  }
  reconnectorId.store({});
}

void Core::Resubscribe() {
  {
    std::lock_guard lock(subMutex);
    if (toResubscribe.empty()) return;
    ++subscribing;
  }
  struct Ended {
    Core& core;
    ~Ended() { core.EndSubscribing(); }
  } ended{*this};
  for (;;) {
    std::shared_ptr<SubEntry> entry;
    {
      std::lock_guard lock(subMutex);
      if (toResubscribe.empty()) return;
      entry = toResubscribe.front();
    }
    std::string id;
    try {
      id = SubscribeOnce(entry->topic, entry->options);
    } catch (const error& e) {
      // Lost again: the next login tries once more.
      if (e.code() == errc::connection_lost || e.code() == errc::not_connected) return;
      ReportLater(std::current_exception());
    }
    std::lock_guard lock(subMutex);
    const auto it = std::find(toResubscribe.begin(), toResubscribe.end(), entry);
    if (it == toResubscribe.end()) {
      // Unsubscribed meanwhile: the new subscription is not wanted.
      if (!id.empty()) {
        try {
          handler->UnSubscribeAsync(std::make_shared<ox::TUnSubscribeKey>(id), [](const auto&) {});
        } catch (...) {
        }
      }
      continue;
    }
    toResubscribe.erase(it);
    entry->SetId(id);
    if (!id.empty()) subs[id] = entry;
  }
}

void Core::SendOffline() {
  for (;;) {
    Offline next;
    {
      std::lock_guard lock(connMutex);
      if (offline.empty() || closing.load()) return;
      next = std::move(offline.front());
      offline.pop_front();
    }
    try {
      SendPublish(next.topic, next.content, next.options, next.finish);
    } catch (...) {
      next.finish(Translated(std::current_exception(), *inbox), {});
    }
  }
}

void Core::SendUnsubscribes() {
  std::vector<std::string> ids;
  {
    std::lock_guard lock(connMutex);
    ids.swap(toUnsubscribe);
  }
  for (const std::string& id : ids) {
    try {
      handler->UnSubscribeAsync(std::make_shared<ox::TUnSubscribeKey>(id), [](const auto&) {});
    } catch (...) {
    }
  }
}

bool Core::QueueOffline(std::string_view topic, std::string_view content, const PublishOptions& o,
                        std::function<void(std::exception_ptr, PublishReceipt)> finish) {
  if (options.offline_queue == 0 || !reconnecting.load()) return false;
  if (reconnectorId.load() == std::this_thread::get_id()) return false;
  std::lock_guard lock(connMutex);
  if (!reconnecting.load() || offline.size() >= options.offline_queue) return false;
  offline.push_back({std::string(topic), std::string(content), o, std::move(finish)});
  return true;
}

void Core::AwaitConnection(ms wait) {
  if (!reconnecting.load() || reconnectorId.load() == std::this_thread::get_id()) return;
  std::unique_lock lock(connMutex);
  connCv.wait_for(lock, wait, [&] { return !reconnecting.load() || closing.load(); });
  if (closing.load()) throw ClosedError();
  if (reconnecting.load()) {
    throw error(errc::connection_lost, "The connection is lost and was not regained within " +
                                           std::to_string(WaitMs(wait)) + " msec: " +
                                           handler->GetConnectionLostReason());
  }
}

void Core::EndReconnect() {
  std::thread running;
  {
    std::lock_guard lock(connMutex);
    running.swap(reconnector);
  }
  connCv.notify_all();
  if (!running.joinable()) return;
  // A dial under way ends at once.
  if (reconnecting.load()) {
    try {
      handler->Interrupt();
    } catch (...) {
    }
  }
  if (running.get_id() == std::this_thread::get_id()) {
    running.detach();
  } else {
    running.join();
  }
}

}  // namespace xb::detail
