/*
 * Runs the input through the simulator's code twice, first through the frame codec alone and then
 * through a whole server. RoundTrip walks the input frame by frame and encodes and decodes again
 * whatever decodes. The entry then feeds the same bytes to a new Server and walks its reply with
 * the same length checks, but there a bad length or a FrameError is a finding, while in the input
 * it is tolerated.
 */
#include <string>

#include "FuzzEntries.h"
#include "Frame.h"
#include "Server.h"

namespace ondrelxb::fuzz {

namespace {

bool SameFrame(const xbsim::Frame& a, const xbsim::Frame& b) {
  // The unit counts are compared here, so the loop below can index b.units by a's size.
  if (a.type != b.type || a.requestId != b.requestId || a.method != b.method || a.sessionId != b.sessionId ||
      a.units.size() != b.units.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.units.size(); ++i) {
    if (a.units[i].qos != b.units[i].qos || a.units[i].key != b.units[i].key ||
        a.units[i].content != b.units[i].content) {
      return false;
    }
  }
  return true;
}

// The codec alone: every frame that decodes encodes back to the same frame.
void RoundTrip(std::string_view data) {
  std::string_view rest = data;
  while (rest.size() >= xbsim::kLengthFieldSize) {
    const auto length = xbsim::ParseLengthField(rest.substr(0, xbsim::kLengthFieldSize));
    // Without a usable length the start of the next frame is unknown, so the walk ends here.
    if (!length || *length < xbsim::kMinFrameSize || *length > rest.size()) return;
    const std::string_view body = rest.substr(xbsim::kLengthFieldSize, *length - xbsim::kLengthFieldSize);
    // The frame is dropped before it is decoded, so the continue after a FrameError goes on with
    // the next one.
    rest.remove_prefix(*length);
    xbsim::Frame frame;
    try {
      frame = xbsim::DecodeBody(body);
    } catch (const xbsim::FrameError&) {
      continue;
    }
    for (const bool padBlanks : {false, true}) {
      const std::string encoded = xbsim::EncodeFrame(frame, padBlanks);
      const auto again = xbsim::ParseLengthField(std::string_view(encoded).substr(0, xbsim::kLengthFieldSize));
      Require(again && *again == encoded.size(), "encoded length field is wrong");
      // This decode stands outside the try, so an encoded frame that does not decode is a finding.
      Require(SameFrame(xbsim::DecodeBody(std::string_view(encoded).substr(xbsim::kLengthFieldSize)), frame),
              "frame changed in a round trip");
    }
  }
}

}  // namespace

// The bytes as one connection's input to a fresh server: whatever comes in, what the
// server sends back is whole, well-formed frames.
void XbsimFrameEntry(std::string_view data) {
  RoundTrip(data);
  xbsim::Options options;
  options.acceptAny = true;
  options.quiet = true;
  xbsim::Server server(options);
  std::string_view sent;
  // The string needs a name of its own, as sent is only a view into it.
  const std::string reply = server.Feed(data);
  sent = reply;
  while (!sent.empty()) {
    Require(sent.size() >= xbsim::kLengthFieldSize, "a partial length field was sent");
    const auto length = xbsim::ParseLengthField(sent.substr(0, xbsim::kLengthFieldSize));
    Require(length && *length >= xbsim::kMinFrameSize && *length <= sent.size(), "a bad length field was sent");
    const xbsim::Frame frame = xbsim::DecodeBody(sent.substr(xbsim::kLengthFieldSize, *length - xbsim::kLengthFieldSize));
    Require(frame.type == 'R' || frame.type == 'E' || frame.type == 'I', "a frame of unknown type was sent");
    sent.remove_prefix(*length);
  }
}

}  // namespace ondrelxb::fuzz
