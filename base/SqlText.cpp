/*
 * Turns text values into SQL literals: Quote doubles the inner quotes and Literal adds the outer
 * pair.
 */
#include "base/SqlText.h"

namespace SystemTool {
namespace SqlText {

std::string Quote(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out;
}

std::string Literal(const std::string& text) {
  std::string out;
  // Two more than Quote's own spare room, for the outer quotes.
  out.reserve(text.size() + 10);
  out += '\'';
  out += Quote(text);
  out += '\'';
  return out;
}

}  // namespace SqlText
}  // namespace SystemTool
