/*
 * Keeps a countdown per trigger and runs its action once the path has been fired often enough. Due
 * actions leave the list under the lock and run after its release, so they may call Add or Fire
 * themselves.
 */
#include "outside/cloud/CommitTriggers.h"

namespace standin {
namespace cloud {

void CommitTriggers::Add(const std::string& path, int n, std::function<void()> action) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_triggers.push_back(Trigger{path, n, std::move(action)});
}

void CommitTriggers::Fire(const std::string& path) {
  std::vector<std::function<void()>> due;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    for (auto it = m_triggers.begin(); it != m_triggers.end();) {
      if (it->path == path && --it->remaining <= 0) {
        due.push_back(std::move(it->action));
        it = m_triggers.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& action : due) action();
}

}  // namespace cloud
}  // namespace standin
