// A server that stops reading: no write outlasts the request time-out; the connection
// ends as lost, saying why, and nothing waits for the stuck bytes.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "platform/Errors.h"
#include "support/HandlerFixture.h"
#include "support/PumpUntil.h"
#include "support/Watchdog.h"

namespace ondrelxb {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class StoppedReader : public testing::HandlerFixture {
 protected:
  void SetUp() override {
    handler->GetAdapter()->SetDirectDispatch(true);
    handler->SetWaitIterations(ConnectionLimitMs());  // also bounds every write of the connection
    handler->SetOnConnectionLost([this](const std::string& reason) {
      lostReason = reason;
      lost = true;
    });
    Login();
    ASSERT_TRUE(connectReturn);
  }

  virtual int ConnectionLimitMs() const { return 1000; }

  testing::Watchdog dog{60s, "stopped reader"};
  std::atomic<bool> lost{false};
  std::string lostReason;  // written before lost
};

TEST_F(StoppedReader, AStuckWriteEndsTheConnectionWithinTheTimeOutAndSaysWhy) {
  auto unit = std::make_shared<TMsgUnit>("<key oid='big'/>", std::string(64 << 20, 'x'), "<qos/>");
  // A get of another thread already waits for its reply; the stuck write ends it too.
  auto get = std::async(std::launch::async, [&] {
    try {
      const TxbProtocolHandlerIndy::TRequestTimeout longer(20000);
      handler->Get(std::make_shared<TGetKey>("other", false), std::make_shared<TGetQos>());
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  });
  ASSERT_EQ(testing::SplitFrame(peer.ReadFrame()).method, "get");  // the last bytes the peer reads
  const auto start = Clock::now();
  std::string error;
  try {
    handler->Publish(unit);
  } catch (const WriteTimeoutError& e) {
    error = e.what();
  }
  EXPECT_LT(Clock::now() - start, 10s);  // not as long as the peer stays
  EXPECT_EQ(error.rfind("The server stopped reading: ", 0), 0u) << error;
  ASSERT_EQ(get.wait_for(10s), std::future_status::ready);
  const std::string getError = get.get();
  EXPECT_NE(getError.find("the connection was lost (The server stopped reading: "), std::string::npos) << getError;
  ASSERT_TRUE(lost.load());
  EXPECT_EQ(lostReason.rfind("The server stopped reading: ", 0), 0u) << lostReason;
  EXPECT_FALSE(handler->GetConnected());
  // The logout has nothing left to wait for.
  const auto logout = Clock::now();
  handler->Disconnect(std::make_shared<TDisconnectQos>());
  EXPECT_LT(Clock::now() - logout, 5s);
}

// A request's own time-out bounds its write, shorter or longer than the connection's.
class StoppedReaderSlowLink : public StoppedReader {
 protected:
  int ConnectionLimitMs() const override { return 30000; }
};

TEST_F(StoppedReaderSlowLink, ARequestsOwnTimeOutBoundsItsWrite) {
  auto unit = std::make_shared<TMsgUnit>("<key oid='big'/>", std::string(64 << 20, 'x'), "<qos/>");
  const auto start = Clock::now();
  std::string error;
  try {
    const TxbProtocolHandlerIndy::TRequestTimeout own(300);
    handler->Publish(unit);
  } catch (const WriteTimeoutError& e) {
    error = e.what();
  }
  EXPECT_LT(Clock::now() - start, 15s);  // not the connection's 30 s
  EXPECT_NE(error.find("within 300 msec"), std::string::npos) << error;
  ASSERT_TRUE(testing::PumpUntil([&] { return lost.load(); }));
  EXPECT_FALSE(handler->GetConnected());
}

}  // namespace
}  // namespace ondrelxb
