#include "explorer/ExplorerSession.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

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

// The worker thread and what only it touches.
struct ExplorerSession::Worker {
  std::shared_ptr<Shared> shared;
  std::unique_ptr<xb::Client> client;
  std::vector<std::pair<Filter, xb::Subscription>> subscriptions;

  std::mutex tasksMutex;
  std::condition_variable tasksChanged;
  std::deque<std::function<void(Worker&)>> tasks;
  bool stopping = false;
  std::atomic<bool> done{false};
  std::thread thread;

  void Run();
  void Start(xb::Options options, std::vector<Filter> filters, bool includeAdmin);
  void Subscribe(Filter filter);
  void Stop();
};

namespace {

// Workers whose session has ended, still logging out; joined once done, and all of
// them when the program exits.
class Retired {
 public:
  static Retired& Instance() {
    static Retired retired;
    return retired;
  }
  void Add(std::shared_ptr<void> keep, std::thread thread, const std::atomic<bool>& done) {
    std::lock_guard lock(mutex_);
    std::erase_if(workers_, [](Entry& e) {
      if (!e.done->load()) return false;
      e.thread.join();
      return true;
    });
    workers_.push_back({std::move(keep), std::move(thread), &done});
  }
  ~Retired() {
    for (Entry& e : workers_) e.thread.join();
  }

 private:
  struct Entry {
    std::shared_ptr<void> keep;  // what `done` lives in
    std::thread thread;
    const std::atomic<bool>* done;
  };
  std::mutex mutex_;
  std::vector<Entry> workers_;
};

}  // namespace

ExplorerSession::ExplorerSession() : shared_(std::make_shared<Shared>()), worker_(std::make_shared<Worker>()) {
  worker_->shared = shared_;
  worker_->thread = std::thread([w = worker_] {
    w->Run();
    w->done = true;
  });
}

ExplorerSession::~ExplorerSession() {
  Stop();
  {
    std::lock_guard lock(worker_->tasksMutex);
    worker_->stopping = true;
  }
  worker_->tasksChanged.notify_all();
  Retired& retired = Retired::Instance();
  retired.Add(worker_, std::move(worker_->thread), worker_->done);
}

void ExplorerSession::Post(std::function<void(Worker&)> task) {
  {
    std::lock_guard lock(worker_->tasksMutex);
    worker_->tasks.push_back(std::move(task));
  }
  worker_->tasksChanged.notify_all();
}

void ExplorerSession::Worker::Run() {
  for (;;) {
    std::function<void(Worker&)> task;
    {
      std::unique_lock lock(tasksMutex);
      tasksChanged.wait(lock, [this] { return stopping || !tasks.empty(); });
      if (tasks.empty()) return;
      task = std::move(tasks.front());
      tasks.pop_front();
    }
    try {
      task(*this);
    } catch (const std::exception& e) {
      std::lock_guard lock(shared->mutex);
      if (!client) shared->phase = Phase::failed;
      shared->error = e.what();
    }
  }
}

void ExplorerSession::Start(xb::Options options, std::vector<Filter> filters, bool includeAdmin) {
  shared_->Set(Phase::connecting);
  Post([options = std::move(options), filters = std::move(filters), includeAdmin](Worker& w) mutable {
    w.Start(std::move(options), std::move(filters), includeAdmin);
  });
}

void ExplorerSession::Worker::Start(xb::Options options, std::vector<Filter> filters, bool includeAdmin) {
  subscriptions.clear();
  client.reset();
  {
    std::lock_guard lock(shared->mutex);
    shared->includeAdmin = includeAdmin;
    shared->dedupe = filters.size() > 1;
    shared->recent.Clear();
    shared->error.clear();
  }
  const std::weak_ptr<Shared> weak = shared;
  const auto push = [weak](const xb::Message& m) {
    if (const auto s = weak.lock()) s->Push(m);
  };
  options.on_message = push;  // point-to-point messages, from the login on
  options.reconnect.enabled = true;
  try {
    client = std::make_unique<xb::Client>(std::move(options));
  } catch (const xb::error& e) {
    shared->Set(Phase::failed, e.text());
    return;
  }
  client->on_state([weak](xb::State state, std::error_code) {
    const auto s = weak.lock();
    if (!s) return;
    if (state == xb::State::connected) s->Set(Phase::connected);
    else if (state == xb::State::reconnecting) s->Set(Phase::reconnecting);
    else if (state == xb::State::lost) s->Set(Phase::failed, "connection lost");
  });
  // Quiet topics too: the ones the server holds already.
  try {
    const auto answer = client->get("__cmd:?topicList");
    std::vector<std::string> known;
    if (!answer.empty()) {
      for (auto& oid : SplitAdminList(answer.front().content)) {
        if (includeAdmin || oid.rfind("__", 0) != 0) known.push_back(std::move(oid));
      }
    }
    std::lock_guard lock(shared->mutex);
    shared->known = std::move(known);
  } catch (const xb::error&) {
    // A server that does not answer administrative queries still delivers.
  }
  for (Filter& f : filters) Subscribe(std::move(f));
}

// A filter the server refuses keeps its place, empty, so that the indexes the window
// removes by still name the same filters; the refusal is told as the last error.
void ExplorerSession::Worker::Subscribe(Filter filter) {
  const std::weak_ptr<Shared> weak = shared;
  xb::Subscription sub;
  try {
    sub = client->subscribe(filter.text, [weak](const xb::Message& m) {
      if (const auto s = weak.lock()) s->Push(m);
    }, {.xpath = filter.xpath});
  } catch (const xb::error& e) {
    std::lock_guard lock(shared->mutex);
    shared->error = filter.text + ": " + e.text();
  }
  subscriptions.emplace_back(std::move(filter), std::move(sub));
  std::lock_guard lock(shared->mutex);
  shared->dedupe = subscriptions.size() > 1;
}

void ExplorerSession::Worker::Stop() {
  subscriptions.clear();
  client.reset();
  shared->Set(Phase::idle);
}

void ExplorerSession::Stop() {
  Post([](Worker& w) { w.Stop(); });
}

void ExplorerSession::AddFilter(Filter filter) {
  Post([filter = std::move(filter)](Worker& w) mutable {
    if (w.client) w.Subscribe(std::move(filter));
  });
}

void ExplorerSession::RemoveFilter(std::size_t index) {
  Post([index](Worker& w) {
    if (index < w.subscriptions.size()) w.subscriptions.erase(w.subscriptions.begin() + static_cast<std::ptrdiff_t>(index));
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
  Post([form, done = std::move(done)](Worker& w) {
    if (!w.client) {
      done("not connected");
      return;
    }
    w.client->publish_async(form.oid, form.content, form.Options(), [done](std::error_code ec, const xb::PublishReceipt&) {
      done(ec ? ec.message() : std::string());
    });
  });
}

}  // namespace ondrelxb::explorer
