/*
 * Turns admin queries into values a console can display and limits how many are in flight at once.
 * Ask queues a query; Pump sends queued ones first, then those the Background callback supplies. A
 * reply reaches Answered, which passes the value on and pumps again. A server refusal or a reply
 * without a unit becomes a displayable value, while another error stops the fetcher and goes to
 * OnFailure.
 */
#include "console/ConsoleData.h"

#include <algorithm>
#include <stdexcept>

#include "protocol/xbAccessTypes.h"
#include "qos/xbQosTypes.h"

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

ConsoleValue AnswerOrNa(const std::string& oid, const TAsyncResult<IMsgUnitListPtr>& result) {
  // Get is called inside the lambda so that an error it raises is classified too.
  return Classified([&] { return FirstContent(oid, result.Get()); });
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
  return [get = std::move(get)](const IGetKeyPtr& key, const IGetQosPtr& qos, TAsyncDone<IMsgUnitListPtr> done) {
    TAsyncResult<IMsgUnitListPtr> result;
    try {
      result = TAsyncResult<IMsgUnitListPtr>::Success(get(key, qos));
    } catch (...) {
      result = TAsyncResult<IMsgUnitListPtr>::Failure(std::current_exception());
    }
    // Stands outside the try, so an exception from done itself cannot cause a second call of done.
    done(result);
  };
}

void ConsoleFetcher::Ask(std::string query, Done done) {
  if (stopped_) return;
  asked_.emplace_back(std::move(query), std::move(done));
  // Background is consulted again even if it had run dry before.
  backgroundLeft_ = true;
  idleTold_ = false;
  Pump();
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
  backgroundLeft_ = false;
}

void ConsoleFetcher::Pump() {
  // A get that completes at once answers inside Send: the loop, not recursion, goes on.
  if (pumping_) return;
  pumping_ = true;
  // A callback may release the last outside reference, so this one keeps the object alive until
  // Pump ends.
  const auto keep = shared_from_this();
  while (!stopped_ && inFlight_ < window_) {
    std::string query;
    Done done;
    if (!asked_.empty()) {
      query = std::move(asked_.front().first);
      done = std::move(asked_.front().second);
      asked_.pop_front();
    } else if (!backgroundLeft_ || !Background || !Background(query, done)) {
      backgroundLeft_ = false;
      break;
    }
    Send(std::move(query), std::move(done));
  }
  pumping_ = false;
  // The flag lets OnIdle run once per idle spell, until Ask or Resume resets it.
  if (!stopped_ && Idle() && !idleTold_) {
    idleTold_ = true;
    if (OnIdle) OnIdle();
  }
}

void ConsoleFetcher::Send(std::string query, Done done) {
  ++inFlight_;
  std::string oid = AdminOid(query);
  auto key = std::make_shared<TGetKey>(oid, false);
  // The callback holds a weak reference, so a pending get does not keep the fetcher alive and a
  // late answer is dropped.
  std::weak_ptr<ConsoleFetcher> self = weak_from_this();
  get_(key, std::make_shared<TGetQos>(),
       [self, oid = std::move(oid), done = std::move(done)](const TAsyncResult<IMsgUnitListPtr>& result) {
         if (const auto fetcher = self.lock()) fetcher->Answered(oid, result, done);
       });
}

void ConsoleFetcher::Answered(const std::string& oid, const TAsyncResult<IMsgUnitListPtr>& result,
                              const Done& done) {
  // Counted down before the stop check, so the number in flight stays right after Stop.
  --inFlight_;
  if (stopped_) return;
  ConsoleValue value;
  try {
    value = AnswerOrNa(oid, result);
  } catch (...) {
    Stop();
    if (OnFailure) OnFailure(std::current_exception());
    return;
  }
  if (done) done(value);
  Pump();
}

}  // namespace ondrelxb
