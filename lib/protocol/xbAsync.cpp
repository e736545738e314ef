// The access interface's asynchronous defaults: the blocking call, completed at once.
#include <exception>
#include <string>

#include "log/ZvLogFactory.h"
#include "protocol/xbAccessTypes.h"

namespace ondrelxb {

namespace {

// Makes the blocking call on the caller's thread and passes its value or exception to done before
// returning. done runs outside the try block, so something it raises is logged and cannot produce
// a second, failed outcome for the same request.
template <class T, class Call>
void CompleteNow(const char* method, Call call, const TAsyncDone<T>& done) {
  TAsyncResult<T> result;
  try {
    result = TAsyncResult<T>::Success(call());
  } catch (...) {
    // Keeps the exception object itself, so TAsyncResult::Get later raises it with its real type,
    // such as ServerError.
    result = TAsyncResult<T>::Failure(std::current_exception());
  }
  RunCompletion(done, result, [method](const std::string& text) {
    TLogFactory::GetLogger("IXmlBlasterAccess")->Error(std::string(method) + " completion failed: " + text);
  });
}

// Gives start the completion that fills the returned handle. The completion shares ownership of
// the handle's state, so it can still store an outcome after this function has returned or after
// the handle is gone.
template <class T, class Start>
TRequestHandle<T> HandleOf(Start start) {
  TRequestHandle<T> handle;
  start(handle.Completion());
  return handle;
}

}  // namespace

// Get is virtual, so this reaches the blocking call of the derived handler. Capturing by reference
// is enough because CompleteNow has finished with the lambda when it returns.
void IXmlBlasterAccess::GetAsync(const IGetKeyPtr& key, const IGetQosPtr& qos, TAsyncDone<IMsgUnitListPtr> done) {
  CompleteNow<IMsgUnitListPtr>("get", [&] { return Get(key, qos); }, done);
}

void IXmlBlasterAccess::EraseAsync(const IEraseKeyPtr& key, const IEraseQosPtr& qos,
                                   TAsyncDone<IMsgUnitListPtr> done) {
  CompleteNow<IMsgUnitListPtr>("erase", [&] { return Erase(key, qos); }, done);
}

void IXmlBlasterAccess::PublishAsync(const IMsgUnitPtr& msgUnit, TAsyncDone<IPublishReturnQosPtr> done) {
  CompleteNow<IPublishReturnQosPtr>("publish", [&] { return Publish(msgUnit); }, done);
}

void IXmlBlasterAccess::SubscribeAsync(const ISubscribeKeyPtr& key, const ISubscribeQosPtr& qos,
                                       TAsyncDone<ISubscribeReturnQosPtr> done) {
  CompleteNow<ISubscribeReturnQosPtr>("subscribe", [&] { return Subscribe(key, qos); }, done);
}

void IXmlBlasterAccess::UnSubscribeAsync(const IUnSubscribeKeyPtr& key, TAsyncDone<TUnSubscribeReturnQosList> done) {
  CompleteNow<TUnSubscribeReturnQosList>("unSubscribe", [&] { return UnSubscribe(key); }, done);
}

// The extra done argument selects the virtual overload, so a handler that overrides it with a
// truly asynchronous version is used here too. With the default version the handle is already
// filled when it is returned.
TRequestHandle<IMsgUnitListPtr> IXmlBlasterAccess::GetAsync(const IGetKeyPtr& key, const IGetQosPtr& qos) {
  return HandleOf<IMsgUnitListPtr>([&](auto done) { GetAsync(key, qos, std::move(done)); });
}

TRequestHandle<IMsgUnitListPtr> IXmlBlasterAccess::EraseAsync(const IEraseKeyPtr& key, const IEraseQosPtr& qos) {
  return HandleOf<IMsgUnitListPtr>([&](auto done) { EraseAsync(key, qos, std::move(done)); });
}

TRequestHandle<IPublishReturnQosPtr> IXmlBlasterAccess::PublishAsync(const IMsgUnitPtr& msgUnit) {
  return HandleOf<IPublishReturnQosPtr>([&](auto done) { PublishAsync(msgUnit, std::move(done)); });
}

TRequestHandle<ISubscribeReturnQosPtr> IXmlBlasterAccess::SubscribeAsync(const ISubscribeKeyPtr& key,
                                                                         const ISubscribeQosPtr& qos) {
  return HandleOf<ISubscribeReturnQosPtr>([&](auto done) { SubscribeAsync(key, qos, std::move(done)); });
}

// As with the other handle overloads, a failed call does not raise here; its error comes out of
// Get on the handle.
TRequestHandle<TUnSubscribeReturnQosList> IXmlBlasterAccess::UnSubscribeAsync(const IUnSubscribeKeyPtr& key) {
  return HandleOf<TUnSubscribeReturnQosList>([&](auto done) { UnSubscribeAsync(key, std::move(done)); });
}

}  // namespace ondrelxb
