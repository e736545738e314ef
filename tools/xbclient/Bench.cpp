#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "Commands.h"
#include "Json.h"
#include "Pipeline.h"

namespace ondrelxb::xbclient {
namespace {

// A topic of this run's own, so that benches at once do not erase each other's.
std::string BenchTopic() {
  std::random_device random;
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, "%ld.%08x", static_cast<long>(::getpid()), random());
  return std::string("xbclient.bench.") + suffix;
}

}  // namespace

int RunBench(Session& session, const Args& args) {
  const long count = args.count.value_or(1000);
  const std::string content(static_cast<std::size_t>(args.size.value_or(100)), 'x');
  const std::string oid = BenchTopic();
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
  Json json;
  json["topic"] = oid;
  json["get"] = {{"requests", micros.size()},
                 {"bytes", content.size()},
                 {"minUs", micros.front()},
                 {"medianUs", at(0.5)},
                 {"p99Us", at(0.99)}};
  if (Interrupted()) {
    // What was measured is whole; the publish part is not run.
    WriteOut(args.json ? JsonLine(json) : std::string(line), true);
    return kInterruptedStatus;
  }
  std::string out = line;

  const auto window = static_cast<std::size_t>(args.window.value_or(1));
  PublishPipeline pipeline(client, window);
  const auto start = Clock::now();
  while (pipeline.sent() < count && !Interrupted()) pipeline.Add(oid, content);
  if (!Interrupted()) pipeline.Finish();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const long published = pipeline.done();
  if (published > 0) {
    std::snprintf(line, sizeof line, "publish, %ld messages of %zu bytes: %.0f msg/s, %.2f MB/s\n", published,
                  content.size(), published / seconds, published * static_cast<double>(content.size()) / seconds / 1e6);
    out += line;
    json["publish"] = {{"messages", published},
                       {"window", window},
                       {"bytes", content.size()},
                       {"perSecond", published / seconds},
                       {"megabytesPerSecond", published * static_cast<double>(content.size()) / seconds / 1e6}};
  }
  WriteOut(args.json ? JsonLine(json) : out, true);
  if (Interrupted()) return kInterruptedStatus;
  client.erase(oid);
  return 0;
}

}  // namespace ondrelxb::xbclient
