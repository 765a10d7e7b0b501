#pragma once
#include "base/Thread/MsgCallFunc.h"
#include "base/Thread/StdTasker.h"

// A tasker whose user consumes each element through the handler registered for its id.
// DropsOnStop: a stop leaves the waiting elements unhandled.
template <typename T, typename K, typename F, bool DropsOnStop = false>
class StdTaskerExt : public StdTasker<T, DropsOnStop>, public MsgCallFunc<K, F> {
 public:
  virtual ~StdTaskerExt() {}
};
