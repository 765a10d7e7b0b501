/*
 * Reads small files up to a byte limit and strips white space from text.
 */
#include "platform/FileText.h"

#include <fstream>

namespace platform {
namespace detail {

bool ReadSmallFile(const std::string& path, std::string& content, std::size_t maxBytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string data(maxBytes, '\0');
  in.read(&data[0], static_cast<std::streamsize>(maxBytes));
  // Reaching the end before maxBytes sets eof and fail but not bad, so a short file passes; gcount
  // gives its real length.
  if (in.bad()) return false;
  data.resize(static_cast<std::size_t>(in.gcount()));
  content.swap(data);
  return true;
}

std::string Trim(const std::string& text) {
  const char* ws = " \t\r\n\v\f";
  std::string::size_type b = text.find_first_not_of(ws);
  if (b == std::string::npos) return std::string();
  std::string::size_type e = text.find_last_not_of(ws);
  return text.substr(b, e - b + 1);
}

}  // namespace detail
}  // namespace platform
