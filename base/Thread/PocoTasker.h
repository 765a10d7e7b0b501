#pragma once
#include "base/Thread/TaskerBase.h"

// A consumer thread whose stop drops the waiting elements. Users supply Consume.
template <typename T>
class PocoTasker : public TaskerBase<T, true> {
 public:
  PocoTasker() = default;
  ~PocoTasker() override {}

  void Put(const T& item) { this->m_worker.Add(item); }
};
