#pragma once
#include "base/Thread/StdQueue.h"
#include "base/Thread/TaskerBase.h"

// A consumer thread over a StdQueue: the owner starts it once, produces into queue(), and stops
// it (joined; waiting elements stay unconsumed). Users supply Consume.
template <typename T, bool DropsOnStop = false>
class StdTasker : public TaskerBase<T, DropsOnStop> {
 public:
  StdTasker() = default;
  ~StdTasker() override {}

  StdQueue<T>& queue() { return this->m_worker.Instructions().Items(); }
};
