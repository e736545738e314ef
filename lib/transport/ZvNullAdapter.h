#pragma once

// An adapter without a network, for driving the protocol handler by hand (tests,
// fuzzing, in-process benchmarks): every operation does nothing; a subclass overrides
// what it needs, usually Send.

#include <string>

#include "transport/ZvCommAdapter.h"

namespace ondrelxb {

class TZvNullAdapter : public TZvCommAdapter {
 public:
  void SetPort(int /*port*/) override {}
  int GetPort() const override { return 0; }
  void SetHost(const std::string& /*host*/) override {}
  std::string GetHost() const override { return {}; }
  void Connect() override {}
  void SocketDisconnect() override {}
  bool Connected() override { return true; }
  void Send(const std::string& /*data*/) override {}
  std::string GetName() const override { return "TZvNullAdapter"; }
};

}  // namespace ondrelxb
