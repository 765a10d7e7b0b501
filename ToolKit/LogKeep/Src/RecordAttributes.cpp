/*
 * Builds the one shared set of attribute names and constant values that every record uses, filling
 * the per-level arrays in the constructor and handing the set out through Get.
 */
#include "ToolKit/LogKeep/Src/RecordAttributes.h"

#include <string>

#include <boost/log/attributes/attribute_value_impl.hpp>
#include <boost/log/detail/process_id.hpp>
#include <boost/log/trivial.hpp>

namespace SystemTool {
namespace IO {

namespace {

const char* const LogLeveTable[kLogLevelCount] = {"T", "D", "I", "W", "E"};
const std::string strSystem = "MAC";

}  // namespace

RecordAttributes::RecordAttributes() {
  namespace trivial = boost::log::trivial;
  for (int i = 0; i < kLogLevelCount; ++i) {
    // Stored as std::string because the line formatter extracts that exact type; a bare char
    // pointer would leave the level brackets empty.
    levelValue[i] = boost::log::attributes::make_attribute_value(std::string(LogLeveTable[i]));
    // Level 0 is written with severity info.
    severityValue[i] = boost::log::attributes::make_attribute_value(
        i == 0 ? trivial::info : static_cast<trivial::severity_level>(i));
  }
  systemValue = boost::log::attributes::make_attribute_value(strSystem);
  processIdValue = boost::log::attributes::make_attribute_value(boost::log::aux::this_process::get_id());
}

const RecordAttributes& RecordAttributes::Get() {
  // Built by the first caller; C++ makes concurrent first calls wait for it.
  static const RecordAttributes attributes;
  return attributes;
}

}  // namespace IO
}  // namespace SystemTool
