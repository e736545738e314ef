#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include "Commands.h"
#include "Json.h"

namespace ondrelxb::xbclient {

int RunBench(Session& session, const Args& args) {
  const long count = args.count.value_or(1000);
  const std::string content(static_cast<std::size_t>(args.size.value_or(100)), 'x');
  const std::string oid = "xbclient.bench";
  xb::Client& client = session.Xb();
  client.publish(oid, content);

  for (int i = 0; i < 10 && !Interrupted(); ++i) client.get(oid);  // warm-up
  std::vector<double> micros;
  micros.reserve(static_cast<std::size_t>(count));
  for (long i = 0; i < count && !Interrupted(); ++i) {
    const auto start = Clock::now();
    const std::vector<xb::Message> messages = client.get(oid);
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (messages.size() != 1 || messages.front().content.size() != content.size()) {
      throw std::runtime_error("bench: the get returned something else than the published message");
    }
  }
  if (micros.empty()) return kInterruptedStatus;  // nothing measured: no figures
  std::sort(micros.begin(), micros.end());
  auto at = [&](double q) { return micros[std::min(micros.size() - 1, static_cast<std::size_t>(q * micros.size()))]; };
  char line[200];
  std::snprintf(line, sizeof line,
                "get round trip, %zu requests, %zu-byte content: min %.1f us, median %.1f us, p99 %.1f us\n",
                micros.size(), content.size(), micros.front(), at(0.5), at(0.99));
  JsonObject getJson;
  getJson.Number("requests", static_cast<double>(micros.size()))
      .Number("bytes", static_cast<double>(content.size()))
      .Number("minUs", micros.front())
      .Number("medianUs", at(0.5))
      .Number("p99Us", at(0.99));
  if (Interrupted()) {
    // What was measured is whole; the publish part is not run.
    WriteOut(args.json ? JsonObject().Raw("get", getJson.Done()).Done() + "\n" : std::string(line), true);
    return kInterruptedStatus;
  }
  std::string out = line;

  // `window` publishes in flight: the next goes out as soon as the oldest is answered.
  const auto window = static_cast<std::size_t>(args.window.value_or(1));
  std::deque<std::future<xb::PublishReceipt>> inFlight;
  const auto start = Clock::now();
  long sent = 0;
  long published = 0;
  // A full window waits for a quarter of it to be answered, not for each reply: one
  // wake-up per burst, and the burst goes out in few writes. Replies come in order.
  const std::size_t burst = std::max<std::size_t>(1, window / 4);
  const auto ready = [](const std::future<xb::PublishReceipt>& f) {
    return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  };
  while (published < count && !Interrupted()) {
    for (; sent < count && inFlight.size() < window; ++sent) inFlight.push_back(client.publish_async(oid, content));
    inFlight[std::min(burst, inFlight.size()) - 1].wait();
    do {
      inFlight.front().get();  // raises the request's error
      inFlight.pop_front();
      ++published;
    } while (!inFlight.empty() && ready(inFlight.front()));
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (published > 0) {
    std::snprintf(line, sizeof line, "publish, %ld messages of %zu bytes: %.0f msg/s, %.2f MB/s\n", published,
                  content.size(), published / seconds, published * static_cast<double>(content.size()) / seconds / 1e6);
    out += line;
  }
  JsonObject json;
  json.Raw("get", getJson.Done());
  if (published > 0) {
    json.Raw("publish", JsonObject()
                            .Number("messages", static_cast<double>(published))
                            .Number("window", static_cast<double>(window))
                            .Number("bytes", static_cast<double>(content.size()))
                            .Number("perSecond", published / seconds)
                            .Number("megabytesPerSecond", published * static_cast<double>(content.size()) / seconds / 1e6)
                            .Done());
  }
  WriteOut(args.json ? json.Done() + "\n" : out, true);
  if (Interrupted()) return kInterruptedStatus;
  client.erase(oid);
  return 0;
}

}  // namespace ondrelxb::xbclient
