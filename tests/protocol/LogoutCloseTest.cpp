// Whether the logout closes at once or after the adapter's pause.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/HandlerFixture.h"
#include "transport/ZvCommAdapterIndy.h"

namespace ondrelxb {
namespace {

using namespace std::chrono_literals;

// The real TCP adapter, recording which way it was asked to close.
class RecordingAdapter : public TZvCommAdapterIndy {
 public:
  void SocketDisconnect() override {
    Record("pause");
    TZvCommAdapterIndy::SocketDisconnect();
  }
  void SocketDisconnectAtOnce() override {
    Record("at once");
    TZvCommAdapterIndy::SocketDisconnectAtOnce();
  }
  std::vector<std::string> Closes() {
    std::lock_guard lock(mutex_);
    return closes_;
  }

 private:
  void Record(const char* how) {
    std::lock_guard lock(mutex_);
    closes_.push_back(how);
  }
  std::mutex mutex_;
  std::vector<std::string> closes_;
};

class LogoutClose : public testing::HandlerFixture {
 protected:
  void FreshLogin() {
    adapter = std::make_shared<RecordingAdapter>();
    handler = std::make_shared<TxbProtocolHandlerIndy>(adapter);
    adapter->SetDirectDispatch(true);
    Login();
  }
  std::shared_ptr<RecordingAdapter> adapter;
};

TEST_F(LogoutClose, OnlyAConfirmedLogoutSkipsThePauseAndOnlyWhenAskedFor) {
  struct Case {
    const char* name;
    bool atOnce;
    Reply reply;
    const char* expected;
  };
  const Reply confirmed = ReturnWith(testing::Unit("<qos/>", "", ""));
  const Reply refused = [](const testing::ParsedFrame& request) {
    return testing::ServerFrame('E', request.requestId, request.method, "", testing::Unit("", "user.notConnected", "no"));
  };
  const Case cases[] = {
      {"asked, reply came", true, confirmed, "at once"},
      {"asked, no reply", true, Reply(), "pause"},
      {"asked, error reply", true, refused, "pause"},
      {"not asked, reply came", false, confirmed, "pause"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreshLogin();
    ASSERT_TRUE(connectReturn);
    handler->SetCloseOnceLoggedOut(c.atOnce);
    handler->SetWaitIterations(300);
    auto script = Answer(c.reply);
    handler->Disconnect(std::make_shared<TDisconnectQos>());
    EXPECT_EQ(testing::SplitFrame(script.get()).method, "disconnect");
    EXPECT_EQ(adapter->Closes(), std::vector<std::string>{c.expected});
    EXPECT_FALSE(adapter->Connected());
  }
}

}  // namespace
}  // namespace ondrelxb
