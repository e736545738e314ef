#include "explorer/ExplorerSession.h"

#include "admin/AdminView.h"
#include "explorer/Deliveries.h"

namespace ondrelxb::explorer {

// What the client's handlers and the window share.
struct ExplorerSession::Shared {
  mutable std::mutex mutex;
  std::vector<xb::Message> inbox;
  std::vector<std::string> known;
  Phase phase = Phase::idle;
  std::string error;
  std::uint64_t received = 0;
  bool includeAdmin = false;
  bool dedupe = false;  // several filters may deliver one message twice
  RecentDeliveries recent;

  void Push(const xb::Message& m) {
    if (!includeAdmin && m.topic.rfind("__", 0) == 0) return;
    std::lock_guard lock(mutex);
    if (dedupe && !m.erased() && recent.Seen(m)) return;
    ++received;
    inbox.push_back(m);
  }
  void Set(Phase p, std::string why = {}) {
    std::lock_guard lock(mutex);
    phase = p;
    if (!why.empty()) error = std::move(why);
  }
};

ExplorerSession::ExplorerSession() : shared_(std::make_shared<Shared>()), worker_([this] { Run(); }) {}

ExplorerSession::~ExplorerSession() {
  Stop();
  {
    std::lock_guard lock(tasksMutex_);
    stopping_ = true;
  }
  tasksChanged_.notify_all();
  worker_.join();
}

void ExplorerSession::Post(std::function<void()> task) {
  {
    std::lock_guard lock(tasksMutex_);
    tasks_.push_back(std::move(task));
  }
  tasksChanged_.notify_all();
}

void ExplorerSession::Run() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(tasksMutex_);
      tasksChanged_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    try {
      task();
    } catch (const std::exception& e) {
      shared_->Set(client_ ? GetPhase() : Phase::failed, e.what());
    }
  }
}

void ExplorerSession::Start(xb::Options options, std::vector<Filter> filters, bool includeAdmin) {
  shared_->Set(Phase::connecting);
  Post([this, options = std::move(options), filters = std::move(filters), includeAdmin]() mutable {
    subscriptions_.clear();
    client_.reset();
    {
      std::lock_guard lock(shared_->mutex);
      shared_->includeAdmin = includeAdmin;
      shared_->dedupe = filters.size() > 1;
      shared_->recent.Clear();
      shared_->error.clear();
    }
    const std::weak_ptr<Shared> weak = shared_;
    const auto push = [weak](const xb::Message& m) {
      if (const auto s = weak.lock()) s->Push(m);
    };
    options.on_message = push;  // point-to-point messages, from the login on
    options.reconnect.enabled = true;
    try {
      client_ = std::make_unique<xb::Client>(std::move(options));
    } catch (const xb::error& e) {
      shared_->Set(Phase::failed, e.text());
      return;
    }
    client_->on_state([weak](xb::State state, std::error_code) {
      const auto s = weak.lock();
      if (!s) return;
      if (state == xb::State::connected) s->Set(Phase::connected);
      else if (state == xb::State::reconnecting) s->Set(Phase::reconnecting);
      else if (state == xb::State::lost) s->Set(Phase::failed, "connection lost");
    });
    // Quiet topics too: the ones the server holds already.
    try {
      const auto answer = client_->get("__cmd:?topicList");
      std::vector<std::string> known;
      if (!answer.empty()) {
        for (auto& oid : SplitAdminList(answer.front().content)) {
          if (includeAdmin || oid.rfind("__", 0) != 0) known.push_back(std::move(oid));
        }
      }
      std::lock_guard lock(shared_->mutex);
      shared_->known = std::move(known);
    } catch (const xb::error&) {
      // A server that does not answer administrative queries still delivers.
    }
    for (Filter& f : filters) Subscribe(std::move(f));
  });
}

// A filter the server refuses keeps its place, empty, so that the indexes the window
// removes by still name the same filters; the refusal is told as the last error.
void ExplorerSession::Subscribe(Filter filter) {
  const std::weak_ptr<Shared> weak = shared_;
  xb::Subscription sub;
  try {
    sub = client_->subscribe(filter.text, [weak](const xb::Message& m) {
      if (const auto s = weak.lock()) s->Push(m);
    }, {.xpath = filter.xpath});
  } catch (const xb::error& e) {
    std::lock_guard lock(shared_->mutex);
    shared_->error = filter.text + ": " + e.text();
  }
  subscriptions_.emplace_back(std::move(filter), std::move(sub));
  std::lock_guard lock(shared_->mutex);
  shared_->dedupe = subscriptions_.size() > 1;
}

void ExplorerSession::Stop() {
  Post([this] {
    subscriptions_.clear();
    client_.reset();
    shared_->Set(Phase::idle);
  });
}

void ExplorerSession::AddFilter(Filter filter) {
  Post([this, filter = std::move(filter)]() mutable {
    if (client_) Subscribe(std::move(filter));
  });
}

void ExplorerSession::RemoveFilter(std::size_t index) {
  Post([this, index] {
    if (index < subscriptions_.size()) subscriptions_.erase(subscriptions_.begin() + static_cast<std::ptrdiff_t>(index));
  });
}

ExplorerSession::Phase ExplorerSession::GetPhase() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->phase;
}

std::string ExplorerSession::LastError() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->error;
}

std::vector<xb::Message> ExplorerSession::Take() {
  std::vector<xb::Message> out;
  std::lock_guard lock(shared_->mutex);
  out.swap(shared_->inbox);
  return out;
}

std::vector<std::string> ExplorerSession::TakeKnownTopics() {
  std::vector<std::string> out;
  std::lock_guard lock(shared_->mutex);
  out.swap(shared_->known);
  return out;
}

std::uint64_t ExplorerSession::Received() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->received;
}

void ExplorerSession::Publish(const PublishForm& form, std::function<void(std::string error)> done) {
  Post([this, form, done = std::move(done)] {
    if (!client_) {
      done("not connected");
      return;
    }
    client_->publish_async(form.oid, form.content, form.Options(), [done](std::error_code ec, const xb::PublishReceipt&) {
      done(ec ? ec.message() : std::string());
    });
  });
}

}  // namespace ondrelxb::explorer
