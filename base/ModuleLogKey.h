#pragma once
// The module key of the module this copy of the base library is linked into. The base library is
// linked statically into every module, so its records (the command table's, the usage events')
// would otherwise carry a source path under base/ that names no module and reach no file; the
// module sets its key once where it registers its log, and every record written with an empty key
// carries it instead.
#include <string>

namespace SystemTool {

// key must live as long as the module (a literal); null or empty clears it.
void SetModuleLogKey(const char* key) noexcept;
// Empty until set.
std::string ModuleLogKey();

namespace LogDetail {

// The key a record is handed to the logger with: its own, or the module's when it has none.
inline std::string RecordKey(const std::string& key) { return key.empty() ? ModuleLogKey() : key; }

}  // namespace LogDetail
}  // namespace SystemTool
