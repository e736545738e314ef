// xbclient: one-shot requests, the administrative view and a small bench on the
// client library. A console program: frames are dispatched on the reader thread.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "Args.h"
#include "admin/AdminView.h"
#include "client/zvOndrelXBExpress.h"
#include "log/ZvLogFactory.h"
#include "qos/xbQosTypes.h"

namespace ondrelxb::xbclient {
namespace {

using Clock = std::chrono::steady_clock;

std::atomic<bool> g_interrupted{false};

extern "C" void OnSignal(int) { g_interrupted.store(true); }

// Days since 1899-12-30 as "YYYY-MM-DD HH:MM:SS.mmm" (no zone conversion).
std::string FormatDateTime(double days) {
  if (days == 0) return "0";
  const double ms = std::round((days - 25569.0) * 86400000.0);
  auto seconds = static_cast<std::time_t>(std::floor(ms / 1000.0));
  const int millis = static_cast<int>(ms - static_cast<double>(seconds) * 1000.0);
  std::tm tm{};
  if (gmtime_r(&seconds, &tm) == nullptr) return std::to_string(days);
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
  return text;
}

// Keys and QoS texts may end with a line end of their own.
std::string_view TrimLineEnd(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

IMsgUnitPtr PublishUnit(IXmlConverter& converter, const std::string& oid, std::string content) {
  const std::string key = converter.PublishKeyToXml(std::make_shared<TPublishKey>(oid));
  const std::string qos = converter.PublishQosToXml(std::make_shared<TPublishQos>());
  return std::make_shared<TMsgUnit>(key, std::move(content), qos);
}

class Client {
 public:
  explicit Client(const Args& args) : args_(args) {
    client_.SetHost(args.host);
    client_.SetPort(args.port);
    client_.SetConnectTimeout(static_cast<int>(std::ceil(args.connectTimeoutSeconds * 1000)));
    if (args.tls) client_.SetTls({true, args.caFile, args.certFile, args.keyFile});
    TOptionsConnect& options = *client_.GetOptionsConnect();
    options.SetSessionName(args.session);
    options.SetUserName(args.user);
    const char* password = std::getenv("XB_PASSWORD");
    options.SetPassWord(password != nullptr ? password : "");
  }

  ~Client() {
    // Leave politely even after a failed command; the command's error is what counts.
    if (client_.GetConnected()) {
      try {
        client_.Close();
      } catch (const std::exception&) {
      }
    }
  }

  std::string Password() const { return client_.GetOptionsConnect()->GetPassWord(); }

  int Run() {
    const std::string& cmd = args_.command;
    if (cmd == "subscribe") return Subscribe();
    client_.Open();
    int status = 0;
    if (cmd == "get") {
      status = Get();
    } else if (cmd == "view") {
      status = View();
    } else if (cmd == "publish") {
      status = Publish();
    } else if (cmd == "unsubscribe") {
      status = UnSubscribe();
    } else if (cmd == "erase") {
      status = Erase();
    } else if (cmd == "bench") {
      status = Bench();
    }
    client_.Close();
    return status;
  }

 private:
  IXmlBlasterAccess& Access() { return *client_.GetAccess(); }
  const std::string& Operand(std::size_t i) const { return args_.operands.at(i); }

  int Get() {
    auto key = std::make_shared<TGetKey>(Operand(0), args_.xpath);
    const IMsgUnitListPtr units = client_.Get(key, std::make_shared<TGetQos>());
    for (int i = 0; i < units->GetCount(); ++i) std::cout << units->Get(i)->GetContent() << '\n';
    return 0;
  }

  int View() {
    const AdminGet get = [this](const IGetKeyPtr& key, const IGetQosPtr& qos) { return client_.Get(key, qos); };
    const TAdminView view = LoadAdminView(get, args_.host);
    std::cout << (args_.json ? FormatAdminViewJson(view) : FormatAdminViewText(view));
    return 0;
  }

  int Publish() {
    const IPublishReturnQosPtr result = Access().Publish(PublishUnit(*Access().GetXmlConverter(), Operand(0), Operand(1)));
    std::cout << "state: " << result->GetState() << '\n'
              << "stateInfo: " << result->GetStateInfo() << '\n'
              << "rcvTimestamp: " << FormatDateTime(result->GetRcvTimestamp()) << '\n';
    return 0;
  }

  int UnSubscribe() {
    for (const auto& qos : Access().UnSubscribe(std::make_shared<TUnSubscribeKey>(Operand(0)))) {
      std::cout << qos->GetSubscriptionId() << '\n';
    }
    return 0;
  }

  int Erase() {
    const IMsgUnitListPtr units = Access().Erase(std::make_shared<TEraseKey>(Operand(0)), std::make_shared<TEraseQos>());
    for (int i = 0; i < units->GetCount(); ++i) std::cout << units->Get(i)->GetQos() << '\n';
    return 0;
  }

  int Subscribe() {
    const long wanted = args_.count.value_or(0);  // 0: no limit
    // Runs on the reader thread.
    client_.SetOnUpdate([this, wanted](const std::string&, const std::string& key, const std::string& content,
                                       const std::string& qos) {
      {
        std::lock_guard lock(updateMutex_);
        if (wanted != 0 && updatesSeen_ >= wanted) return;
        ++updatesSeen_;
        std::cout << "key: " << TrimLineEnd(key) << "\ncontent: " << content << "\nqos: " << TrimLineEnd(qos) << "\n"
                  << std::flush;
      }
      updateArrived_.notify_all();
    });
    // Runs on the reader thread, once, when the server or the network ends the connection.
    client_.SetOnConnectionLost([this](const std::string& reason) {
      {
        std::lock_guard lock(updateMutex_);
        lostReason_ = reason.empty() ? std::string("connection lost") : reason;
      }
      updateArrived_.notify_all();
    });
    client_.Open();
    const ISubscribeReturnQosPtr subscription =
        Access().Subscribe(std::make_shared<TSubscribeKey>(Operand(0)), std::make_shared<TSubscribeQos>());

    const auto deadline = args_.timeoutSeconds
                              ? Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                   std::chrono::duration<double>(*args_.timeoutSeconds))
                              : Clock::time_point::max();
    long got = 0;
    std::string lost;
    {
      std::unique_lock lock(updateMutex_);
      while (!(wanted != 0 && updatesSeen_ >= wanted) && lostReason_.empty() && !g_interrupted.load() &&
             Clock::now() < deadline) {
        updateArrived_.wait_until(lock, std::min(deadline, Clock::now() + std::chrono::milliseconds(100)));
      }
      got = updatesSeen_;
      lost = lostReason_;
    }
    if (!lost.empty() && !(wanted != 0 && got >= wanted)) {
      client_.Close();  // releases the dead connection at once
      std::cout.flush();
      std::cerr << "xbclient: connection lost after " << got << " updates: " << lost << "\n";
      return 1;
    }
    auto key = std::make_shared<TUnSubscribeKey>(subscription->GetSubscriptionId());
    Access().UnSubscribe(key);
    client_.Close();
    if (wanted != 0 && got < wanted) {
      std::cerr << "xbclient: " << (g_interrupted.load() ? "interrupted" : "timed out") << " after " << got
                << " of " << wanted << " updates\n";
      return 1;
    }
    return 0;
  }

  int Bench() {
    const long count = args_.count.value_or(1000);
    const std::string content(static_cast<std::size_t>(args_.size.value_or(100)), 'x');
    const std::string oid = "xbclient.bench";
    IXmlBlasterAccess& access = Access();
    const IMsgUnitPtr unit = PublishUnit(*access.GetXmlConverter(), oid, content);
    access.Publish(unit);

    auto key = std::make_shared<TGetKey>(oid, false);
    auto qos = std::make_shared<TGetQos>();
    for (int i = 0; i < 10; ++i) client_.Get(key, qos);  // warm-up
    std::vector<double> micros;
    micros.reserve(static_cast<std::size_t>(count));
    for (long i = 0; i < count && !g_interrupted.load(); ++i) {
      const auto start = Clock::now();
      const IMsgUnitListPtr units = client_.Get(key, qos);
      micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
      if (units->GetCount() != 1 || units->Get(0)->GetContent().size() != content.size()) {
        throw std::runtime_error("bench: the get returned something else than the published message");
      }
    }
    std::sort(micros.begin(), micros.end());
    auto at = [&](double q) { return micros[std::min(micros.size() - 1, static_cast<std::size_t>(q * micros.size()))]; };
    std::printf("get round trip, %zu requests, %zu-byte content: min %.1f us, median %.1f us, p99 %.1f us\n",
                micros.size(), content.size(), micros.front(), at(0.5), at(0.99));

    const auto start = Clock::now();
    long published = 0;
    for (; published < count && !g_interrupted.load(); ++published) access.Publish(unit);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("publish, %ld messages of %zu bytes: %.0f msg/s, %.2f MB/s\n", published, content.size(),
                published / seconds, published * static_cast<double>(content.size()) / seconds / 1e6);
    access.Erase(std::make_shared<TEraseKey>(oid), std::make_shared<TEraseQos>());
    return 0;
  }

  const Args& args_;
  // Used by the update event, so declared before the component that calls it.
  std::mutex updateMutex_;
  std::condition_variable updateArrived_;
  long updatesSeen_ = 0;
  std::string lostReason_;
  TOndrelXBExpress client_;
};

}  // namespace
}  // namespace ondrelxb::xbclient

int main(int argc, char** argv) {
  using namespace ondrelxb;
  using namespace ondrelxb::xbclient;
  const ParseResult parsed = ParseArgs(argc, argv);
  if (parsed.args.help) {
    std::cout << UsageText();
    return 0;
  }
  if (!parsed.error.empty()) {
    std::cerr << "xbclient: " << parsed.error << "\n" << UsageText();
    return 2;
  }
  const Args& args = parsed.args;

  const ILoggingPtr logger = TLogFactory::GetLogger();
  logger->SetConsoleOutput(args.verbose || args.trace);
  logger->SetLevel(args.trace ? llTrace : args.verbose ? llDebug : llWarn);
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);

  std::string password;
  try {
    Client client(args);
    password = client.Password();
    return client.Run();
  } catch (const std::exception& e) {
    std::cout.flush();
    std::cerr << "xbclient: " << RedactLoginSecrets(e.what(), password) << "\n";
    return 1;
  }
}
