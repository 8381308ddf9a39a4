/*
 * Checks the channel from make_channel: values from many sender copies on many threads all arrive,
 * try_recv tells Empty, Value and Closed apart, a send after the receiver is gone returns false,
 * and recv waits for a value or the last sender's end.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "engine/job.h"

TEST(Channel, ManySendersFromThreadsAllArriveAndDropOfEverySenderCloses) {
  auto [tx, rx] = make_channel<int>();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // Each thread holds its own copy of tx, so the channel closes only after the original and all
    // eight copies are gone.
    threads.emplace_back([sender = tx, t] {
      for (int i = 0; i < 1000; ++i) sender.send(t * 1000 + i);
    });
  }
  { auto drop = std::move(tx); }
  for (auto& th : threads) th.join();
  // Values t*1000+i from 8 threads of 1000 cover 0 to 7999 once each, so every slot must count
  // exactly one.
  std::vector<int> seen(8000, 0);
  size_t count = 0;
  while (auto v = rx.recv()) {
    ++seen[static_cast<size_t>(*v)];
    ++count;
  }
  EXPECT_EQ(count, 8000u);
  for (int s : seen) EXPECT_EQ(s, 1);
  int out = 0;
  EXPECT_EQ(rx.try_recv(out), RecvStatus::Closed);
}

TEST(Channel, TryRecvTellsEmptyFromClosedAndKeepsOrder) {
  auto [tx, rx] = make_channel<int>();
  int out = 0;
  EXPECT_EQ(rx.try_recv(out), RecvStatus::Empty);
  tx.send(1);
  tx.send(2);
  ASSERT_EQ(rx.try_recv(out), RecvStatus::Value);
  EXPECT_EQ(out, 1);
  { auto drop = std::move(tx); }
  // Values sent before the last sender went are still delivered.
  ASSERT_EQ(rx.try_recv(out), RecvStatus::Value);
  EXPECT_EQ(out, 2);
  EXPECT_EQ(rx.try_recv(out), RecvStatus::Closed);
}

TEST(Channel, SendAfterReceiverIsGoneNeitherBlocksNorFails) {
  auto [tx, rx] = make_channel<JobEvent>();
  { auto drop = std::move(rx); }
  EXPECT_FALSE(tx.send(JobEvent::line("lost", 0)));
  auto copy = tx;
  EXPECT_FALSE(copy.send(JobEvent::done(std::nullopt)));
}

TEST(Channel, BlockingReceiveWakesForAValueFromAnotherThread) {
  auto [tx, rx] = make_channel<JobEvent>();
  std::thread sender([tx = std::move(tx)] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    tx.send(JobEvent::progress(0.5f));
  });
  auto ev = rx.recv();
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->kind, JobEventKind::Progress);
  EXPECT_FLOAT_EQ(ev->fraction, 0.5f);
  sender.join();
  EXPECT_FALSE(rx.recv());
}
