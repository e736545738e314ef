/*
 * Pins down what callers may rely on in message units and their list: texts come back byte for
 * byte, bad indexes throw, entries are compared by pointer, and the list can be locked from
 * outside across several calls.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/Errors.h"
#include "qos/xbQosTypes.h"

using namespace ondrelxb;

TEST(MsgUnit, ReturnsTextsInConstructorOrderAndKeepsNulBytes) {
  // The size is given because the content has a NUL inside and one at the end.
  const std::string content("a\0b\0", 4);
  TMsgUnit unit("<key oid='x'/>", content, "<qos/>");
  EXPECT_EQ(unit.GetKey(), "<key oid='x'/>");
  EXPECT_EQ(unit.GetContent(), content);
  EXPECT_EQ(unit.GetContent().size(), 4u);
  EXPECT_EQ(unit.GetQos(), "<qos/>");
  EXPECT_EQ(TMsgUnit("", "", "").GetContent(), "");
}

TEST(MsgUnitList, IndexErrorsNameTheIndexAndLeaveTheListUnchanged) {
  TMsgUnitList list;
  EXPECT_THROW(list.Get(0), ListIndexError);
  EXPECT_THROW(list.First(), std::out_of_range);
  EXPECT_THROW(list.Last(), std::out_of_range);
  auto a = std::make_shared<TMsgUnit>("a", "", "");
  list.Add(a);
  // Caught as std::out_of_range, so ListIndexError has to stay derived from it.
  try {
    list.Get(7);
    FAIL() << "no index error";
  } catch (const std::out_of_range& e) {
    EXPECT_NE(std::string(e.what()).find('7'), std::string::npos);
  }
  EXPECT_THROW(list.Put(1, a), ListIndexError);
  EXPECT_THROW(list.Delete(-1), ListIndexError);
  EXPECT_THROW(list.Exchange(0, 1), ListIndexError);
  EXPECT_THROW(list.Insert(2, a), ListIndexError);
  EXPECT_EQ(list.GetCount(), 1);
  list.Insert(1, a);  // count itself is a valid insert place
  EXPECT_EQ(list.GetCount(), 2);
}

// After Remove(a) the list is [twin, a]: the first a goes, the later one stays. A new unit with
// equal texts is not found and gives -1. SetCount(4) on two entries adds two null ones, so readers
// must expect null after growing a list.
TEST(MsgUnitList, ComparesByReferenceAndRemovesTheFirstOnly) {
  TMsgUnitList list;
  auto a = std::make_shared<TMsgUnit>("k", "c", "q");
  auto twin = std::make_shared<TMsgUnit>("k", "c", "q");
  EXPECT_EQ(list.Add(a), 0);
  EXPECT_EQ(list.Add(twin), 1);
  EXPECT_EQ(list.Add(a), 2);
  EXPECT_EQ(list.IndexOf(twin), 1);
  EXPECT_EQ(list.Remove(a), 0);
  EXPECT_EQ(list.GetCount(), 2);
  EXPECT_EQ(list.First(), twin);
  EXPECT_EQ(list.Last(), a);
  list.Exchange(0, 1);
  EXPECT_EQ(list.First(), a);
  EXPECT_EQ(list.Remove(std::make_shared<TMsgUnit>("k", "c", "q")), -1);
  list.SetCount(4);
  EXPECT_EQ(list.Get(3), nullptr);
  list.Clear();
  EXPECT_EQ(list.GetCount(), 0);
}

TEST(MsgUnitList, LockSpansSeveralOperationsAgainstOtherThreads) {
  TMsgUnitList list;
  list.Lock();
  std::thread adder([&] { list.Add(std::make_shared<TMsgUnit>("", "", "")); });
  // The adder cannot get in while we hold the lock.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Called while this thread holds the lock, so GetCount() must not block the holder.
  EXPECT_EQ(list.GetCount(), 0);
  // Must come before join(): the adder waits for the lock and would never end.
  list.Unlock();
  adder.join();
  EXPECT_EQ(list.GetCount(), 1);
}
