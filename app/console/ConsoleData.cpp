#include "console/ConsoleData.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "protocol/xbAccessTypes.h"

namespace ondrelxb {

namespace {

// The first flag marks a property the server does not know or a reply without a unit, the second
// any other refusal by the server. Other exceptions pass through to the caller.
template <class Query>
ConsoleValue Classified(Query query) {
  try {
    return {query(), false, false};
  } catch (const ServerError& e) {
    const bool unknown = e.GetServerCode() == kUnknownPropertyCode;
    return {e.what(), unknown, !unknown};
  } catch (const AdminReplyError& e) {
    return {e.what(), true, false};
  }
}

}  // namespace

ConsoleValue QueryOrNa(const AdminGet& get, std::string_view query) {
  return Classified([&] { return QueryValue(get, query); });
}

ConsoleValue AnswerOrNa(const std::string& oid, const std::exception_ptr& error, const TAdminUnits& units) {
  return Classified([&] {
    if (error) std::rethrow_exception(error);
    return FirstContent(oid, units);
  });
}

std::size_t SessionIndex(std::string_view query) {
  for (std::size_t i = 0; i < kSessionPropertyCount; ++i) {
    if (kLiveSessionQueries[i] == query) return i;
  }
  throw std::out_of_range("no session property " + std::string(query));
}

std::shared_ptr<ConsoleFetcher> ConsoleFetcher::Create(AdminGetAsync get, std::size_t window) {
  // A window of 0 would keep Pump from sending anything, so it is raised to 1.
  return std::shared_ptr<ConsoleFetcher>(new ConsoleFetcher(std::move(get), std::max<std::size_t>(window, 1)));
}

AdminGetAsync ConsoleFetcher::Immediate(AdminGet get) {
  return [get = std::move(get)](const std::string& oid, AdminDone done) {
    TAdminUnits units;
    std::exception_ptr error;
    try {
      units = get(oid);
    } catch (...) {
      error = std::current_exception();
    }
    done(std::move(error), std::move(units));
  };
}

void ConsoleFetcher::Ask(std::string query, Done done, bool first) {
  if (stopped_) return;
  if (first) {
    asked_.emplace(asked_.begin() + static_cast<std::ptrdiff_t>(firsts_++), std::move(query), std::move(done));
  } else {
    asked_.emplace_back(std::move(query), std::move(done));
  }
  backgroundLeft_ = true;
  idleTold_ = false;
  Pump();
}

void ConsoleFetcher::SetCap(std::size_t count, long long periodMs, std::function<long long()> now,
                            std::function<void(long long, Wake)> wakeIn) {
  capCount_ = count;
  capPeriodMs_ = periodMs;
  capNow_ = std::move(now);
  wakeIn_ = std::move(wakeIn);
  capSent_.clear();
}

bool ConsoleFetcher::CapAllows() {
  if (capCount_ == 0 || !capNow_) return true;
  const long long now = capNow_();
  if (!capSent_.empty() && capSent_.back() > now) capSent_.clear();  // the clock went back
  while (!capSent_.empty() && capSent_.front() <= now - capPeriodMs_) capSent_.pop_front();
  if (capSent_.size() < capCount_) {
    capSent_.push_back(now);
    return true;
  }
  if (!wakeSet_ && wakeIn_) {
    wakeSet_ = true;
    std::weak_ptr<ConsoleFetcher> self = weak_from_this();
    wakeIn_(std::max(1LL, capSent_.front() + capPeriodMs_ - now), [self] {
      const auto fetcher = self.lock();
      if (!fetcher) return;
      fetcher->wakeSet_ = false;
      fetcher->Pump();
    });
  }
  return false;
}

void ConsoleFetcher::Resume() {
  if (stopped_) return;
  backgroundLeft_ = true;
  idleTold_ = false;
  Pump();
}

void ConsoleFetcher::Stop() {
  stopped_ = true;
  asked_.clear();
  firsts_ = 0;
  backgroundLeft_ = false;
}

void ConsoleFetcher::Pump() {
  // A get that completes at once answers inside Send: the loop, not recursion, goes on.
  if (pumping_) return;
  pumping_ = true;
  const auto keep = shared_from_this();
  while (!stopped_ && inFlight_ < window_) {
    std::string query;
    Done done;
    if (!asked_.empty() && CapAllows()) {
      query = std::move(asked_.front().first);
      done = std::move(asked_.front().second);
      asked_.pop_front();
      if (firsts_ > 0) --firsts_;
    } else if (!backgroundLeft_ || !Background || !Background(query, done)) {
      backgroundLeft_ = false;
      break;
    }
    Send(std::move(query), std::move(done));
  }
  pumping_ = false;
  if (!stopped_ && Idle() && !idleTold_) {
    idleTold_ = true;
    if (OnIdle) OnIdle();
  }
}

void ConsoleFetcher::Send(std::string query, Done done) {
  ++inFlight_;
  std::string oid = AdminOid(query);
  std::weak_ptr<ConsoleFetcher> self = weak_from_this();
  get_(oid, [self, oid, done = std::move(done)](std::exception_ptr error, TAdminUnits units) {
    if (const auto fetcher = self.lock()) fetcher->Answered(oid, error, units, done);
  });
}

void ConsoleFetcher::Answered(const std::string& oid, const std::exception_ptr& error, const TAdminUnits& units,
                              const Done& done) {
  --inFlight_;
  if (stopped_) return;
  ConsoleValue value;
  try {
    value = AnswerOrNa(oid, error, units);
  } catch (...) {
    Stop();
    if (OnFailure) OnFailure(std::current_exception());
    return;
  }
  if (done) done(value);
  Pump();
}

}  // namespace ondrelxb
