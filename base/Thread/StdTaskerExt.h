#pragma once
#include "base/Thread/MsgCallFunc.h"
#include "base/Thread/StdTasker.h"

// A tasker whose user consumes each element through the handler registered for its id.
template <typename T, typename K, typename F>
class StdTaskerExt : public StdTasker<T>, public MsgCallFunc<K, F> {
 public:
  virtual ~StdTaskerExt() {}
};
