#pragma once
#include <string>

#include <Poco/StringTokenizer.h>

namespace StringUtil {

// Cuts text at every character found in separators; each piece is trimmed of white space and
// empty pieces are kept (a trailing separator gives a final empty piece). out is replaced.
template <typename Container>
void Split(const std::string& text, const std::string& separators, Container& out) {
  out.clear();
  Poco::StringTokenizer tokens(text, separators, Poco::StringTokenizer::TOK_TRIM);
  for (const std::string& piece : tokens) out.push_back(piece);
}

}  // namespace StringUtil
