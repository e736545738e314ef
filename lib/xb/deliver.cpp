// Messages on their way to the handlers: the bounded queue, the subscriptions that
// claim them, and those that none claims.
#include <algorithm>
#include <utility>

#include "qos/xbQosTypes.h"
#include "xb/detail.h"

namespace xb::detail {

void Inbox::PushMessage(std::string key, std::string content, std::string qos, std::function<void()> confirm) {
  const std::size_t size = content.size() + key.size() + qos.size();
  Message message;
  message.received = std::chrono::system_clock::now();
  message.key_xml = std::move(key);
  message.content = std::move(content);
  message.qos_xml = std::move(qos);
  bool confirmNow, wake;
  {
    std::unique_lock lock(mutex);
    room.wait(lock, [&] {
      return stopped || closed.load() || (messages < 2 * maxMessages && bytes < 2 * maxBytes);
    });
    if (stopped || closed.load()) return;  // not taken, so not confirmed
    confirmNow = messages == 0 || (messages < maxMessages && bytes + size <= maxBytes);
    Item item{Item::Kind::message, std::move(message), State::connected, {}, {}};
    item.bytes = size;
    item.counted = true;
    item.unread = true;
    if (!confirmNow) item.confirm = std::move(confirm);
    ++messages;
    bytes += size;
    items.push_back(std::move(item));
    wake = sleeping;
  }
  // The confirmation first: the server's next update is on its way while the dispatcher wakes.
  if (confirmNow && confirm) confirm();
  if (wake) cv.notify_one();
  if (post) post();
}

bool Inbox::PopLocked(Item& item) {
  if (items.empty()) return false;
  item = std::move(items.front());
  items.pop_front();
  return true;
}

void Inbox::Release(Item& item) {
  if (!item.counted) return;
  std::lock_guard lock(mutex);
  ReleaseLocked(item);
}

void Inbox::ReleaseLocked(Item& item) {
  if (!std::exchange(item.counted, false)) return;
  --messages;
  bytes -= item.bytes;
  room.notify_one();
}

void Core::Deliver(Inbox::Item& item) {
  if (std::exchange(item.unread, false)) ReadFacts(item.message);
  const Message& message = item.message;
  std::shared_ptr<SubEntry> entry;
  {
    std::lock_guard lock(subMutex);
    const auto it = subs.find(message.subscription_id);
    const bool before = std::any_of(parked.begin(), parked.end(), [&](const Inbox::Item& p) {
      return p.message.subscription_id == message.subscription_id;
    });
    // A subscribe's first messages may come before its reply: they wait for it, in
    // order, and hold back no other handler meanwhile.
    if (before || (it == subs.end() && subscribing > 0 && !closing.load())) {
      parked.push_back(std::move(item));
      return;
    }
    if (it != subs.end()) entry = it->second;
  }
  inbox->Release(item);
  if (entry) {
    RunHandler(entry, message);
  } else {
    Unclaimed(message);
  }
  if (item.confirm) std::exchange(item.confirm, {})();
}

void Core::RunHandler(const std::shared_ptr<SubEntry>& entry, const Message& message) {
  {
    std::lock_guard lock(subMutex);
    // Unsubscribed meanwhile: its handler does not run again.
    if (entry->Id().empty()) return;
    runningSub = entry.get();
  }
  struct Done {
    Core& core;
    ~Done() {
      {
        std::lock_guard lock(core.subMutex);
        core.runningSub = nullptr;
      }
      core.subCv.notify_all();
    }
  } done{*this};
  try {
    (*entry->handler)(message);
  } catch (...) {
    Report(std::current_exception());
  }
}

void Core::FlushParked() {
  std::deque<Inbox::Item> ready;
  {
    std::lock_guard lock(subMutex);
    std::deque<Inbox::Item> still;
    for (Inbox::Item& p : parked) {
      const std::string& id = p.message.subscription_id;
      const bool waits = subscribing > 0 && !closing.load() && subs.find(id) == subs.end();
      // Later messages of an id that still waits keep their place behind it.
      const bool behind = std::any_of(still.begin(), still.end(),
                                      [&](const Inbox::Item& s) { return s.message.subscription_id == id; });
      (waits || behind ? still : ready).push_back(std::move(p));
    }
    parked = std::move(still);
  }
  for (Inbox::Item& p : ready) {
    {
      std::lock_guard lock(inbox->mutex);
      const bool late = inbox->PastDrainLocked(p);
      inbox->ReleaseLocked(p);
      if (late) continue;
    }
    std::shared_ptr<SubEntry> entry;
    {
      std::lock_guard lock(subMutex);
      if (const auto it = subs.find(p.message.subscription_id); it != subs.end()) entry = it->second;
    }
    if (!entry) {
      Unclaimed(p.message);
    } else {
      RunHandler(entry, p.message);
    }
    if (p.confirm) std::exchange(p.confirm, {})();
  }
}

void Core::EndSubscribing() {
  bool waiting;
  {
    std::lock_guard lock(subMutex);
    --subscribing;
    waiting = !parked.empty();
  }
  subCv.notify_all();
  // The messages that waited for this subscribe go on, to it or as unclaimed.
  if (waiting) {
    DispatchCall([weak = weak_from_this()] {
      if (const auto c = weak.lock()) c->FlushParked();
    });
  }
}

void Core::Unclaimed(const Message& message) {
  Client::MessageHandler handler;
  {
    std::lock_guard lock(handlerMutex);
    handler = onMessage;
  }
  if (handler) {
    try {
      handler(message);
    } catch (...) {
      Report(std::current_exception());
    }
    return;
  }
  const std::string by = message.subscription_id.empty() ? std::string(" without a subscription id")
                                                         : " for the subscription " + message.subscription_id;
  Report(std::make_exception_ptr(
      error(errc::unclaimed, "A message of the topic " + message.topic + by + " reached no handler")));
}

std::string Core::SubscribeOnce(const std::string& topic, const SubscribeOptions& o) {
  if (closing.load()) throw ClosedError();
  const ms timeout = Timeout(o.timeout.value_or(ms(0)));
  AwaitConnection(timeout);
  // The outcome, whoever comes first: the reply or the caller's time-out.
  struct Wait {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false, abandoned = false;
    std::exception_ptr failure;
    std::string id;
  };
  const auto wait = std::make_shared<Wait>();
  const std::weak_ptr<ox::TxbProtocolHandlerIndy> weakHandler = handler;
  const auto completion = [wait, weakHandler, inbox = inbox](const ox::TAsyncResult<ox::ISubscribeReturnQosPtr>& r) {
    std::string id;
    std::exception_ptr failure;
    if (r.Failed()) {
      failure = Translated(r.GetError(), *inbox);
    } else if (r.Get()) {
      id = r.Get()->GetSubscriptionId();
    }
    if (!failure && id.empty()) {
      failure = std::make_exception_ptr(error(errc::protocol_error, "The subscribe reply carries no subscription id"));
    }
    bool late;
    {
      std::lock_guard lock(wait->mutex);
      late = wait->abandoned;
      wait->done = true;
      wait->failure = failure;
      wait->id = id;
    }
    wait->cv.notify_all();
    // Nobody waits for it any more: the server must not keep sending for it.
    if (late && !id.empty()) {
      if (const auto h = weakHandler.lock()) {
        try {
          h->UnSubscribeAsync(std::make_shared<ox::TUnSubscribeKey>(id), [](const auto&) {});
        } catch (...) {
        }
      }
    }
  };
  {
    // The request itself waits longer than the caller, so that a late reply is still seen.
    const ms late = std::max<ms>(timeout, std::chrono::seconds(30));
    const ox::TxbProtocolHandlerIndy::TRequestTimeout scope(WaitMs(timeout + late));
    try {
      auto qos = std::make_shared<ox::TSubscribeQos>();
      qos->SetInitialUpdate(o.initial);
      qos->SetHistoryNumEntries(o.history > 0 ? o.history : -1);
      handler->SubscribeAsync(std::make_shared<ox::TSubscribeKey>(topic, o.xpath), qos, completion);
    } catch (...) {
      std::rethrow_exception(Translated(std::current_exception(), *inbox));
    }
  }
  std::unique_lock lock(wait->mutex);
  if (!wait->cv.wait_for(lock, timeout, [&] { return wait->done; })) {
    wait->abandoned = true;
    throw error(errc::timeout,
                "The subscribe request timed out after " + std::to_string(WaitMs(timeout)) + " msec");
  }
  if (wait->failure) std::rethrow_exception(wait->failure);
  return wait->id;
}

std::shared_ptr<SubEntry> Core::Subscribe(const std::string& topic, Client::MessageHandler handler,
                                          const SubscribeOptions& o) {
  auto entry = std::make_shared<SubEntry>();
  entry->topic = topic;
  entry->options = o;
  entry->handler = std::make_shared<Client::MessageHandler>(std::move(handler));
  {
    std::lock_guard lock(subMutex);
    ++subscribing;
  }
  struct Ended {
    Core& core;
    ~Ended() { core.EndSubscribing(); }
  } ended{*this};
  const std::string id = SubscribeOnce(topic, o);
  entry->SetId(id);
  std::lock_guard lock(subMutex);
  subs[id] = entry;
  return entry;
}

void Core::Unsubscribe(SubEntry& entry) {
  const std::string id = entry.Id();
  if (id.empty()) return;
  {
    std::lock_guard lock(subMutex);
    const auto it = std::find_if(toResubscribe.begin(), toResubscribe.end(),
                                 [&](const std::shared_ptr<SubEntry>& e) { return e.get() == &entry; });
    // The server lost it with its session: there is nothing to tell it.
    if (it != toResubscribe.end()) {
      toResubscribe.erase(it);
      entry.SetId({});
      return;
    }
  }
  Unsubscribe(id, true);
}

std::vector<std::string> Core::Unsubscribe(const std::string& id, bool quietly) {
  {
    std::unique_lock lock(subMutex);
    const auto it = subs.find(id);
    if (it != subs.end()) {
      const std::shared_ptr<SubEntry> entry = it->second;
      subs.erase(it);
      entry->SetId({});
      // From inside its own handler (or any other on the dispatcher) nothing is left to wait for.
      if (std::this_thread::get_id() != dispatcherId.load()) {
        subCv.wait(lock, [&] { return runningSub != entry.get(); });
      }
    }
  }
  // A closed or lost connection has ended the subscription on the server already.
  if (quietly && (closing.load() || inbox->lost.load())) return {};
  if (quietly && reconnecting.load()) {
    std::lock_guard lock(connMutex);
    if (reconnecting.load()) {
      // A kept session keeps it too: ended at the server once logged in again.
      if (options.resumable) toUnsubscribe.push_back(id);
      return {};
    }
  }
  return Request(ms(0), [&](ox::TxbProtocolHandlerIndy& h) {
    std::vector<std::string> ids;
    for (const auto& reply : h.UnSubscribe(std::make_shared<ox::TUnSubscribeKey>(id))) {
      if (reply) ids.push_back(reply->GetSubscriptionId());
    }
    return ids;
  });
}

}  // namespace xb::detail
