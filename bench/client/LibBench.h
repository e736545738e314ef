#pragma once

// What the console and the windowed bench programs share: a logged-in client
// component and the timed get loop.

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "../BenchStats.h"
#include "client/zvOndrelXBExpress.h"
#include "qos/xbQosTypes.h"

namespace libbench {

inline std::unique_ptr<ondrelxb::TOndrelXBExpress> OpenClient(int port, const std::string& name) {
  auto client = std::make_unique<ondrelxb::TOndrelXBExpress>();
  client->SetHost("127.0.0.1");
  client->SetPort(port);
  client->GetOptionsConnect()->SetSessionName(name);
  client->GetOptionsConnect()->SetUserName(name);
  // BENCH_TLS_CA=FILE: the same over TLS, verified against that CA.
  if (const char* ca = std::getenv("BENCH_TLS_CA"); ca != nullptr && *ca != '\0') {
    client->SetTls({true, ca, {}, {}});
  }
  return client;
}

// Get round trips through the component; a tenth of them (at least 100) warm up first.
inline void GetRoundTrips(ondrelxb::TOndrelXBExpress& client, const std::string& oid, int count,
                          const std::string& prefix) {
  const int warmup = std::max(100, count / 10);
  std::vector<double> times;
  times.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < warmup + count; ++i) {
    const auto start = benchstats::Clock::now();
    const ondrelxb::IMsgUnitListPtr units =
        client.Get(std::make_shared<ondrelxb::TGetKey>(oid, false), std::make_shared<ondrelxb::TGetQos>());
    const auto end = benchstats::Clock::now();
    if (units->GetCount() != 1) throw std::runtime_error("the get returned no message");
    if (i >= warmup) times.push_back(benchstats::Micros(end - start));
  }
  benchstats::Result(prefix + "_median", benchstats::Percentile(times, 50), "us");
  benchstats::Result(prefix + "_p99", benchstats::Percentile(times, 99), "us");
}

}  // namespace libbench
