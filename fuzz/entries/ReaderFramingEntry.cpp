#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "FuzzEntries.h"
#include "log/ZvLogFactory.h"
#include "platform/Errors.h"
#include "transport/ZvCommAdapterIndy.h"

namespace ondrelxb::fuzz {

namespace {

constexpr std::size_t kMaxFrame = 1 << 20;

// Stands in for the TCP client: each wait lets the next piece arrive; a read that
// needs more than has arrived takes the following pieces, and past the last one the
// peer has closed the connection.
class PieceSource {
 public:
  explicit PieceSource(std::deque<std::string_view> pieces) : pieces_(std::move(pieces)) {}

  void WaitForData(int) { Arrive(); }
  bool InputBufferIsEmpty() const { return pos_ == buffer_.size(); }
  std::string_view BufferedBytes() const { return std::string_view(buffer_).substr(pos_); }
  bool Exhausted() const { return pieces_.empty() && InputBufferIsEmpty(); }
  std::string ReadExact(std::ptrdiff_t n) {
    std::string out;
    if (n > 0) ReadExactInto(out, static_cast<std::size_t>(n));
    return out;
  }
  void ReadExactInto(std::string& out, std::size_t n) {
    while (buffer_.size() - pos_ < n) {
      if (pieces_.empty()) throw ConnectionClosedError("closed by the peer");
      Arrive();
    }
    out.assign(buffer_, pos_, n);
    pos_ += n;
  }

 private:
  void Arrive() {
    if (pieces_.empty()) return;
    buffer_.erase(0, pos_);
    pos_ = 0;
    buffer_.append(pieces_.front());
    pieces_.pop_front();
  }

  std::deque<std::string_view> pieces_;
  std::string buffer_;
  std::size_t pos_ = 0;
};

struct Outcome {
  std::vector<std::string> bodies;
  int end = 0;  // 0: all consumed, 1: closed mid-frame, 2: over the maximum
  bool operator==(const Outcome&) const = default;
};

Outcome RunReader(std::deque<std::string_view> pieces) {
  PieceSource source(std::move(pieces));
  Outcome outcome;
  std::string body;
  try {
    while (!source.Exhausted()) {
      if (ReadFrameBody(source, 0, kMaxFrame, body) == frBody) {
        Require(!body.empty(), "an empty body was delivered");
        outcome.bodies.push_back(body);
      }
    }
  } catch (const ConnectionClosedError&) {
    outcome.end = 1;
  } catch (const std::length_error&) {
    outcome.end = 2;
  }
  return outcome;
}

}  // namespace

// Input: one byte giving the number of cuts (low 4 bits), one byte per cut giving a
// piece length, then the byte stream. The stream must frame the same whatever the cuts.
void ReaderFramingEntry(std::string_view data) {
  if (data.empty()) return;
  static const bool quiet = [] {
    TLogFactory::GetLogger()->SetLevel(llFatal);
    return true;
  }();
  (void)quiet;
  std::size_t cuts = static_cast<unsigned char>(data[0]) & 0x0f;
  data.remove_prefix(1);
  cuts = std::min(cuts, data.size());
  const std::string_view sizes = data.substr(0, cuts);
  const std::string_view stream = data.substr(cuts);

  std::deque<std::string_view> pieces;
  std::string_view rest = stream;
  for (const char size : sizes) {
    const std::size_t n = std::min<std::size_t>(rest.size(), static_cast<unsigned char>(size) + 1);
    pieces.push_back(rest.substr(0, n));
    rest.remove_prefix(n);
  }
  if (!rest.empty()) pieces.push_back(rest);

  const Outcome cut = RunReader(pieces);
  const Outcome whole = RunReader(stream.empty() ? std::deque<std::string_view>{} : std::deque{stream});
  Require(cut == whole, "framing depends on how the bytes arrive");
  std::size_t delivered = 0;
  for (const std::string& b : whole.bodies) delivered += b.size() + 10;
  Require(delivered <= stream.size(), "more bytes delivered than received");
}

}  // namespace ondrelxb::fuzz
