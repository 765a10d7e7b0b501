// The transfer scheduler's four queues: lookups, heads and pops, the promotion of a queued
// original download to the High queue, clearing, and the counters copy.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Plugins/GalleryWeave/Module/DataSync/SyncCorrespond.h"

namespace {
namespace OLMAR_UNITY_ID {

using AlbumSpace::stQueueItem;
using AlbumSpace::SyncCorrespond;

// Builds a bare task on the heap. None of these tests deletes a task once it is pushed, so from
// the push on it belongs to the scheduler's queue. The defaults give a waiting original download
// with taskId -1 and no command, the form that UpdateTaskToHigh is later expected to rewrite.
stQueueItem* Task(std::int64_t recordId, const std::string& cmd = "", int type = 1, int state = 0) {
  auto* t = new stQueueItem;
  t->taskId = -1;
  t->recordId = recordId;
  t->cmd = cmd;
  t->taskType = type;
  t->state = state;
  return t;
}

TEST(SyncCorrespondQueues, LookupsHeadsAndPops) {
  SyncCorrespond s;
  s.PushHighQueue(Task(7, "MOVE_PIC", 3));
  EXPECT_FALSE(s.IsExistHighQueue("DELETE_PIC", 7));
  // "MOVE_PI" is a prefix of the queued "MOVE_PIC", so a lookup that compared only the leading
  // characters would wrongly find it.
  EXPECT_FALSE(s.IsExistHighQueue("MOVE_PI", 7)) << "the whole command is compared";
  s.PushHighQueue(Task(7, "DELETE_PIC", 3));
  EXPECT_TRUE(s.IsExistHighQueue("DELETE_PIC", 7));
  EXPECT_FALSE(s.IsExistHighQueue("DELETE_PIC", 8));

  s.PushThumbQueue(Task(7, "ANY", 0));
  EXPECT_TRUE(s.IsExistThumbQueue(7)) << "the command is not compared";
  EXPECT_FALSE(s.IsExistUploadQueue(7));

  // Heads come in push order and stay queued until popped.
  stQueueItem* head = nullptr;
  ASSERT_TRUE(s.GetHighQueue(head));
  EXPECT_EQ(head->cmd, "MOVE_PIC");
  stQueueItem* again = nullptr;
  // Asking twice must give the same pointer: reading the head does not remove it, so a caller can
  // work on the task and pop it afterwards.
  ASSERT_TRUE(s.GetHighQueue(again));
  EXPECT_EQ(again, head);
  ASSERT_TRUE(s.PopHighQueue(head));
  ASSERT_TRUE(s.GetHighQueue(head));
  EXPECT_EQ(head->cmd, "DELETE_PIC");

  // An empty queue: false, out unchanged, the given task not freed (the address build would see it).
  std::unique_ptr<stQueueItem> mine(Task(9));
  // Starting from a known non-null pointer makes an overwrite visible, even an overwrite with
  // null.
  stQueueItem* out = mine.get();
  EXPECT_TRUE(s.IsEmptyUploadQueue());
  EXPECT_FALSE(s.GetUploadQueue(out));
  EXPECT_EQ(out, mine.get());
  EXPECT_FALSE(s.PopUploadQueue(mine.get()));
  // Writes through the task after the refused pop; had the pop freed it, this would be a use after
  // free, and the unique_ptr would free it a second time.
  mine->renewTimes = 1;
}

// "recordId:cmd:taskId:taskType:exdata:needNotify" of each task of a queue, head first; the
// queue is emptied.
template <typename Get, typename Pop>
std::string Drain(Get get, Pop pop) {
  // The loop relies on pop removing the head that get has just returned; otherwise it would never
  // end. The fields are copied into the string before the pop, because the task must not be read
  // after it.
  std::string out;
  stQueueItem* t = nullptr;
  while (get(t)) {
    out += std::to_string(t->recordId) + ":" + t->cmd + ":" + std::to_string(t->taskId) + ":" +
           std::to_string(t->taskType) + ":" + t->exdata + ":" + (t->needNotify ? "1" : "0") + " ";
    pop(t);
  }
  return out;
}

TEST(SyncCorrespondQueues, UpdateTaskToHighByStateOfTheOriginalDownload) {
  struct Case {
    const char* name;
    int state;  // of the queued task of record 7; -1 none queued
    bool result;
    const char* high;
    const char* original;
  };
  // Traced for record 7: while waiting it leaves the original queue and lands behind record 1 in
  // High, now with taskId 42, ZOOM_PIC, "e" and the notify flag. In state 1 or 2 it takes the same
  // new values but keeps its place behind record 3. Both count as success; false means only that
  // no such task was queued.
  const Case cases[] = {
      {"waiting: moved behind the user's task", 0, true, "1:DELETE_PIC:-1:3::0 7:ZOOM_PIC:42:1:e:1 ", "3::-1:1::0 "},
      {"processing: rewritten in place", 1, true, "1:DELETE_PIC:-1:3::0 ", "3::-1:1::0 7:ZOOM_PIC:42:1:e:1 "},
      {"done: rewritten in place", 2, true, "1:DELETE_PIC:-1:3::0 ", "3::-1:1::0 7:ZOOM_PIC:42:1:e:1 "},
      {"none queued", -1, false, "1:DELETE_PIC:-1:3::0 ", "3::-1:1::0 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SyncCorrespond s;
    s.PushHighQueue(Task(1, "DELETE_PIC", 3));
    s.PushOriginalQueue(Task(3));
    // A state of -1 pushes nothing, so record 3 is then the sole original task and must come
    // through the call unchanged.
    if (c.state >= 0) s.PushOriginalQueue(Task(7, "", 1, c.state));
    EXPECT_EQ(s.UpdateTaskToHigh(7, 42, true, "ZOOM_PIC", "e"), c.result);
    EXPECT_EQ(Drain([&](stQueueItem*& t) { return s.GetHighQueue(t); }, [&](stQueueItem* t) { s.PopHighQueue(t); }),
              c.high);
    EXPECT_EQ(Drain([&](stQueueItem*& t) { return s.GetOriginalQueue(t); },
                    [&](stQueueItem* t) { s.PopOriginalQueue(t); }),
              c.original);
  }
}

TEST(SyncCorrespondQueues, ClearingAndTheCountersCopy) {
  SyncCorrespond s;
  s.ClearDataQueue();  // four empty queues
  s.PushHighQueue(Task(1, "A", 3));
  s.PushThumbQueue(Task(2, "", 0));
  s.PushOriginalQueue(Task(3));
  s.PushUploadQueue(Task(4, "", 2));
  s.PushUploadQueue(Task(5, "", 4));
  s.ClearDataQueue();
  EXPECT_TRUE(s.IsEmptyHighQueue());
  EXPECT_TRUE(s.IsEmptyThumbQueue());
  EXPECT_TRUE(s.IsEmptyOriginalQueue());
  EXPECT_TRUE(s.IsEmptyUploadQueue());

  s.processNotify.process = 2;
  s.processNotify.NotifyType = 1;
  s.processNotify.downTotalCount = 150;
  s.processNotify.downCurCount = 40;
  s.processNotify.upTotalCount = 3;
  s.processNotify.upCurCount = 1;
  AlbumSpace::stSyncProcessNotify out;
  // Set beforehand because the copy must leave this flag as the caller had it while filling in the
  // other fields. The total and current counts differ within each direction (150 and 40, 3 and 1),
  // so a swap would show.
  out.NeedNotify = true;
  s.GetSyncProcessNotify(out);
  EXPECT_TRUE(out.NeedNotify);
  EXPECT_EQ(out.process, 2);
  EXPECT_EQ(out.NotifyType, 1);
  EXPECT_EQ(out.downTotalCount, 150);
  EXPECT_EQ(out.downCurCount, 40);
  EXPECT_EQ(out.upTotalCount, 3);
  EXPECT_EQ(out.upCurCount, 1);
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
