#include <chrono>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Commands.h"
#include "Format.h"
#include "Input.h"
#include "Json.h"
#include "Pipeline.h"

namespace ondrelxb::xbclient {
namespace {

constexpr std::size_t kDefaultLinesWindow = 64;

xb::PublishOptions OptionsFrom(const Args& args) {
  xb::PublishOptions options;
  options.persistent = args.persistent;
  if (args.priority) options.priority = *args.priority;
  if (args.mime) options.content_mime = *args.mime;
  if (args.lifetimeSeconds) {
    options.life_time = std::chrono::milliseconds(static_cast<long long>(std::llround(*args.lifetimeSeconds * 1000)));
  }
  options.destinations = args.destinations;
  options.properties = args.properties;
  return options;
}

int PrintReceipt(const xb::PublishReceipt& receipt, bool json) {
  const QosValues qos = ReadQosValues(receipt.qos_xml);
  const std::vector<std::pair<std::string, std::string>> fields = {
      {"state", qos.state},
      {"stateInfo", qos.stateInfo},
      {"oid", qos.oid},
      {"rcvTimestamp", qos.rcvNanos.empty() ? std::string() : TimestampText(qos.rcvNanos)},
  };
  std::string out;
  Json object = Json::object();
  for (const auto& [name, value] : fields) {
    if (value.empty()) continue;
    out += name + ": " + value + "\n";
    object[name] = value;
  }
  WriteOut(json ? JsonLine(object) : out);
  return 0;
}

// One object of `subscribe --json` as a publish: its topic (unless the command line
// names one), its content and what it says of the message; what the command line
// sets wins. False for a notice that is no message (an erased topic).
bool FromJsonLine(const std::string& line, const Args& args, std::string& topic, std::string& content,
                  xb::PublishOptions& options) {
  const Json object = Json::parse(line, nullptr, false);
  if (!object.is_object()) throw std::runtime_error("not a JSON object");
  if (const auto state = object.find("state"); state != object.end() && state->is_string() && *state != "OK") {
    return false;
  }
  if (!args.operands.empty()) {
    topic = args.operands[0];
  } else if (const auto oid = object.find("oid"); oid != object.end() && oid->is_string() && !oid->empty()) {
    topic = oid->get<std::string>();
  } else {
    throw std::runtime_error("no \"oid\" and no OID on the command line");
  }
  const std::optional<std::string> bytes = TakeBytes(object, "content");
  if (!bytes) throw std::runtime_error("no \"content\" or \"content_base64\"");
  content = *bytes;
  options = OptionsFrom(args);
  if (const auto mime = object.find("contentMime"); !args.mime && mime != object.end() && mime->is_string() &&
                                                     !mime->empty()) {
    options.content_mime = mime->get<std::string>();
  }
  if (const auto p = object.find("priority"); !args.priority && p != object.end() && p->is_number_integer()) {
    options.priority = p->get<int>();
  }
  if (const auto p = object.find("persistent"); !args.persistent && p != object.end() && p->is_boolean()) {
    options.persistent = p->get<bool>();
  }
  if (const auto props = object.find("properties"); props != object.end() && props->is_object()) {
    std::vector<std::pair<std::string, std::string>> own;
    for (const auto& [name, value] : props->items()) {
      // The server's own marks ("__isInitialUpdate") are its to set.
      if (name.rfind("__", 0) == 0 || !value.is_string()) continue;
      bool given = false;
      for (const auto& [cliName, cliValue] : args.properties) given = given || cliName == name;
      if (!given) own.emplace_back(name, value.get<std::string>());
    }
    options.properties.insert(options.properties.begin(), own.begin(), own.end());
  }
  return true;
}

// One publish a line of the input, args.window of them in flight; prints a summary.
int PublishLines(Session& session, const Args& args) {
  LineInput input(args.file);
  PublishPipeline pipeline(session.Xb(), args.window ? static_cast<std::size_t>(*args.window) : kDefaultLinesWindow);
  const xb::PublishOptions common = OptionsFrom(args);
  long skipped = 0;
  std::vector<long> lineOf;  // the input line of each publish, for the error
  std::string line, topic, content;
  const auto start = Clock::now();
  try {
    while (!Interrupted() && input.Next(line)) {
      if (!args.ndjson) {
        pipeline.Add(args.operands.at(0), std::move(line), common);
        continue;
      }
      xb::PublishOptions options;
      bool message = false;
      try {
        message = FromJsonLine(line, args, topic, content, options);
      } catch (const std::exception& e) {
        throw std::runtime_error("line " + std::to_string(input.number()) + ": " + e.what());
      }
      if (!message) {
        ++skipped;
        continue;
      }
      lineOf.push_back(input.number());
      pipeline.Add(topic, std::move(content), std::move(options));
    }
    if (!Interrupted()) pipeline.Finish();
  } catch (const xb::error&) {
    if (pipeline.failed() > 0 && !Interrupted()) {
      const long failed = pipeline.failed();
      const long at = args.ndjson ? lineOf.at(static_cast<std::size_t>(failed - 1)) : failed;
      std::fprintf(stderr, "xbclient: the publish of line %ld failed, after %ld published\n", at, failed - 1);
    }
    throw;
  }
  if (Interrupted()) return kInterruptedStatus;
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const long published = pipeline.done();
  const double rate = seconds > 0 ? published / seconds : 0;
  if (args.json) {
    Json summary = {{"published", published}, {"seconds", seconds}, {"perSecond", rate}};
    if (args.ndjson) summary["skipped"] = skipped;
    WriteOut(JsonLine(summary));
  } else {
    char text[160];
    std::snprintf(text, sizeof text, "published %ld messages in %.3f s (%.0f/s)", published, seconds, rate);
    std::string out = text;
    if (skipped > 0) out += ", skipped " + std::to_string(skipped) + " notices";
    WriteOut(out + "\n");
  }
  return 0;
}

}  // namespace

int RunPublish(Session& session, const Args& args) {
  if (args.lines || args.ndjson) return PublishLines(session, args);
  const std::string& oid = args.operands.at(0);
  // "-": standard input, whole; --file: the file's bytes.
  const bool fromInput = !args.file.empty() || args.operands.at(1) == "-";
  const std::string content = fromInput ? ReadWhole(args.file) : args.operands.at(1);
  return PrintReceipt(session.Xb().publish(oid, content, OptionsFrom(args)), args.json);
}

}  // namespace ondrelxb::xbclient
