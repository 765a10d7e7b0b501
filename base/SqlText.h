#pragma once
#include <string>

namespace SystemTool {
namespace SqlText {

// The one way a text value goes into SQL: returns the text with every "'" doubled, ready to be
// placed between single quotes ('...') in a statement. Never build SQL from outside text otherwise.
std::string Quote(const std::string& text);

// The whole SQL literal of a text value: the quoted text between single quotes, so callers never
// place the quotes themselves. Literal("it's") is 'it''s'.
std::string Literal(const std::string& text);

}  // namespace SqlText
}  // namespace SystemTool
