// SPDX-License-Identifier: GPL-2.0-or-later
// The queue between the engine link's receive thread and the main thread,
// without windows: what a copy keeps, the order it gives back, which events
// replace each other, and what it does when it is full.
#include "event_copy.h"
#include "event_queue.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

std::vector<WEXEVENT> take_all(EventQueue &queue) {
  std::vector<WEXEVENT> ids;
  QueuedEvent e;
  while (queue.take(&e)) ids.push_back(e.id());
  return ids;
}

TEST(QueuedEventCopy, KeepsTheRecordAndItsTextsAfterTheLibraryLetsGo) {
  std::vector<char> user(std::begin("bob"), std::end("bob"));
  std::vector<char> msg(std::begin("hello; there"), std::end("hello; there"));
  ARENA_PM pm{user.data(), msg.data()};
  std::vector<QueuedEvent> kept;
  kept.push_back(CopyEvent(WEX_ARENA_PM, &pm, sizeof pm));
  // What the library handed over is gone or reused once the callback returns.
  memset(user.data(), 'X', user.size() - 1);
  memset(msg.data(), 'X', msg.size() - 1);
  memset(&pm, 0, sizeof pm);
  // Moved about, as the queue moves it.
  for (int i = 0; i < 64; i++) kept.push_back(QueuedEvent(WEX_ATTACH));
  EventData data = kept[0].view();
  const ARENA_PM *copy = data.record<ARENA_PM>();
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy->user, "bob");
  EXPECT_STREQ(copy->msg, "hello; there");
  EXPECT_EQ(kept[0].id(), WEX_ARENA_PM);
}

TEST(QueuedEventCopy, NullTextsNumbersTextsAndNoData) {
  SUB_VECTOR listing{nullptr, 7, 3, 1, 16};
  QueuedEvent record = CopyEvent(WEX_SUB_VECTOR, &listing, sizeof listing);
  const SUB_VECTOR *copy = record.view().record<SUB_VECTOR>();
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->vector, nullptr);
  EXPECT_EQ(copy->user_count, 7u);
  EXPECT_EQ(copy->private_vector_count, 3u);
  EXPECT_EQ(copy->ispass, 1);
  EXPECT_EQ(copy->maxplayers, 16u);

  const char text[] = "name\0rest";
  QueuedEvent named = QueuedEvent::bytes(WEX_JOINS_VECTOR, text, 9);
  EventData data = named.view();
  EXPECT_EQ(data.data_size, 9);
  EXPECT_EQ(std::string(static_cast<const char *>(data.data), 9), std::string(text, 9));
  EXPECT_EQ(static_cast<const char *>(data.data)[9], '\0') << "a text stays NUL-terminated";

  QueuedEvent none(WEX_ATTACH);
  EXPECT_EQ(none.view().data, nullptr);
  EXPECT_STREQ(none.view().text(), "");
  EXPECT_EQ(none.view().record<SUB_VECTOR>(), nullptr);
}

// The record with the most texts, each of a different length and one of
// them null, beside its numbers: every text lands behind its own member.
TEST(QueuedEventCopy, TheRecordWithTheMostTextsKeepsEachInItsPlace) {
  std::vector<std::string> texts = {"orb", "yes", "10.0.0.2", "1.2.3", "linux", "", "eth0", "no"};
  METRICS m{};
  char *METRICS::*const members[] = {&METRICS::orbname, &METRICS::reachable, &METRICS::myip,
                                     &METRICS::engine_version, &METRICS::engine_platform,
                                     &METRICS::engine_author, &METRICS::adapter, &METRICS::locked};
  for (size_t i = 0; i < texts.size(); i++) m.*members[i] = texts[i].data();
  m.captech = nullptr;
  m.myport = 3658;
  m.engine_up = 1;
  m.orb_down = 7;
  QueuedEvent e = CopyEvent(WEX_METRICS, &m, sizeof m);
  for (std::string &t : texts) t.assign(t.size(), 'X');
  std::vector<QueuedEvent> moved;
  moved.push_back(std::move(e));
  const METRICS *copy = moved[0].view().record<METRICS>();
  ASSERT_NE(copy, nullptr);
  const char *const expected[] = {"orb", "yes", "10.0.0.2", "1.2.3", "linux", "", "eth0", "no"};
  for (size_t i = 0; i < texts.size(); i++) EXPECT_STREQ(copy->*members[i], expected[i]) << i;
  EXPECT_EQ(copy->captech, nullptr);
  EXPECT_EQ(copy->myport, 3658);
  EXPECT_EQ(copy->engine_up, 1u);
  EXPECT_EQ(copy->orb_down, 7u);
}

TEST(EventQueueOrder, ReplacedEventsLeaveTheRestInOrder) {
  struct Push {
    WEXEVENT id;
    const char *key;
  };
  const struct {
    const char *what;
    std::vector<Push> pushes;
    std::vector<WEXEVENT> taken;
  } cases[] = {
      {"no keys: arrival order", {{1, ""}, {2, ""}, {3, ""}}, {1, 2, 3}},
      {"the newer of a key keeps its own place", {{1, "a"}, {2, ""}, {3, "a"}}, {2, 3}},
      {"two keys apart", {{1, "a"}, {2, "b"}, {3, "a"}, {4, "b"}, {5, "a"}}, {4, 5}},
      {"many of one key", {{1, "a"}, {2, "a"}, {3, "a"}, {4, ""}}, {3, 4}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    EventQueue queue;
    for (const Push &p : c.pushes) queue.push(QueuedEvent(p.id), p.key);
    EXPECT_EQ(queue.waiting(), c.taken.size());
    EXPECT_EQ(take_all(queue), c.taken);
    EXPECT_FALSE(queue.has_work());
  }
}

TEST(EventQueueOrder, AnEventAlreadyTakenIsNotReplaced) {
  EventQueue queue;
  EXPECT_TRUE(queue.push(QueuedEvent(1), "a")) << "the first into an empty queue says so";
  EXPECT_FALSE(queue.push(QueuedEvent(2), ""));
  QueuedEvent e;
  ASSERT_TRUE(queue.take(&e));
  EXPECT_EQ(e.id(), 1);
  queue.push(QueuedEvent(3), "a");
  EXPECT_EQ(take_all(queue), (std::vector<WEXEVENT>{2, 3}));
}

// The taker moves all that waits to its own side at once, and what a later
// gather brings replaces what waits there, as in the inbox: each case is a
// run of pushes ("+ID KEY"), takes ("-ID", the event taken) and gathers
// ("g"), then what is left to take.
TEST(EventQueueOrder, EventsOnTheTakersSideAreReplacedWhenTheNewerIsGathered) {
  const struct {
    const char *what;
    std::vector<std::string> steps;
    size_t waiting;
    std::vector<WEXEVENT> left;
  } cases[] = {
      {"moved aside, not yet replaced", {"+1 a", "+2 b", "+3", "-1", "+4 b"}, 3, {2, 3, 4}},
      {"a gather replaces", {"+1 a", "+2 b", "+3", "-1", "+4 b", "g"}, 2, {3, 4}},
      {"the inbox first, then the gather", {"+1 b", "-1", "+2", "+3 b", "+4 b", "g"}, 2, {2, 4}},
      {"replaced again and again across gathers", {"+1 a", "g", "+2 a", "g", "+3 a", "+4", "g"}, 2, {3, 4}},
      {"a row taken, then updated", {"+1 a", "g", "+2 a", "g", "-2", "+3 a", "g", "+4 a", "g"}, 1, {4}},
      {"a taken row's key is not replaced", {"+1 a", "+2", "-1", "+3 a", "g"}, 2, {2, 3}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    EventQueue queue;
    for (const std::string &step : c.steps) {
      SCOPED_TRACE(step);
      if (step == "g") {
        queue.gather();
      } else if (step[0] == '-') {
        QueuedEvent e;
        ASSERT_TRUE(queue.take(&e));
        EXPECT_EQ(e.id(), std::stoi(step.substr(1)));
      } else {
        const size_t space = step.find(' ');
        const std::string key = space == std::string::npos ? "" : step.substr(space + 1);
        queue.push(QueuedEvent(std::stoi(step.substr(1, space))), key);
      }
    }
    EXPECT_EQ(queue.waiting(), c.waiting);
    EXPECT_EQ(take_all(queue), c.left);
    EXPECT_FALSE(queue.has_work());
    EXPECT_TRUE(queue.push(QueuedEvent(9), "a")) << "emptied by the taker, so the next push says so";
  }
}

// A row updated without end while the queue is held back keeps one event
// for it, and the events between keep their order.
TEST(EventQueueOrder, EndlessReplacementKeepsOneAndTheOthersInOrder) {
  EventQueue queue;
  constexpr int kRounds = 50000;
  for (int i = 0; i < kRounds; i++) {
    queue.push(QueuedEvent(2 * i + 1), "row");
    queue.push(QueuedEvent(2 * i), "");
  }
  EXPECT_EQ(queue.waiting(), size_t(kRounds + 1));
  std::vector<WEXEVENT> expected;
  for (int i = 0; i < kRounds; i++) expected.push_back(2 * i);
  expected.insert(expected.end() - 1, 2 * (kRounds - 1) + 1);
  EXPECT_EQ(take_all(queue), expected);
}

// Rows replaced far more often than anything else comes: the skipped slots
// are dropped from time to time, and the rows that replace each other
// afterwards still find their latest and keep their places.
TEST(EventQueueOrder, ReplacementsAfterTheSkippedSlotsWereDroppedStillFindTheirLatest) {
  EventQueue queue;
  queue.push(QueuedEvent(1), "");
  for (int i = 0; i < 20000; i++) {
    queue.push(QueuedEvent(10), "a");
    queue.push(QueuedEvent(20), "row b");
  }
  queue.push(QueuedEvent(2), "");
  queue.push(QueuedEvent(11), "a");
  queue.push(QueuedEvent(3), "");
  EXPECT_EQ(queue.waiting(), 5u);
  EXPECT_EQ(take_all(queue), (std::vector<WEXEVENT>{1, 20, 2, 11, 3}));
}

TEST(EventQueueBound, AFullQueueDropsAndCountsButStillReplaces) {
  EventQueue queue;
  for (size_t i = 0; i < EventQueue::kMaxWaiting - 1; i++) queue.push(QueuedEvent(1), "");
  queue.push(QueuedEvent(2), "ping");
  queue.push(QueuedEvent(3), "");
  queue.push(QueuedEvent(4), "");
  queue.push(QueuedEvent(5), "ping");
  EXPECT_EQ(queue.waiting(), EventQueue::kMaxWaiting);
  EXPECT_TRUE(queue.has_work());
  EXPECT_EQ(queue.take_dropped(), 2u);
  EXPECT_EQ(queue.take_dropped(), 0u);
  std::vector<WEXEVENT> ids = take_all(queue);
  ASSERT_EQ(ids.size(), EventQueue::kMaxWaiting);
  EXPECT_EQ(ids.back(), 5);
  EXPECT_FALSE(queue.has_work());
}

// The events the taker holds on its side are counted against the bound.
TEST(EventQueueBound, EventsOnTheTakersSideCountAgainstTheBound) {
  EventQueue queue;
  for (size_t i = 0; i < EventQueue::kMaxWaiting; i++) queue.push(QueuedEvent(1), "");
  QueuedEvent e;
  ASSERT_TRUE(queue.take(&e));
  queue.push(QueuedEvent(2), "");
  queue.push(QueuedEvent(3), "");
  EXPECT_EQ(queue.waiting(), EventQueue::kMaxWaiting);
  EXPECT_EQ(queue.take_dropped(), 1u);
  std::vector<WEXEVENT> ids = take_all(queue);
  ASSERT_EQ(ids.size(), EventQueue::kMaxWaiting);
  EXPECT_EQ(ids.back(), 2);
}

// A queue full of rows meets what follows: each case pushes its events in
// turn, then what comes out after the rows is what was kept, in order.
TEST(EventQueueBound, AFullQueueKeepsWhatChangesTheSessionAndDropsRowsAndChat) {
  const struct {
    const char *what;
    std::vector<WEXEVENT> pushed;
    std::vector<WEXEVENT> kept;
  } cases[] = {
      {"the loss between chat lines", {WEX_CHAT, WEX_ENGINE_LOST, WEX_CHAT}, {WEX_ENGINE_LOST}},
      {"a loss and the way back",
       {WEX_SUB_VECTOR, WEX_ENGINE_LOST, WEX_JOINS_VECTOR, WEX_ENGINE_HERE, WEX_ATTACH, WEX_NOT_LOGGED_IN, WEX_PM,
        WEX_USER_DATA, WEX_LOGGED_IN, WEX_CONNECTED_MESSENGER, WEX_CHATMODE, WEX_CHAT},
       {WEX_ENGINE_LOST, WEX_ENGINE_HERE, WEX_ATTACH, WEX_NOT_LOGGED_IN, WEX_USER_DATA, WEX_LOGGED_IN,
        WEX_CONNECTED_MESSENGER, WEX_CHATMODE}},
      {"a takeover",
       {WEX_ENGINE_IN_USE, WEX_ARENA_PING, WEX_DETACH, WEX_AUTHENTICATION_FAILED},
       {WEX_ENGINE_IN_USE, WEX_DETACH, WEX_AUTHENTICATION_FAILED}},
      {"questions and places",
       {WEX_VECTOR_DISALLOWED, WEX_USER_SUB_VECTOR, WEX_INVITE, WEX_CONNECTED_ARENA, WEX_VECTOR, WEX_ARENA_STATUS,
        WEX_SPECIFIC_COUNT},
       {WEX_VECTOR_DISALLOWED, WEX_INVITE, WEX_CONNECTED_ARENA, WEX_VECTOR, WEX_ARENA_STATUS}},
      {"rights", {WEX_MODERATOR_PRIVILEGES, WEX_CONTACT_PING, WEX_ADMINS_REPLACED}, {WEX_MODERATOR_PRIVILEGES, WEX_ADMINS_REPLACED}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    EventQueue queue;
    for (size_t i = 0; i < EventQueue::kMaxWaiting; i++) queue.push(QueuedEvent(WEX_SUB_VECTOR), "");
    for (WEXEVENT id : c.pushed) queue.push(QueuedEvent(id), "");
    EXPECT_EQ(queue.take_dropped(), c.pushed.size() - c.kept.size());
    std::vector<WEXEVENT> ids = take_all(queue);
    ASSERT_EQ(ids.size(), EventQueue::kMaxWaiting + c.kept.size());
    EXPECT_EQ(std::vector<WEXEVENT>(ids.begin() + EventQueue::kMaxWaiting, ids.end()), c.kept);
  }
}

// An engine that sends nothing but what is kept still fills a bounded
// room; the loss of the engine, which the library raises, still comes.
TEST(EventQueueBound, WhatIsKeptHasARoomOfItsOwnButTheLossAlwaysComes) {
  EventQueue queue;
  for (size_t i = 0; i < EventQueue::kMaxWaiting; i++) queue.push(QueuedEvent(WEX_CHAT), "");
  for (size_t i = 0; i < EventQueue::kKeptRoom + 3; i++) queue.push(QueuedEvent(WEX_LOGGED_IN), "");
  queue.push(QueuedEvent(WEX_CHAT), "");
  queue.push(QueuedEvent(WEX_ENGINE_LOST), "");
  EXPECT_EQ(queue.take_dropped(), 4u);
  EXPECT_EQ(queue.waiting(), EventQueue::kMaxWaiting + EventQueue::kKeptRoom + 1);
  std::vector<WEXEVENT> ids = take_all(queue);
  ASSERT_FALSE(ids.empty());
  EXPECT_EQ(ids.back(), WEX_ENGINE_LOST);
  EXPECT_EQ(ids[ids.size() - 2], WEX_LOGGED_IN);
}

// The receive thread pushes while the main thread takes.
// Copies made on the receive thread beyond what the pool holds, and beyond
// the bound, with texts too long for a piece among them: each one taken is
// whole, the rest are counted as dropped, and every piece comes back to the
// pool, whether the copy was taken, kept by the taker or still waiting
// when the queue went.
TEST(EventQueueBound, CopiesBeyondThePoolAreWholeAndAllGiveTheirBytesBack) {
  constexpr size_t kOver = 10;
  auto text_of = [](size_t i) {
    return i % 100 == 0 ? std::string(400, char('a' + i % 26)) : "user" + std::to_string(i);
  };
  const size_t before = QueuedEvent::PooledInUse();
  {
    EventQueue queue;
    std::thread receive([&queue, &text_of] {
      for (size_t i = 0; i < EventQueue::kMaxWaiting + kOver; i++) {
        const std::string text = text_of(i);
        queue.push(QueuedEvent::bytes(WEXEVENT(i), text.c_str(), int(text.size())), "");
      }
    });
    receive.join();
    EXPECT_EQ(queue.take_dropped(), kOver);
    EXPECT_GT(QueuedEvent::PooledInUse(), before);
    QueuedEvent kept;
    QueuedEvent e;
    for (size_t i = 0; i < EventQueue::kMaxWaiting / 2; i++) {
      ASSERT_TRUE(queue.take(&e));
      ASSERT_EQ(e.id(), WEXEVENT(i));
      ASSERT_EQ(e.view().text(), text_of(i));
      if (i == 100) kept = std::move(e);
    }
    EXPECT_EQ(kept.view().text(), text_of(100));
  }
  EXPECT_EQ(QueuedEvent::PooledInUse(), before);
}

// Once a burst is over the pool frees the blocks whose pieces all came back,
// and keeps those a piece of which another thread still has: the copies it
// holds and the pieces in its cache stay whole (an ASan build sees any read
// of a freed block), and the next burst grows the pool again.
TEST(EventQueuePool, ABurstsBlocksAreFreedButNotThoseAnotherThreadHolds) {
  constexpr size_t kBurstCopies = 16 * 1024;
  auto text_of = [](size_t i) { return "row " + std::to_string(i); };
  auto burst = [&text_of] {
    std::vector<QueuedEvent> held;
    for (size_t i = 0; i < kBurstCopies; i++) {
      const std::string text = text_of(i);
      held.push_back(QueuedEvent::bytes(WEX_JOINS_VECTOR, text.c_str(), int(text.size())));
    }
    for (size_t i = 0; i < held.size(); i += 997) ASSERT_EQ(held[i].view().text(), text_of(i));
  };
  const size_t before = QueuedEvent::PooledInUse();
  std::mutex lock;
  std::condition_variable changed;
  bool holding = false, done = false;
  std::vector<std::string> seen;
  std::thread other([&] {
    std::vector<QueuedEvent> mine;
    for (size_t i = 0; i < 10; i++) {
      const std::string text = "kept " + std::to_string(i);
      mine.push_back(QueuedEvent::bytes(WEX_JOINS_VECTOR, text.c_str(), int(text.size())));
    }
    // And one given back, which stays in this thread's cache.
    mine.pop_back();
    std::unique_lock<std::mutex> hold(lock);
    holding = true;
    changed.notify_all();
    changed.wait(hold, [&done] { return done; });
    for (QueuedEvent &e : mine) seen.push_back(e.view().text());
    for (size_t i = 0; i < 10; i++) {
      const std::string text = "more " + std::to_string(i);
      mine.push_back(QueuedEvent::bytes(WEX_JOINS_VECTOR, text.c_str(), int(text.size())));
      seen.push_back(mine.back().view().text());
    }
  });
  {
    std::unique_lock<std::mutex> hold(lock);
    changed.wait(hold, [&holding] { return holding; });
  }
  burst();
  const size_t kept = QueuedEvent::FreeUnusedPool();
  EXPECT_GE(kept, 1u);
  EXPECT_LT(kept, kBurstCopies / 1024);
  EXPECT_EQ(QueuedEvent::FreeUnusedPool(), kept);
  burst();
  {
    std::lock_guard<std::mutex> hold(lock);
    done = true;
    changed.notify_all();
  }
  other.join();
  ASSERT_EQ(seen.size(), 19u);
  for (size_t i = 0; i < 9; i++) EXPECT_EQ(seen[i], "kept " + std::to_string(i));
  for (size_t i = 0; i < 10; i++) EXPECT_EQ(seen[9 + i], "more " + std::to_string(i));
  EXPECT_EQ(QueuedEvent::PooledInUse(), before);
}

// The main thread frees the pool's unused blocks while the receive thread
// takes and gives pieces back: every copy stays whole (TSan and ASan
// builds see a race or a freed piece handed out).
TEST(EventQueuePool, FreeingUnusedBlocksWhileAnotherThreadCopies) {
  std::atomic<bool> stop{false};
  std::atomic<int> rounds{0};
  std::thread receive([&stop, &rounds] {
    std::vector<QueuedEvent> held;
    while (!stop) {
      for (size_t i = 0; i < 3000; i++) {
        const std::string text = "user" + std::to_string(i);
        held.push_back(QueuedEvent::bytes(WEX_JOINS_VECTOR, text.c_str(), int(text.size())));
      }
      for (size_t i = 0; i < held.size(); i += 101) ASSERT_EQ(held[i].view().text(), "user" + std::to_string(i));
      held.clear();
      rounds++;
    }
  });
  while (rounds < 50) {
    QueuedEvent::FreeUnusedPool();
    std::this_thread::yield();
  }
  stop = true;
  receive.join();
}

TEST(EventQueueThreads, ATakerSeesEveryEventInOrder) {
  EventQueue queue;
  constexpr int kEvents = 100000;
  std::thread receive([&queue] {
    for (int i = 0; i < kEvents; i++) {
      std::string name = "user" + std::to_string(i);
      queue.push(QueuedEvent::bytes(i, name.c_str(), int(name.size())), "");
    }
  });
  int next = 0;
  QueuedEvent e;
  while (next < kEvents) {
    if (!queue.take(&e)) {
      std::this_thread::yield();
      continue;
    }
    ASSERT_EQ(e.id(), next);
    ASSERT_STREQ(e.view().text(), ("user" + std::to_string(next)).c_str());
    next++;
  }
  receive.join();
  EXPECT_FALSE(queue.has_work());
}

// Keyed events pushed while the taker gathers and takes: each key's last
// value is the last one the taker sees of it, and the events without a key
// come in order and all of them.
TEST(EventQueueThreads, ATakerSeesTheLastOfEachKeyAndEveryOtherInOrder) {
  EventQueue queue;
  constexpr int kRounds = 50000;
  constexpr int kKeys = 7;
  std::thread receive([&queue] {
    for (int i = 0; i < kRounds; i++) {
      std::string value = std::to_string(i);
      queue.push(QueuedEvent::bytes(2, value.c_str(), int(value.size())), "row" + std::to_string(i % kKeys));
      queue.push(QueuedEvent::bytes(1, value.c_str(), int(value.size())), "");
    }
  });
  int next = 0;
  std::vector<int> last(kKeys, -1);
  QueuedEvent e;
  for (int taken = 0; next < kRounds; taken++) {
    // As a pass begins: what came meanwhile replaces what waits.
    if (taken % 64 == 0) queue.gather();
    if (!queue.take(&e)) {
      std::this_thread::yield();
      continue;
    }
    const int value = std::stoi(e.view().text());
    if (e.id() == 1) {
      ASSERT_EQ(value, next);
      next++;
      continue;
    }
    ASSERT_EQ(value, next) << "a row's update out of its place among the others";
    last[size_t(value % kKeys)] = value;
  }
  receive.join();
  for (int k = 0; k < kKeys; k++) {
    const int final_value = (kRounds - 1) - ((kRounds - 1 - k) % kKeys);
    EXPECT_EQ(last[size_t(k)], final_value) << "row " << k;
  }
  EXPECT_FALSE(queue.has_work());
}

}  // namespace
