#pragma once
// The C library's local-time conversions behind one lock. Each call re-reads the time zone into
// the library's shared state under a lock of its own that race checkers cannot see, so threads
// converting at once look like a race on that state; every local conversion of the base goes
// through here, and callers need no lock of their own. Defined beside DateTime, their main user.
#include <ctime>

namespace SystemTool {
namespace Clock {

// localtime_r: false (fields untouched) when the value has no local date.
bool LocalTimeOf(std::time_t seconds, std::tm& fields);

// mktime: the seconds of local fields, which are normalised in place; -1 when not representable.
std::time_t SecondsOfLocal(std::tm& fields);

}  // namespace Clock
}  // namespace SystemTool
