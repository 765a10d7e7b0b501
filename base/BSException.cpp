/*
 * Renders an exception as one time-stamped line that joins the standard what() with the error text
 * attached as a Boost tag.
 */
#include "base/BSException.h"

#include <sys/time.h>
#include <time.h>

#include "base/Clock/LocalTime.h"

namespace SystemTool {

namespace {
std::string LocalNowText() {
  struct timeval tv {};
  ::gettimeofday(&tv, nullptr);
  time_t secs = tv.tv_sec;
  struct tm local {};
  Clock::LocalTimeOf(secs, local);
  char buf[64] = {0};
  if (::strftime(buf, sizeof(buf), "%Y-%m-%d %H:%M:%S", &local) == 0) return std::string();
  return buf;
}
}  // namespace

std::string BSException::ErrorMsg() const {
  std::string text;
  // Without the tag the pointer is null and the text stays empty, so the line keeps its shape.
  if (const std::string* s = boost::get_error_info<tag_err_str>(*this)) text = *s;
  return "[" + LocalNowText() + "]" + "[STL ERR] " + std::string(what()) + " " + "[BOOST ERR] " + text + "\n";
}

}  // namespace SystemTool
