#include "base/Sync/CommandTable.h"

#include <utility>

#include <json/json.h>

#include "base/LogHeader.h"
#include "base/Sync/CommandReader.h"

namespace SystemTool {

bool CommandTable::Add(const std::string& name, Handler handler) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_handlers.find(name) != m_handlers.end()) {
    OLOG_ERROR("Registration failure");
    return false;
  }
  m_handlers.emplace(name, std::move(handler));
  return true;
}

bool CommandTable::AddQueued(const std::string& name, std::function<void()> queue) {
  return Add(name, [queue = std::move(queue)](const Command& command) {
    OLOG_INFO("Receive %s", command.name);
    queue();
  });
}

CommandTable::Handler CommandTable::Find(const std::string& name) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_handlers.find(name);
  return it == m_handlers.end() ? Handler() : it->second;
}

bool CommandTable::Has(const std::string& name) const { return static_cast<bool>(Find(name)); }

CommandTable::Outcome CommandTable::Dispatch(const std::string& text) const {
  Json::Value root;
  if (!CommandReader::Parse(text, root)) {
    OLOG_ERROR("msg is not a json");
    return Outcome::kNotJson;
  }
  std::string name;
  if (!CommandReader::GetString(root, "cmd", name)) {
    OLOG_ERROR("msg doesn't have cmd");
    return Outcome::kNoName;
  }
  const Handler handler = Find(name);
  if (!handler) {
    OLOG_ERROR("undefined cmd:%s", name);
    return Outcome::kUnknown;
  }
  handler(Command{name, root, text});
  return Outcome::kHandled;
}

bool CommandTable::Call(const std::string& name, const Command& command) const {
  const Handler handler = Find(name);
  if (!handler) return false;
  handler(command);
  return true;
}

}  // namespace SystemTool
