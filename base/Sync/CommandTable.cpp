/*
 * Routes JSON commands to handlers registered by name. Dispatch parses the text and passes it to
 * Route, which tries the entry named by "cmd" and then the fallback. One mutex guards the entries
 * and the fallback, but handlers are copied out and run after it is released, so a handler may
 * itself add, clear or call entries.
 */
#include "base/Sync/CommandTable.h"

#include <utility>

#include <json/json.h>

#include "base/LogHeader.h"
#include "base/Sync/CommandReader.h"

namespace SystemTool {

bool CommandTable::Add(const std::string& name, Handler handler) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Look-up and insert share one lock, so of two threads adding the same name just one succeeds.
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
  // Returns a copy, which stays usable if Clear runs meanwhile. An entry added with an empty
  // handler looks the same as a missing one.
  return it == m_handlers.end() ? Handler() : it->second;
}

bool CommandTable::Has(const std::string& name) const { return static_cast<bool>(Find(name)); }

void CommandTable::SetFallback(Handler handler) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_fallback = std::move(handler);
}

void CommandTable::Clear() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_handlers.clear();
}

std::size_t CommandTable::Size() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_handlers.size();
}

CommandTable::Outcome CommandTable::Dispatch(const std::string& text) const {
  Json::Value root;
  if (!CommandReader::Parse(text, root)) {
    OLOG_ERROR("msg is not a json");
    return Outcome::kNotJson;
  }
  return Route(text, root);
}

CommandTable::Outcome CommandTable::Route(const std::string& text, const Json::Value& root) const {
  Handler fallback;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    fallback = m_fallback;
  }
  std::string name;
  if (!CommandReader::GetString(root, "cmd", name)) {
    if (!fallback || !(root.isObject() || root.isNull())) {
      OLOG_ERROR("msg doesn't have cmd");
      return Outcome::kNoName;
    }
    // The empty name is still looked up below, so an entry registered as "" goes before the
    // fallback.
    name.clear();
  }
  if (const Handler handler = Find(name)) {
    // Command holds only references, valid for the duration of this call; work that outlives it
    // needs its own copies.
    handler(Command{name, root, text});
    return Outcome::kHandled;
  }
  if (!fallback) {
    OLOG_ERROR("undefined cmd:%s", name);
    return Outcome::kUnknown;
  }
  fallback(Command{name, root, text});
  return Outcome::kFallback;
}

bool CommandTable::Call(const std::string& name, const Command& command) const {
  const Handler handler = Find(name);
  if (!handler) return false;
  // The command is passed on unchanged, so its name is still the one it arrived with, not the name
  // looked up here.
  handler(command);
  return true;
}

}  // namespace SystemTool
