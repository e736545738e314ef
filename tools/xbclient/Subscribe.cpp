#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "Commands.h"
#include "Format.h"
#include "Json.h"

namespace ondrelxb::xbclient {
namespace {

// How often a wait looks whether the reader of standard output has gone.
constexpr std::chrono::milliseconds kOutputCheck(200);

// What the handlers tell the waiting main thread, under the session's wait lock.
// Shared with the handlers, which the client may keep after the command.
struct Progress {
  long seen = 0;
  std::string lost;    // why the connection ended; empty while it lasts
  int reconnects = 0;  // connected states told so far, on the dispatcher only
};

// The server's own topics ("__sys__...", "__cmd:...") are not shown by --all.
bool Administrative(const xb::Message& m) { return m.topic.rfind("__", 0) == 0; }

}  // namespace

std::string MessageText(const xb::Message& m, const Args& args, bool withTopic) {
  if (args.json) return JsonLine(MessageJson(m));
  if (args.raw) return m.content;
  return (withTopic ? EscapeLine(m.topic) + "\t" : std::string()) + EscapeLine(m.content) + "\n";
}

int RunSubscribe(Session& session, const Args& args) {
  const long wanted = args.count.value_or(0);  // 0: no limit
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
  const auto print = [&session, &args, progress, wanted](const xb::Message& m) {
    if (args.noInitial && m.initial) return;
    if (args.all && Administrative(m)) return;
    session.Notify([&] {
      if (wanted != 0 && progress->seen >= wanted) return;
      if (!WriteOut(MessageText(m, args, true))) return;
      ++progress->seen;
    });
  };
  // Point-to-point messages, and whatever no subscription of this login claims.
  if (args.ptp) session.Xb().on_message(print);
  std::optional<xb::Subscription> subscription;
  if (args.all || !args.operands.empty()) {
    const xb::SubscribeOptions options{.xpath = args.xpath || args.all, .initial = !args.noInitial};
    subscription.emplace(session.Xb().subscribe(args.all ? "//key" : args.operands[0], print, options));
  }

  const auto deadline = args.timeoutSeconds ? Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                                 std::chrono::duration<double>(*args.timeoutSeconds))
                                            : Clock::time_point::max();
  const auto ended = [&] {
    return (wanted != 0 && progress->seen >= wanted) || !progress->lost.empty() || OutputClosed();
  };
  while (!Interrupted() && Clock::now() < deadline && !session.Locked(ended)) {
    session.WaitOwn(std::min(deadline, Clock::now() + kOutputCheck), ended);
  }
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
  if (subscription) subscription->unsubscribe();
  session.LogOut();
  if (wanted != 0 && got < wanted && !OutputClosed()) {
    std::fprintf(stderr, "xbclient: timed out after %ld of %ld updates\n", got, wanted);
    return 1;
  }
  return 0;
}

}  // namespace ondrelxb::xbclient
