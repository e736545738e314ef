#include "transport/ZvCommAdapterIndy.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <deque>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <thread>
#include <utility>

#include "log/ZvLogFactory.h"
#include "platform/Errors.h"
#include "platform/EventHost.h"

namespace ondrelxb {

namespace {

constexpr int kReadSliceMs = 50;
constexpr auto kDisconnectPause = std::chrono::milliseconds(200);
constexpr std::size_t kKeepFrameCapacity = 64 * 1024;
constexpr std::size_t kHeldBytes = 64 * 1024;  // held frames beyond this go at once
// Room the write buffer keeps between writes; a larger write lets its room go.
constexpr std::size_t kKeepWriteCapacity = 4 * kHeldBytes;
constexpr std::size_t kBurstFrames = 256;       // frames handed to the main thread at once, at most
constexpr std::size_t kBurstBytes = 1024 * 1024;
// While a hand-over waits: how often the reader looks at the socket, and how much it
// keeps for later before it only waits.
constexpr auto kReadAheadSlice = std::chrono::milliseconds(20);
constexpr std::size_t kAheadBytes = 16 * 1024 * 1024;

std::string ExceptionText(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace

TZvReadThread::TZvReadThread(TZvCommAdapterIndy& adapter)
    : TLoopingThread([this](TLoopingThread& t, std::exception_ptr e) { OnReaderException(t, e); }),
      logger_(TLogFactory::GetLogger("TZvReadThread")),
      adapter_(adapter) {}

TZvReadThread::~TZvReadThread() { TerminateAndWait(); }

long long TZvReadThread::ParseLengthField(std::string_view field) {
  std::size_t begin = 0;
  std::size_t end = field.size();
  while (begin < end && static_cast<unsigned char>(field[begin]) <= 32) ++begin;
  while (end > begin && static_cast<unsigned char>(field[end - 1]) <= 32) --end;
  if (begin < end && field[begin] == '+') ++begin;  // from_chars takes '-' but not '+'
  std::int64_t value = 0;
  const char* first = field.data() + begin;
  const char* last = field.data() + end;
  const auto [ptr, ec] = std::from_chars(first, last, value);
  if (first == last || ec != std::errc() || ptr != last) return 0;
  return value;
}

void TZvReadThread::Step() {
  TxbTCPClient& client = adapter_.GetClient();
  if (!ahead_.empty() || aheadFailure_) {
    DeliverAhead(client);
    return;
  }
  // Before a wait for data: the frames held for one write go now, unless a write is under
  // way; the reader never waits for one, so replies are read while a write is stuck.
  if (!HoldsWholeFrame(client.BufferedBytes())) adapter_.FlushUnlessWriting();
  switch (ReadFrame(client, kReadSliceMs, frameData_)) {
    case frSkipped:
      return;
    case frBody:
      if (adapter_.GetDirectDispatch()) {
        DeliverFrame();
      } else {
        DeliverBurst(client);
      }
      if (frameData_.capacity() > kKeepFrameCapacity) {
        std::string().swap(frameData_);  // do not sit on a large body between frames
      } else {
        frameData_.clear();
      }
      // Ended from inside the delivery, the adapter may be reconnected or gone: hands off.
      if (Terminated()) return;
      break;
    case frNothing:
      break;
  }
  if (ahead_.empty()) client.CheckForDisconnect();  // frames read ahead are delivered first
}

TFrameRead TZvReadThread::ReadFrame(TxbTCPClient& client, int waitMs, std::string& body) {
  try {
    return ReadFrameBody(client, waitMs, adapter_.GetMaxFrameSize(), body);
  } catch (const std::length_error&) {
    // Out of step with the stream for good: nothing more can be read, or sent, on it.
    client.Shutdown();
    throw;
  }
}

bool TZvReadThread::HoldsWholeFrame(std::string_view buffered) {
  if (buffered.size() < kLengthFieldSize) return false;
  const long long total = ParseLengthField(buffered.substr(0, kLengthFieldSize));
  return total <= static_cast<long long>(kLengthFieldSize) || static_cast<unsigned long long>(total) <= buffered.size();
}

void TZvReadThread::DeliverFrame() { adapter_.DoRead(frameData_); }

void TZvReadThread::DeliverBurst(TxbTCPClient& client) {
  // Every frame already whole in the buffer goes to the main thread in the same hand-over:
  // under a stream of replies one wake-up of the main thread serves many of them. What
  // the reader handles itself (pings) is answered at once and not handed over.
  const bool first = !adapter_.DoReaderFrame(frameData_);
  // Answering, the reader may have dropped the handler's last reference, and with it the
  // adapter: hands off.
  if (Terminated()) return;
  std::size_t count = 0;
  std::size_t bytes = frameData_.size();
  while (count < kBurstFrames && bytes < kBurstBytes && HoldsWholeFrame(client.BufferedBytes())) {
    if (burst_.size() == count) burst_.emplace_back();
    try {
      if (ReadFrame(client, 0, burst_[count]) != frBody) continue;
      const bool answered = adapter_.DoReaderFrame(burst_[count]);
      if (Terminated()) return;
      if (answered) continue;
    } catch (...) {
      // Raised after the frames before it are delivered; the stream is not read past it.
      aheadFailure_ = std::current_exception();
      break;
    }
    bytes += burst_[count].size();
    ++count;
  }
  if (first || count > 0) {
    Synchronize(
        [this, first, count] {
          if (first) DeliverFrame();
          for (std::size_t i = 0; i < count; ++i) {
            // Ended by a delivery, the adapter may be gone: the rest is not delivered.
            if (Terminated()) return;
            adapter_.DoRead(burst_[i]);
          }
        },
        [this, &client] { ReadAhead(client); }, kReadAheadSlice);
  }
  // The bodies keep their room for the next burst, as much as one burst reads in all: kept
  // place by place, bursts of different make-up would keep up to 256 large bodies.
  std::size_t kept = 0;
  for (std::string& body : burst_) {
    body.clear();
    if (body.capacity() > kKeepFrameCapacity || kept + body.capacity() > kBurstBytes) {
      std::string().swap(body);
    } else {
      kept += body.capacity();
    }
  }
  if (ahead_.empty() && aheadFailure_) std::rethrow_exception(std::exchange(aheadFailure_, nullptr));
}

void TZvReadThread::ReadAhead(TxbTCPClient& client) {
  // A busy main thread holds the delivery, not the server's pings behind it. The delivery
  // may end this reader and reuse or drop the connection: announced before Terminated()
  // is looked at, so that EndReadAhead sees this run or this run sees the end.
  readingAhead_.store(true);
  struct Done {
    std::atomic<bool>& flag;
    ~Done() {
      flag.store(false);
      TEventHost::WakeWaiters();
    }
  } done{readingAhead_};
  if (Terminated() || aheadFailure_) return;
  try {
    client.WaitForData(0);
    while (aheadBytes_ < kAheadBytes && HoldsWholeFrame(client.BufferedBytes())) {
      std::string body;
      if (ReadFrame(client, 0, body) != frBody) continue;
      const bool answered = adapter_.DoReaderFrame(body);
      if (Terminated()) return;  // the answer dropped the handler, and with it the adapter
      if (answered) continue;
      aheadBytes_ += body.size();
      ahead_.push_back(std::move(body));
    }
  } catch (...) {
    aheadFailure_ = std::current_exception();
  }
}

void TZvReadThread::EndReadAhead() {
  Terminate();
  if (IsCurrentThread()) return;  // dropped by an answer of ReadAhead itself, which then stops
  TEventHost::PumpUntil(TEventHost::Clock::time_point::max(), [this] { return !readingAhead_.load(); });
}

void TZvReadThread::DeliverAhead(TxbTCPClient& client) {
  std::deque<std::string> frames;
  frames.swap(ahead_);
  aheadBytes_ = 0;
  if (!frames.empty()) {
    Synchronize(
        [this, &frames] {
          for (const std::string& body : frames) {
            if (Terminated()) return;  // ended by a delivery: the rest is not delivered
            adapter_.DoRead(body);
          }
        },
        [this, &client] { ReadAhead(client); }, kReadAheadSlice);
  }
  if (ahead_.empty() && aheadFailure_) {
    std::rethrow_exception(std::exchange(aheadFailure_, nullptr));
  }
}

void TZvReadThread::OnReaderException(TLoopingThread& thread, std::exception_ptr error) {
  // An end that was asked for (stop, disconnect) is no failure worth a line, and
  // whoever asked may be replacing or dropping the adapter: hands off.
  if (thread.StopRequested()) return;
  // A write that ran out of time shut the socket down: that is why reading failed.
  std::string reason = adapter_.WriteFailure();
  if (reason.empty()) reason = ExceptionText(error);
  logger_->Info("TZvReadThread: " + reason);
  // Whoever ends this reader waits for it (or runs this hand-over while waiting), so
  // the adapter is still there.
  if (adapter_.GetDirectDispatch()) {
    adapter_.DoReaderEnd(reason);
  } else {
    Synchronize([this, &reason] { adapter_.DoReaderEnd(reason); });
  }
}

TZvCommAdapterIndy::TZvCommAdapterIndy() : client_(std::make_unique<TxbTCPClient>()) {}

TZvCommAdapterIndy::~TZvCommAdapterIndy() {
  try {
    EndReader(true);
  } catch (...) {
    // nothing sensible to do while being destroyed
  }
}

void TZvCommAdapterIndy::SetPort(int port) {
  CheckNotConnected();
  client_->SetPort(port);  // Connect refuses one outside 1..65535 rather than truncate it
}

int TZvCommAdapterIndy::GetPort() const { return client_->GetPort(); }

void TZvCommAdapterIndy::SetHost(const std::string& host) {
  CheckNotConnected();
  client_->SetHost(host);
}

std::string TZvCommAdapterIndy::GetHost() const { return client_->GetHost(); }

void TZvCommAdapterIndy::SetTls(const TTlsSettings& settings) {
  CheckNotConnected();
  client_->SetTls(settings);
}

void TZvCommAdapterIndy::Connect() {
  CheckNotConnected();
  LogTrace("Connect");
  connects_.fetch_add(1);
  EndReader(true);  // a reader left from a connection that ended without SocketDisconnect
  DropHeld();
  client_->Close();
  client_->Connect();
  try {
    {
      std::lock_guard lock(writeFailureMutex_);
      writeFailure_.clear();
    }
    SetReader(std::make_shared<TZvReadThread>(*this));
  } catch (...) {
    client_->Close();
    throw std::runtime_error("RSNoCreateListeningThread");
  }
}

void TZvCommAdapterIndy::StartReading() {
  TZvCommAdapter::StartReading();
  if (reader_) reader_->Start();
}

void TZvCommAdapterIndy::StopReading() {
  TZvCommAdapter::StopReading();
  if (reader_) reader_->Stop();
}

void TZvCommAdapterIndy::SocketDisconnect() { Disconnect(true); }

void TZvCommAdapterIndy::SocketDisconnectAtOnce() { Disconnect(false); }

void TZvCommAdapterIndy::Disconnect(bool pause) {
  LogTrace("SocketDisconnect");
  const bool live = client_->IsOpen();  // before ending the reader, which shuts the socket down
  std::exception_ptr failure;
  try {
    EndReader(true);
  } catch (...) {
    failure = std::current_exception();
  }
  // The pause lets a live server see the logout before the close; a connection the
  // server has already closed has nobody left to wait for.
  if (live && pause) {
    const std::uint64_t connect = connects_.load();
    Pause();
    // A window action during the pause may have dialled anew: that connection stays.
    if (connects_.load() != connect) {
      if (failure) std::rethrow_exception(failure);
      return;
    }
  }
  DropHeld();
  {
    // A write under way on another thread ends first; a stuck one is woken by the shutdown.
    std::unique_lock write(writeMutex_, std::try_to_lock);
    if (!write.owns_lock()) {
      client_->Shutdown();
      write.lock();
    }
    client_->Close();
  }
  if (failure) std::rethrow_exception(failure);
}

void TZvCommAdapterIndy::Pause() {
  if (!TEventHost::IsWindowedMainThread()) {
    std::this_thread::sleep_for(kDisconnectPause);
    return;
  }
  // A window must not freeze for the pause. The component is already marked inactive
  // and the handler not connected, so a window action nested here cannot close this
  // connection twice, and a request from it fails at once.
  const auto end = TEventHost::Clock::now() + kDisconnectPause;
  TEventHost::PumpUntil(end, [] { return false; }, TEventHost::TPumpScope::AllEvents);
}

std::shared_ptr<TZvReadThread> TZvCommAdapterIndy::Reader() const {
  std::lock_guard lock(readerMutex_);
  return reader_;
}

void TZvCommAdapterIndy::SetReader(std::shared_ptr<TZvReadThread> reader) {
  std::lock_guard lock(readerMutex_);
  reader_ = std::move(reader);
}

void TZvCommAdapterIndy::Send(const std::string& data) {
  if (const auto reader = Reader(); !reader || reader->Stopped()) {
    logger_->Trace("Connection is stopped. Do not transmit.");
    return;
  }
  std::unique_lock lock(writeMutex_);
  WriteWithHeld(data);
}

void TZvCommAdapterIndy::SendWithin(const std::string& data, int waitMs) {
  if (const auto reader = Reader(); !reader || reader->Stopped()) {
    logger_->Trace("Connection is stopped. Do not transmit.");
    return;
  }
  // Tried every millisecond rather than a timed lock: the logout is the only user, and
  // the thread sanitizer cannot follow a timed lock.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(0, waitMs));
  std::unique_lock lock(writeMutex_, std::try_to_lock);
  while (!lock.owns_lock() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    lock.try_lock();
  }
  if (!lock.owns_lock()) {
    throw ClosedSocketError("Not written: another write has held the connection for " + std::to_string(waitMs) +
                            " msec");
  }
  WriteWithHeld(data, waitMs);
}

void TZvCommAdapterIndy::SendBounded(const std::string& data, int limitMs) {
  if (const auto reader = Reader(); !reader || reader->Stopped()) {
    logger_->Trace("Connection is stopped. Do not transmit.");
    return;
  }
  std::unique_lock lock(writeMutex_);
  WriteWithHeld(data, limitMs);
}

void TZvCommAdapterIndy::WriteWithHeld(const std::string& data, int limitMs) {
  if (heldCount_.load() > 0) TakeHeld();
  if (writing_.empty()) {
    Write(data, limitMs);
    return;
  }
  writing_ += data;
  WriteTaken(limitMs);
}

void TZvCommAdapterIndy::Write(const std::string& bytes, int limitMs) {
  try {
    client_->Write(bytes, limitMs);
  } catch (const WriteTimeoutError& e) {
    // Part of a frame may be out: the connection ends, and the reader tells why.
    {
      std::lock_guard lock(writeFailureMutex_);
      writeFailure_ = e.what();
    }
    client_->Shutdown();
    throw;
  }
}

std::string TZvCommAdapterIndy::WriteFailure() const {
  std::lock_guard lock(writeFailureMutex_);
  return writeFailure_;
}

void TZvCommAdapterIndy::SetWriteTimeout(int milliseconds) { client_->SetWriteTimeout(milliseconds); }

void TZvCommAdapterIndy::SendHeld(const std::string& data) {
  if (const auto reader = Reader(); !reader || reader->Stopped()) {
    logger_->Trace("Connection is stopped. Do not transmit.");
    return;
  }
  bool full = false;
  {
    std::lock_guard heldLock(heldMutex_);
    held_ += data;
    heldCount_.fetch_add(1);
    full = held_.size() >= kHeldBytes;
  }
  if (full) Flush();
}

void TZvCommAdapterIndy::DropHeld() {
  std::lock_guard heldLock(heldMutex_);
  held_.clear();
  heldCount_.store(0);
}

void TZvCommAdapterIndy::Flush() {
  if (heldCount_.load() == 0) return;
  std::unique_lock lock(writeMutex_);
  WriteHeld(lock);
}

void TZvCommAdapterIndy::FlushUnlessWriting() {
  if (heldCount_.load() == 0) return;
  std::unique_lock lock(writeMutex_, std::try_to_lock);
  if (lock.owns_lock()) WriteHeld(lock);
}

void TZvCommAdapterIndy::WriteHeld(std::unique_lock<std::mutex>& /*writing*/) {
  TakeHeld();
  if (!writing_.empty()) WriteTaken(0);
}

void TZvCommAdapterIndy::TakeHeld() {
  // The two buffers trade places: each keeps its room for the next frames.
  writing_.clear();
  std::lock_guard heldLock(heldMutex_);
  writing_.swap(held_);
  heldCount_.store(0);
}

void TZvCommAdapterIndy::WriteTaken(int limitMs) {
  struct Trim {
    std::string& bytes;
    ~Trim() {
      bytes.clear();
      if (bytes.capacity() > kKeepWriteCapacity) std::string().swap(bytes);
    }
  } trim{writing_};
  Write(writing_, limitMs);
}

bool TZvCommAdapterIndy::Connected() { return client_->HasSocket() && client_->IsOpen(); }

void TZvCommAdapterIndy::DoRead(const std::string& data) {
  const auto handler = OnReadHandler();
  if (!handler) {
    logger_->Warn(GetName() + ": no OnRead handler set, frame of " + std::to_string(data.size()) +
                  " bytes dropped");
    return;
  }
  (*handler)(*this, data);
}

void TZvCommAdapterIndy::EndReader(bool wakeSocket) {
  // Held here: the wait below runs handed-over calls, and one of them may end this
  // same reader again and let it go while this call still waits for it.
  const std::shared_ptr<TZvReadThread> reader = reader_;
  if (!reader) return;
  reader->Terminate();
  // The shutdown wakes a reader blocked in the middle of a frame on a silent server.
  // One that cannot be waited for is delivering a frame, which led here: it finishes
  // on its own and leaves this adapter alone from now on.
  if (wakeSocket && reader->CanWaitHere() && !reader->Finished()) client_->Shutdown();
  // Nor may it still be reading on behind that frame once the connection is reused or gone.
  if (!reader->CanWaitHere()) reader->EndReadAhead();
  reader->TerminateAndRelease();
  if (Reader() == reader) SetReader(nullptr);
}

void TZvCommAdapterIndy::DoReaderEnd(const std::string& reason) {
  // A copy: the handler may drop the last reference to whoever set it.
  const TReaderEndEvent handler = GetOnReaderEnd();
  if (handler) handler(*this, reason);
}

}  // namespace ondrelxb
