#pragma once
#include <string>
#include <vector>

#include "Plugins/ParamDepot/Common/data/PollingData.h"

namespace SystemTool {
namespace IO {
class JsonDocument;
}
}  // namespace SystemTool

namespace ServiceConfigNS {

// Turns a configuration document into a polling table. Lenient: only a text that is not JSON
// fails; a missing or malformed member costs the item or set that holds it, with a record.
class DataParse {
 public:
  DataParse();
  ~DataParse();

  // Empties the table, parses the text and fills the table; false (table empty) when the text is
  // not JSON.
  bool Parse(const std::string& text, PollingTable& table);
  // Parses the text into the record, replacing what it held.
  bool Parse(const std::string& text);
  // Adds the record's items to the table; a later item of a status replaces an earlier one.
  bool ConvertToMap(PollingTable& table);
  bool ParseGeneralSets(SystemTool::IO::JsonDocument& array, std::vector<GeneralSetsItem__>& items);
  bool ParseChileModelSets(SystemTool::IO::JsonDocument& array, std::vector<ChileModelSetsItem__>& items);

 private:
  PollingDataType__ m_data;
};

}  // namespace ServiceConfigNS
