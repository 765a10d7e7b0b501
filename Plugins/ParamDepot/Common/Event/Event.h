#pragma once
#include <Poco/Event.h>

namespace ServiceConfigNS {
namespace CfgComTools {

// One auto-reset event, initially not set: a Notify that no Wait has consumed stays pending (at
// most one).
class Event {
 public:
  Event();

  void Notify();
  // Waits at most seconds: 0 when the event was set in time (consuming it), 1 when the time ran
  // out, -1 when the wait threw.
  int Wait(int seconds);

 private:
  Poco::Event m_event;
};

}  // namespace CfgComTools
}  // namespace ServiceConfigNS
