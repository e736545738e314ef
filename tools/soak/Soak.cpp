/*
 * Drives a set of client connections through login, load and logout and compares what was
 * published with what came back. RunSoak owns one Ledger and one Worker per connection;
 * OnEveryWorker joins all threads after each phase, so nobody publishes before every login has
 * finished or failed. Workers check the replies to their own requests, while updates on the shared
 * topic are counted in the Ledger under its mutex. Failures are collected as text for the report.
 */
#include "Soak.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_set>

#include "client/zvOndrelXBExpress.h"
#include "protocol/xbSocket.h"
#include "qos/xbQosTypes.h"

namespace ondrelxb::soak {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kSharedTopic = "soak.all";

// What all connections share: the updates published and what each subscriber got.
class Ledger {
 public:
  explicit Ledger(int subscribers, int window) : received_(subscribers), window_(window) {}

  // Blocks while too many updates are on their way; false when the run must end.
  bool WaitForRoom(Clock::time_point deadline) {
    // With a window of 200 and 450 published, a slowest subscriber at 250 holds everyone back (450
    // < 450 fails) until it reaches 251. The lock is released before the publish, so several
    // workers can pass on the same free place: the window is a soft limit.
    std::unique_lock lock(mutex_);
    return changed_.wait_until(lock, deadline, [&] { return published_.size() < MinReceived() + window_; });
  }
  void Published(const std::string& content) {
    // No notify is needed: one more publish never narrows the gap to the slowest subscriber, so it
    // cannot make either wait's condition true.
    std::lock_guard lock(mutex_);
    published_.push_back(content);
    publishedSet_.insert(content);
  }
  void Received(int subscriber, const std::string& content) {
    {
      std::lock_guard lock(mutex_);
      auto& got = received_[subscriber];
      ++got.counts[content];
      ++got.total;
    }
    changed_.notify_all();
  }
  // Waits until every subscriber has as many updates as were published.
  void Settle(Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    changed_.wait_until(lock, deadline, [&] { return MinReceived() >= published_.size(); });
  }
  // Counts by content, because equal totals can hide a loss behind a repeat. With 1:1 and 1:2
  // published, a subscriber that got 1:1 twice and 9:9 once has one missing, one repeated and one
  // unknown, and adds 3 to delivered.
  void Check(SoakReport& report) {
    std::lock_guard lock(mutex_);
    report.published = published_.size();
    for (std::size_t s = 0; s < received_.size(); ++s) {
      const Inbox& got = received_[s];
      report.delivered += got.total;
      std::size_t missing = 0;
      for (const std::string& content : published_) missing += got.counts.count(content) == 0 ? 1 : 0;
      std::size_t twice = 0, unknown = 0;
      for (const auto& [content, n] : got.counts) {
        twice += n > 1 ? 1 : 0;
        unknown += publishedSet_.count(content) == 0 ? 1 : 0;
      }
      if (missing + twice + unknown > 0) {
        report.failures.push_back("subscriber " + std::to_string(s + 1) + ": " + std::to_string(missing) +
                                  " updates missing, " + std::to_string(twice) + " delivered more than once, " +
                                  std::to_string(unknown) + " never published");
      }
    }
  }

 private:
  struct Inbox {
    std::map<std::string, int> counts;
    std::size_t total = 0;
  };
  // The caller must hold mutex_. The search starts from the published count because an update can
  // arrive before its publisher has called Published; a subscriber that is ahead must not lift the
  // minimum above that count.
  std::size_t MinReceived() const {
    std::size_t least = published_.size();
    for (const auto& got : received_) least = std::min(least, got.total);
    return least;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> published_;
  std::unordered_set<std::string> publishedSet_;
  std::vector<Inbox> received_;
  std::size_t window_;
};

// One login and its loop of requests, on a thread of its own.
class Worker {
 public:
  Worker(int index, const SoakOptions& options, Ledger& ledger)
      : index_(index), waitIterations_(options.waitIterations), ledger_(ledger) {
    client_.SetHost(options.host);
    client_.SetPort(options.port);
    client_.GetOptionsConnect()->SetSessionName("soak" + std::to_string(index + 1));
    client_.GetOptionsConnect()->SetUserName(options.user);
    client_.GetOptionsConnect()->SetPassWord(options.password);
    // The callback holds this, so a Worker must stay at its address, which the unique_ptr in
    // RunSoak ensures. The key test keeps updates of the churn topic out of the ledger, which
    // would report them as never published.
    client_.SetOnUpdate([this](const std::string&, const std::string& key, const std::string& content,
                               const std::string&) {
      if (key.find(kSharedTopic) != std::string::npos) ledger_.Received(index_, content);
    });
  }

  void Login() {
    client_.Open();
    ++requests_;
    // The reference cast throws when the access object has another type; OnEveryWorker turns that
    // into a failure of this connection.
    if (waitIterations_ > 0) dynamic_cast<TxbProtocolHandlerIndy&>(*client_.GetAccess()).SetWaitIterations(waitIterations_);
    Subscribe(kSharedTopic);
  }

  void Run(Clock::time_point deadline) {
    if (!client_.GetConnected()) return;  // the failed login is reported already
    IXmlBlasterAccess& access = *client_.GetAccess();
    IXmlConverter& xml = *access.GetXmlConverter();
    const std::string own = "soak.own." + std::to_string(index_ + 1);
    const std::string qos = xml.PublishQosToXml(std::make_shared<TPublishQos>());
    const std::string ownKey = xml.PublishKeyToXml(std::make_shared<TPublishKey>(own));
    const std::string sharedKey = xml.PublishKeyToXml(std::make_shared<TPublishKey>(kSharedTopic));
    for (std::uint64_t seq = 1; Clock::now() < deadline; ++seq) {
      // Index and sequence make the content unique on the shared topic (index 0 sends 1:7 in round
      // 7), which lets the ledger tell a repeat from a new update.
      const std::string content = std::to_string(index_ + 1) + ":" + std::to_string(seq);

      // A get must answer with what this connection published last, nothing else.
      Expect(access.Publish(std::make_shared<TMsgUnit>(ownKey, content, qos)) != nullptr, "publish without reply");
      const IMsgUnitListPtr units = client_.Get(std::make_shared<TGetKey>(own, false), std::make_shared<TGetQos>());
      requests_ += 2;
      Expect(units->GetCount() == 1 && units->Get(0)->GetContent() == content,
             "get of " + own + " did not return " + content);

      if (!ledger_.WaitForRoom(deadline)) break;
      // Recorded only after the publish has returned: if it throws, the loop ends and the ledger
      // does not wait for an update that may never have gone out.
      access.Publish(std::make_shared<TMsgUnit>(sharedKey, content, qos));
      ledger_.Published(content);
      ++requests_;

      if (seq % 25 == 0) {
        const std::string churn = "soak.churn." + std::to_string(index_ + 1);
        const std::string id = Subscribe(churn);
        const auto ended = access.UnSubscribe(std::make_shared<TUnSubscribeKey>(id));
        ++requests_;
        Expect(ended.size() == 1 && ended[0]->GetSubscriptionId() == id, "unsubscribe of " + id + " answered otherwise");
      }
    }
  }

  void Logout() {
    client_.Close();
    ++requests_;
  }

  std::uint64_t Requests() const { return requests_; }
  std::vector<std::string>& Failures() { return failures_; }

 private:
  std::string Subscribe(const std::string& oid) {
    const auto ret = client_.GetAccess()->Subscribe(std::make_shared<TSubscribeKey>(oid),
                                                     std::make_shared<TSubscribeQos>());
    ++requests_;
    Expect(ret && !ret->GetSubscriptionId().empty(), "subscribe to " + oid + " gave no subscription id");
    return ret ? ret->GetSubscriptionId() : std::string();
  }
  // Does not throw, so the run goes on after a wrong answer; the limit of 10 keeps a lasting error
  // from flooding the report.
  void Expect(bool condition, const std::string& what) {
    if (!condition && failures_.size() < 10) failures_.push_back("connection " + std::to_string(index_ + 1) + ": " + what);
  }

  int index_;
  int waitIterations_;
  Ledger& ledger_;
  TOndrelXBExpress client_;
  std::uint64_t requests_ = 0;
  std::vector<std::string> failures_;
};

// Runs step on every worker, each on its own thread; an exception becomes a failure.
template <class Step>
void OnEveryWorker(std::vector<std::unique_ptr<Worker>>& workers, Step step) {
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < workers.size(); ++i) {
    threads.emplace_back([&, i] {
      try {
        step(*workers[i]);
      } catch (const std::exception& e) {
        workers[i]->Failures().push_back("connection " + std::to_string(i + 1) + ": " + e.what());
      }
    });
  }
  // The join makes each step a barrier and lets RunSoak read requests and failures afterwards
  // without a lock.
  for (auto& t : threads) t.join();
}

}  // namespace

SoakReport RunSoak(const SoakOptions& options) {
  Ledger ledger(options.connections, options.window);
  std::vector<std::unique_ptr<Worker>> workers;
  for (int i = 0; i < options.connections; ++i) workers.push_back(std::make_unique<Worker>(i, options, ledger));

  // Everybody subscribes before anybody publishes, so every update is due everywhere.
  OnEveryWorker(workers, [](Worker& w) { w.Login(); });
  // Taken after the logins, so slow logins do not shorten the load.
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(options.seconds));
  OnEveryWorker(workers, [&](Worker& w) { w.Run(deadline); });
  // Must come before Logout, since updates still on their way need an open connection. It goes by
  // totals and also returns at its time limit, so the verdict is left to Check.
  ledger.Settle(Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                  std::chrono::duration<double>(options.settleSeconds)));
  OnEveryWorker(workers, [](Worker& w) { w.Logout(); });

  SoakReport report;
  for (auto& w : workers) {
    report.requests += w->Requests();
    report.failures.insert(report.failures.end(), w->Failures().begin(), w->Failures().end());
  }
  ledger.Check(report);
  return report;
}

}  // namespace ondrelxb::soak
