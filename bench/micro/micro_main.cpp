// Micro-benchmarks of the hot paths: frame building and parsing, the reader's
// framing over loopback, and the XML writers and reader.

#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "../InProcessAdapter.h"
#include "protocol/xbRpc.h"
#include "protocol/xbSocket.h"
#include "qos/ZvXmlConverter.h"
#include "qos/xbQosTypes.h"
#include "transport/ZvCommAdapterIndy.h"

using namespace ondrelxb;

namespace {

constexpr std::size_t kMiB = 1024 * 1024;

// Each call returns a fresh object without content, so a caller can add its own without affecting
// the others.
std::shared_ptr<TRpcFunction> GetCall() {
  auto call = std::make_shared<TRpcFunction>();
  call->SetMethodName("get");
  call->SetSessionId("sessionId:127.0.0.1-null-1765803036000-1234567890-3");
  call->SetKey("<key oid='bench.small' />");
  call->SetQos("<qos/>\r\n");
  return call;
}

// A received frame without its length field, as the reader hands it over.
std::string UpdateBody(std::size_t contentSize) {
  auto call = std::make_shared<TRpcFunction>();
  call->SetMethodName("update");
  call->SetKey("<key oid='bench'/>");
  call->SetQos("<qos><state id='OK'/></qos>");
  call->SetContent(std::string(contentSize, 'x'));
  // The first ten bytes are the length field, the same cut that InProcessAdapter makes before it
  // delivers a reply.
  return BuildFrame(*call, "12345678", 'I').substr(10);
}

void BM_BuildFrame_Get(benchmark::State& state) {
  const auto call = GetCall();
  // DoNotOptimize makes the result count as used; without it the compiler could drop the work.
  // Allocating and freeing the frame string is part of each iteration.
  for (auto _ : state) benchmark::DoNotOptimize(BuildFrame(*call, "1234567", 'I'));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BuildFrame_Get);

void BM_BuildFrame_1MiB(benchmark::State& state) {
  auto call = GetCall();
  // Filled once before the loop, so the figure covers building the frame from the content but not
  // creating the content.
  call->SetContent(std::string(kMiB, 'x'));
  for (auto _ : state) benchmark::DoNotOptimize(BuildFrame(*call, "1234567", 'I'));
  // Counts the content alone, without the header bytes around it.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kMiB));
}
BENCHMARK(BM_BuildFrame_1MiB);

// About 100 bytes, like a small update.
void BM_ParseMessage_Small(benchmark::State& state) {
  const std::string body = UpdateBody(16);
  for (auto _ : state) benchmark::DoNotOptimize(TxbProtocolHandlerIndy::ParseMessage(body));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseMessage_Small);

void BM_ParseMessage_1MiB(benchmark::State& state) {
  const std::string body = UpdateBody(kMiB);
  for (auto _ : state) benchmark::DoNotOptimize(TxbProtocolHandlerIndy::ParseMessage(body));
  // Counts the whole body, as the memcpy baseline does, so the two rates compare directly.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(body.size()));
}
BENCHMARK(BM_ParseMessage_1MiB);

// The baseline for the parse: copying the same bytes once.
void BM_Memcpy_1MiB(benchmark::State& state) {
  const std::string body = UpdateBody(kMiB);
  // Allocated and zeroed up front, so that first-touch page faults stay out of the copy loop.
  std::string target(body.size(), '\0');
  for (auto _ : state) {
    std::memcpy(target.data(), body.data(), body.size());
    benchmark::DoNotOptimize(target.data());
    // Tells the compiler that the copied bytes may be read elsewhere, so it has to carry out the
    // copy in each iteration.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(body.size()));
}
BENCHMARK(BM_Memcpy_1MiB);

// The TCP adapter's reader cutting a stream of small frames, delivered on its own
// thread. Each iteration is one batch written by a peer in one piece.
void BM_ReaderFraming(benchmark::State& state) {
  // The number of frames per iteration, taken from the Arg at the registration below.
  const int batch = static_cast<int>(state.range(0));
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // The port stays 0 from the initialisation, so the kernel picks a free one. getsockname then
  // writes it back into addr for the adapter to use.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 1) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    state.SkipWithError("no loopback listener");
    return;
  }

  std::mutex mutex;
  std::condition_variable delivered;
  long long count = 0;
  auto adapter = std::make_shared<TZvCommAdapterIndy>();
  adapter->SetHost("127.0.0.1");
  adapter->SetPort(ntohs(addr.sin_port));
  // The callback runs on the reader's thread while the benchmark thread waits, hence the mutex
  // around count.
  adapter->SetDirectDispatch(true);
  adapter->SetOnRead([&](ISocketCommAdapter&, const std::string& data) {
    benchmark::DoNotOptimize(data.data());
    std::lock_guard lock(mutex);
    // Wakes the waiter once per batch, at 100, 200 and so on for a batch of 100, so that wake-ups
    // for single frames do not distort the figure.
    if (++count % batch == 0) delivered.notify_one();
  });
  // The kernel completes the connection through the listen backlog, so one thread can connect
  // first and accept afterwards.
  adapter->Connect();
  const int peer = ::accept(listener, nullptr, nullptr);
  adapter->StartReading();

  std::string block;
  // The frames lie end to end in one block, which leaves it to the reader to find where each one
  // stops.
  for (int i = 0; i < batch; ++i) block += BuildFrame(*GetCall(), "1234567", 'R');
  // A running total, because count is not reset between iterations: the third batch of 100 waits
  // for 300.
  long long expected = 0;
  for (auto _ : state) {
    expected += batch;
    // send may accept only part of the block, so the loop goes on from the first unsent byte.
    for (std::size_t sent = 0; sent < block.size();) {
      // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a
      // SIGPIPE that would end the process.
      const ssize_t n = ::send(peer, block.data() + sent, block.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    std::unique_lock lock(mutex);
    delivered.wait(lock, [&] { return count >= expected; });
  }
  state.SetItemsProcessed(state.iterations() * batch);
  // Reading ends before the sockets close and before the locals that the callback refers to go out
  // of scope.
  adapter->StopReading();
  ::close(peer);
  adapter->SocketDisconnect();
  ::close(listener);
}
// The framing happens on another thread while this one sleeps, so its own CPU time would
// understate the cost. Wall time covers both.
BENCHMARK(BM_ReaderFraming)->Arg(100)->UseRealTime();

// Every get gets the same small message: the cost is XML, frames, correlation and parsing.
class EchoAdapter : public benchstats::InProcessAdapter {
 public:
  // The reply is built once here, which keeps its construction out of the measured gets.
  EchoAdapter() {
    reply_.SetMethodName("get");
    reply_.SetQos("<qos><rcvTimestamp nanos='1765803036000000001'/></qos>");
    reply_.SetKey("<key oid='bench.small' contentMime='text/plain'/>");
    reply_.SetContent(std::string(64, 'c'));
  }
  std::string GetName() const override { return "EchoAdapter"; }

 protected:
  const TRpcFunction& Reply(const std::string&) override { return reply_; }

 private:
  TRpcFunction reply_;
};

// Send delivers the reply before it returns, so the figure contains no network wait.
void BM_GetInProcess(benchmark::State& state) {
  TxbProtocolHandlerIndy handler(std::make_shared<EchoAdapter>());
  for (auto _ : state) {
    // The key and QoS objects are created inside the loop, so their allocation is part of the
    // cost, unlike in the converter benchmarks below.
    const IMsgUnitListPtr units =
        handler.Get(std::make_shared<TGetKey>("bench.small", false), std::make_shared<TGetQos>());
    if (units->GetCount() != 1) state.SkipWithError("no unit");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetInProcess);

void BM_GetKeyToXml(benchmark::State& state) {
  // Converter and key are reused across iterations, which leaves just the writing of the XML to be
  // timed.
  TXmlConverter converter;
  const auto key = std::make_shared<TGetKey>("__cmd:?freeMem", false);
  for (auto _ : state) benchmark::DoNotOptimize(converter.GetKeyToXml(key));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetKeyToXml);

void BM_ConnectQosToXml(benchmark::State& state) {
  TXmlConverter converter;
  auto qos = std::make_shared<TConnectQos>("username", "secret");
  qos->SetSessionName("joe");
  // The callback address adds a nested part to the QoS, so the writer has more to do than for the
  // plain key above.
  auto callback = std::make_shared<TCallbackAddress>();
  callback->SetAddress("socket://127.0.0.1:7607");
  qos->AddCallbackAddress(callback);
  for (auto _ : state) benchmark::DoNotOptimize(converter.ConnectQosToXml(qos));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ConnectQosToXml);

void BM_XmlToUpdateQos(benchmark::State& state) {
  TXmlConverter converter;
  const std::string xml =
      "<qos><sender>/node/xbsim/client/publisher/1</sender><subscribe id='__subId:xbsim-1'/>"
      "<priority>5</priority><rcvTimestamp nanos='1765803036000000001'/><queue index='0' of='1'/></qos>";
  // The same text is parsed anew each time, and building the resulting object is included.
  for (auto _ : state) benchmark::DoNotOptimize(converter.XmlToUpdateQos(xml));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_XmlToUpdateQos);

// A publish reply as the server sends it, read back into the caller's return QoS.
constexpr const char* kPublishReplyQos =
    "<qos><state id='OK'/><key oid='bench.window'/><rcvTimestamp nanos='1765803036000000001'/><isPublish/></qos>";

void BM_XmlToPublishReturnQos(benchmark::State& state) {
  TXmlConverter converter;
  for (auto _ : state) benchmark::DoNotOptimize(converter.XmlToPublishReturnQos(kPublishReplyQos));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_XmlToPublishReturnQos);

// Every publish is answered from inside its write: the library's own cost of an
// asynchronous publish, from the call to its completion, on one thread.
class PublishEchoAdapter : public benchstats::InProcessAdapter {
 public:
  PublishEchoAdapter() {
    reply_.SetMethodName("publish");
    reply_.SetQos(kPublishReplyQos);
  }
  std::string GetName() const override { return "PublishEchoAdapter"; }

 protected:
  const TRpcFunction& Reply(const std::string&) override { return reply_; }

 private:
  TRpcFunction reply_;
};

void BM_PublishAsyncInProcess(benchmark::State& state) {
  auto handler = std::make_shared<TxbProtocolHandlerIndy>(std::make_shared<PublishEchoAdapter>());
  handler->SetMaxInFlight(64);
  const auto unit = std::make_shared<TMsgUnit>("<key oid='bench.window'/>", std::string(100, 'x'), "<qos/>");
  std::int64_t received = 0;
  for (auto _ : state) {
    handler->PublishAsync(unit, [&received](const TAsyncResult<IPublishReturnQosPtr>& result) {
      if (!result.Failed() && result.Get()->GetRcvNanos() != 0) ++received;
    });
  }
  if (received != state.iterations()) state.SkipWithError("a publish got no return QoS");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PublishAsyncInProcess);

}  // namespace

// Supplies a main that runs the benchmarks registered above; --benchmark_filter picks some of them
// by name.
BENCHMARK_MAIN();
