#pragma once
// A store's write-ahead window: while it is open the store commits into SQLite's write-ahead log
// with synchronous=NORMAL, so a commit no longer waits for the disk (a killed process loses
// nothing; a power cut loses at most the commits since the last checkpoint). Closing folds the log
// into the file (wal_checkpoint(TRUNCATE)), restores the synchronous level found at the opening
// and returns the file to its rollback journal, so at rest the store is one file again.
//
// Opens nest: the first opening switches, the last closing switches back. Any thread; the lock is
// held for the switch's few statements only, and the SQLite module serialises them with the
// store's own statements. A store that cannot switch (a read-only folder, no shared memory) logs
// one Warn for the life of the window and keeps its rollback journal.
//
// A closing that a reader refuses (it holds the file) leaves the store in the log, says so once,
// and a later closing or CloseAll tries again; a store still found in the log at the next opening
// (another process left it so) is brought back to rest before anything else. The window's own end
// runs no statement and logs nothing: it may come among the exit handlers, when the module and the
// logger can no longer be reached.
#include <mutex>
#include <string>

#include "base/ISqliteDatabase.h"

namespace SystemTool {
namespace Store {

struct WriteWindowOptions {
  // Pages of log before SQLite folds it on its own; below 0 leaves SQLite's setting.
  int foldPages = -1;
  // Busy time-out while switching (another reader may hold the file), then the store's own.
  int switchBusyMs = 1000;
  int storeBusyMs = kSqliteDefaultBusyTimeoutMs;
};

class WriteWindow {
 public:
  explicit WriteWindow(std::string storeName, WriteWindowOptions options = {});
  ~WriteWindow() = default;
  WriteWindow(const WriteWindow&) = delete;
  WriteWindow& operator=(const WriteWindow&) = delete;

  // True when the store now commits in the window; false leaves it as it was, except that a store
  // found in the log is brought back to rest first wherever no reader holds it. Every true is
  // matched by one Close. A second opening must name the same database.
  bool Open(ISqliteDatabase* db);
  void Close();
  // Closes whatever the number of users: before the store's module goes or its file changes.
  // Later Close calls of those users change nothing. A closing a reader refused is tried again.
  void CloseAll();
  bool IsOpen() const;
  // A passive fold of the log, never waiting for a reader; nothing when the window is closed.
  void Fold();

  // False when OLMAR_STORE_WINDOW=off: every store keeps its rollback journal (lets the benchmarks
  // compare both journals in one run). Read once per process.
  static bool Enabled();

 private:
  // The first cell of a statement's answer, empty when it has none or failed.
  static std::string FirstCell(ISqliteDatabase* db, const std::string& sql);
  // The switch back, with the lock held: fold, sync level, then LeaveLog.
  void SwitchBack();
  // The rollback journal again; on a refusal (a reader holds the file) the rest stays pending.
  void LeaveLog();
  // A store found in the log with no window open: folded and back in its rollback journal.
  void RestFound(ISqliteDatabase* db);

  const std::string m_name;
  const WriteWindowOptions m_options;
  mutable std::mutex m_lock;
  ISqliteDatabase* m_db = nullptr;
  int m_users = 0;
  std::string m_syncFound;
  std::string m_foldFound;
  bool m_warned = false;
  bool m_restPending = false;
  std::string m_checkpoint;
};

}  // namespace Store
}  // namespace SystemTool
