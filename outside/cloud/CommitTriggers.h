#pragma once
// Actions of another client that run right after the n-th request (counted from when they were
// set) to a path has been answered.
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace standin {
namespace cloud {

class CommitTriggers {
 public:
  void Add(const std::string& path, int n, std::function<void()> action);
  // Counts one request of path and runs the actions that fall due, outside the table's lock.
  void Fire(const std::string& path);

 private:
  struct Trigger {
    std::string path;
    int remaining = 0;
    std::function<void()> action;
  };
  std::mutex m_lock;
  std::vector<Trigger> m_triggers;
};

}  // namespace cloud
}  // namespace standin
