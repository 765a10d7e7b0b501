#pragma once
// A plug-in's commands by name: each JSON command text is read once, and its "cmd" picks the
// handler. The router's own entries and the names its workers register live in one table.
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

namespace Json {
class Value;
}

namespace SystemTool {

// What a handler gets: the command's name, its parsed text and the whole text.
struct Command {
  const std::string& name;
  const Json::Value& root;
  const std::string& text;
};

class CommandTable {
 public:
  using Handler = std::function<void(const Command& command)>;

  enum class Outcome {
    kHandled,
    kNotJson,  // no JSON (too deep or too large included)
    kNoName,   // no "cmd" text
    kUnknown,  // no handler of that name
    kFallback, // no handler of that name (or no name), taken by the fallback entry
  };

  CommandTable() = default;
  CommandTable(const CommandTable&) = delete;
  CommandTable& operator=(const CommandTable&) = delete;

  // The first handler of a name stays: false, and an error record, for a name already taken.
  bool Add(const std::string& name, Handler handler);
  // An entry whose whole work is to queue: records "Receive <name>" and runs queue.
  bool AddQueued(const std::string& name, std::function<void()> queue);

  // Once set, takes every object (or null) command that no entry takes: an unknown name, and a
  // missing, empty or non-text "cmd", whose name then reads as empty. Texts that are no JSON, or
  // JSON other than an object, are still refused.
  void SetFallback(Handler handler);
  // Removes every named entry; the fallback stays.
  void Clear();
  std::size_t Size() const;

  // Reads the text and runs the handler of its "cmd", on the caller's thread and without any
  // lock held; a rejected text leaves only its error record. What a handler throws is the
  // caller's.
  Outcome Dispatch(const std::string& text) const;
  // As Dispatch, for a text its caller has parsed already (root).
  Outcome Route(const std::string& text, const Json::Value& root) const;
  // Runs the handler of another name with the command; false when there is none.
  bool Call(const std::string& name, const Command& command) const;
  bool Has(const std::string& name) const;

 private:
  Handler Find(const std::string& name) const;

  mutable std::mutex m_mutex;
  std::unordered_map<std::string, Handler> m_handlers;
  Handler m_fallback;
};

}  // namespace SystemTool
