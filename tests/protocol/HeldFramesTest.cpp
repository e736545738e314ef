// A request held for the next write never waits on replies that have all been read
// meanwhile: nothing would wake the reader to write it.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "protocol/xbSocket.h"
#include "qos/xbQosTypes.h"
#include "support/WireHelpers.h"
#include "transport/ZvNullAdapter.h"

namespace ondrelxb {
namespace {

using testing::ServerFrame;
using testing::SplitFrame;
using testing::Unit;

// Writes go to `written`; held frames wait in `held` until a write or Flush. Before it
// holds a frame it may answer every request written so far, as a reader does that
// reads their replies while the caller is between its choice to hold and the hold.
class HoldingAdapter : public TZvNullAdapter {
 public:
  std::vector<std::string> written;
  std::vector<std::string> held;
  bool answerBeforeHolding = false;

  void Send(const std::string& data) override {
    WriteHeld();
    written.push_back(data);
  }
  void SendBounded(const std::string& data, int /*limitMs*/) override { Send(data); }
  void SendHeld(const std::string& data) override {
    if (answerBeforeHolding) {
      for (; answered_ < written.size(); ++answered_) {
        const auto request = SplitFrame(written[answered_]);
        const std::string reply = ServerFrame(
            'R', request.requestId, request.method, "", Unit("<qos><rcvTimestamp nanos='1'/></qos>", "", ""));
        GetOnRead()(*this, reply.substr(kLengthFieldSize));
      }
    }
    held.push_back(data);
  }
  void Flush() override { WriteHeld(); }
  std::size_t HeldCount() const override { return held.size(); }

 private:
  void WriteHeld() {
    written.insert(written.end(), held.begin(), held.end());
    held.clear();
  }
  std::size_t answered_ = 0;
};

TEST(HeldFrames, AHeldRequestWithNoReplyUnderWayIsWrittenAtOnce) {
  const auto adapter = std::make_shared<HoldingAdapter>();
  const auto handler = std::make_shared<TxbProtocolHandlerIndy>(adapter);
  handler->SetMaxInFlight(64);
  const auto unit = std::make_shared<TMsgUnit>("<key oid='a'/>", "x", "<qos/>");
  int replies = 0;
  const auto count = [&replies](const TAsyncResult<IPublishReturnQosPtr>& result) {
    if (!result.Failed()) ++replies;
  };
  // With many written and unanswered, the next request is held: their replies wake the reader.
  for (int i = 0; i < 16; ++i) handler->PublishAsync(unit, count);
  ASSERT_EQ(adapter->written.size(), 16u);
  adapter->answerBeforeHolding = true;
  handler->PublishAsync(unit, count);
  EXPECT_EQ(replies, 16);
  EXPECT_TRUE(adapter->held.empty());
  EXPECT_EQ(adapter->written.size(), 17u);
}

}  // namespace
}  // namespace ondrelxb
