/*
 * Wraps a Poco event so that a wait in seconds ends in a return code instead of an exception.
 */
#include "Plugins/ParamDepot/Common/Event/Event.h"

#include <cstdint>
#include <exception>

#include <Poco/Exception.h>

#include "base/LogHeader.h"

namespace ServiceConfigNS {
namespace CfgComTools {

namespace {
constexpr std::int64_t kMillisecondsPerSecond = 1000;
}

// Auto-reset means that a successful wait clears the event, so one Notify releases one waiter.
Event::Event() : m_event(Poco::Event::EVENT_AUTORESET) {}

void Event::Notify() { m_event.set(); }

int Event::Wait(int seconds) {
  // Widened before multiplying, so the product is formed in 64 bits; 2 seconds give 2000.
  const std::int64_t milliseconds = static_cast<std::int64_t>(seconds) * kMillisecondsPerSecond;
  try {
    return m_event.tryWait(static_cast<long>(milliseconds)) ? 0 : 1;
  } catch (const Poco::Exception& e) {
    OLOG_ERROR("tryWait : %ld,Exception:%s", milliseconds, e.displayText());
  } catch (const std::exception& e) {
    OLOG_ERROR("tryWait : %ld,exception:%s", milliseconds, e.what());
  } catch (...) {
    OLOG_ERROR("tryWait : %ld,unexpected Exception", milliseconds);
  }
  return -1;
}

}  // namespace CfgComTools
}  // namespace ServiceConfigNS
