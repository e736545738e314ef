#include <cstdio>
#include <memory>
#include <string>

#include "Commands.h"
#include "Format.h"
#include "Json.h"

namespace ondrelxb::xbclient {
namespace {

// One update as three labelled lines, or with --json one object on a line.
std::string UpdateText(const xb::Message& m, bool json) {
  if (!json) {
    std::string out = "key: ";
    out.append(TrimLineEnd(m.key_xml));
    out += "\ncontent: " + m.content + "\nqos: ";
    out.append(TrimLineEnd(m.qos_xml));
    return out + "\n";
  }
  const QosValues keyValues = ReadQosValues(m.key_xml);
  const QosValues qosValues = ReadQosValues(m.qos_xml);
  JsonObject object;
  object.Text("oid", keyValues.oid)
      .Text("key", TrimLineEnd(m.key_xml))
      .Text("content", m.content)
      .Text("qos", TrimLineEnd(m.qos_xml))
      .Text("sender", qosValues.sender)
      .Text("rcvTimestamp", qosValues.rcvNanos.empty() ? std::string() : TimestampText(qosValues.rcvNanos));
  return object.Done() + "\n";
}

// What the handlers tell the waiting main thread, under the session's wait lock.
// Shared with the handlers, which the client may keep after the command.
struct Progress {
  long seen = 0;
  std::string lost;  // why the connection ended; empty while it lasts
  int reconnects = 0;  // connected states told so far, on the dispatcher only
};

}  // namespace

int RunSubscribe(Session& session, const Args& args) {
  const long wanted = args.count.value_or(0);  // 0: no limit
  const bool json = args.json;
  const auto progress = std::make_shared<Progress>();
  // Runs on the dispatcher, once, when the server or the network ends the connection.
  session.Xb().on_state([&session, progress](xb::State state, std::error_code) {
    // With --reconnect the client logs in again by itself: only say so.
    if (state == xb::State::reconnecting) {
      std::fprintf(stderr, "xbclient: connection lost: %s; reconnecting\n", session.Xb().lost_reason().c_str());
      return;
    }
    if (state == xb::State::connected && progress->reconnects++ > 0) {
      std::fprintf(stderr, "xbclient: connected again\n");
      return;
    }
    if (state != xb::State::lost) return;
    const std::string reason = session.Xb().lost_reason();
    session.Notify([&] { progress->lost = reason.empty() ? std::string("connection lost") : reason; });
  });
  // Runs on the dispatcher.
  xb::Subscription subscription =
      session.Xb().subscribe(args.operands.at(0), [&session, progress, wanted, json](const xb::Message& m) {
        session.Notify([&] {
          if (wanted != 0 && progress->seen >= wanted) return;
          if (!WriteOut(UpdateText(m, json))) return;
          ++progress->seen;
        });
      });

  const auto deadline = args.timeoutSeconds ? Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                                 std::chrono::duration<double>(*args.timeoutSeconds))
                                            : Clock::time_point::max();
  session.WaitOwn(deadline, [&] { return (wanted != 0 && progress->seen >= wanted) || !progress->lost.empty(); });
  const auto [got, lost] = session.Locked([&] { return std::make_pair(progress->seen, progress->lost); });
  if (!lost.empty() && !(wanted != 0 && got >= wanted) && !Interrupted()) {
    session.Xb().close();  // releases the dead connection at once
    std::fprintf(stderr, "xbclient: connection lost after %ld updates: %s\n", got, lost.c_str());
    return 1;
  }
  if (Interrupted()) {
    session.LogOut();  // bounded; the subscription ends with the session
    return kInterruptedStatus;
  }
  subscription.unsubscribe();
  session.LogOut();
  if (wanted != 0 && got < wanted) {
    std::fprintf(stderr, "xbclient: timed out after %ld of %ld updates\n", got, wanted);
    return 1;
  }
  return 0;
}

}  // namespace ondrelxb::xbclient
