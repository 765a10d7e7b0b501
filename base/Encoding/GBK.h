#pragma once
#include <string>

#include "base/Encoding/EncodeType.h"

namespace SystemTool {
namespace Encoding {

// Conversions whose result is GBK bytes. Characters GBK lacks and undecodable bytes are left out.
class GBK {
 public:
  static std::string GetString(const std::string& text, EncodeType type);
  static std::string GetString(const std::wstring& text, EncodeType type);
};

}  // namespace Encoding
}  // namespace SystemTool
