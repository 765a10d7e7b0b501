#include "base/Store/WriteWindow.h"

#include <cstdlib>
#include <utility>
#include <vector>

#include "base/LogHeader.h"

namespace SystemTool {
namespace Store {

namespace {

const char* const kWindowJournal = "wal";
const char* const kRestJournal = "delete";
// NORMAL: the log is synced when it is folded into the file, not at every commit.
const char* const kWindowSyncLevel = "1";
// FULL, SQLite's default, when the level found cannot be read.
const char* const kDefaultSyncLevel = "2";
const char* const kSwitchEnv = "OLMAR_STORE_WINDOW";
const char* const kSwitchOff = "off";

bool IsSyncLevel(const std::string& value) { return value.size() == 1 && value[0] >= '0' && value[0] <= '3'; }

bool IsDecimal(const std::string& value) {
  return !value.empty() && value.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

WriteWindow::WriteWindow(std::string storeName, WriteWindowOptions options)
    : m_name(std::move(storeName)), m_options(options) {}

bool WriteWindow::Enabled() {
  // A benchmark aid: the old journal and the new one measured in the same run.
  static const bool enabled = [] {
    const char* value = std::getenv(kSwitchEnv);
    return !(value && std::string(value) == kSwitchOff);
  }();
  return enabled;
}

std::string WriteWindow::FirstCell(ISqliteDatabase* db, const std::string& sql) {
  std::vector<std::vector<std::string>> rows;
  if (!db || !db->SearchRecord(sql, rows) || rows.empty() || rows.front().empty()) return {};
  return rows.front().front();
}

bool WriteWindow::Open(ISqliteDatabase* db) {
  if (!db) return false;
  std::lock_guard<std::mutex> hold(m_lock);
  if (m_users == 0) RestFound(db);
  if (!Enabled()) {
    if (!m_warned) OLOG_INFO("%s keeps its rollback journal: %s=%s", m_name, kSwitchEnv, kSwitchOff);
    m_warned = true;
    return false;
  }
  if (m_users > 0) {
    if (db != m_db) {
      OLOG_ERROR("%s write-ahead window is open on another database", m_name);
      return false;
    }
    ++m_users;
    return true;
  }
  // A rest left pending on another database is that store's own affair.
  if (m_restPending && db != m_db) m_restPending = false;
  const std::string level = FirstCell(db, "PRAGMA synchronous;");
  // Another process reading the file would hold the switch up for the store's whole busy time-out.
  db->SetTimeOut(m_options.switchBusyMs);
  const std::string mode = FirstCell(db, std::string("PRAGMA journal_mode=") + kWindowJournal + ";");
  db->SetTimeOut(m_options.storeBusyMs);
  if (mode != kWindowJournal) {
    // Read-only folder, no shared memory, a file held by another writer: the old mode goes on.
    if (!m_warned) OLOG_WARN("%s keeps its rollback journal [%s] %s", m_name, mode, db->GetErrorMsg());
    m_warned = true;
    return false;
  }
  m_syncFound = IsSyncLevel(level) ? level : kDefaultSyncLevel;
  if (!db->UpdateRecord(std::string("PRAGMA synchronous=") + kWindowSyncLevel + ";")) {
    // Every commit still syncs; the window still ends in one file.
    OLOG_WARN("%s keeps syncing every commit: %s", m_name, db->GetErrorMsg());
  }
  m_foldFound.clear();
  if (m_options.foldPages >= 0) {
    const std::string fold = FirstCell(db, "PRAGMA wal_autocheckpoint;");
    if (IsDecimal(fold)) m_foldFound = fold;
    FirstCell(db, "PRAGMA wal_autocheckpoint=" + std::to_string(m_options.foldPages) + ";");
  }
  m_db = db;
  m_users = 1;
  OLOG_INFO("%s write-ahead window open", m_name);
  return true;
}

void WriteWindow::Close() {
  std::lock_guard<std::mutex> hold(m_lock);
  if (m_users == 0) return;
  if (--m_users > 0) {
    // The other user keeps the window; this one's commits are folded as far as readers allow.
    FirstCell(m_db, "PRAGMA wal_checkpoint(PASSIVE);");
    return;
  }
  SwitchBack();
}

void WriteWindow::CloseAll() {
  std::lock_guard<std::mutex> hold(m_lock);
  if (m_users > 0) {
    m_users = 0;
    SwitchBack();
    return;
  }
  // A reader held the file at the last closing: the store's end is the last chance to leave it
  // in its rollback journal.
  if (m_restPending) LeaveLog();
}

void WriteWindow::SwitchBack() {
  ISqliteDatabase* db = m_db;
  // A reader holding the file makes both the fold and the switch wait: briefly, not for the
  // store's whole busy time-out.
  db->SetTimeOut(m_options.switchBusyMs);
  m_checkpoint = FirstCell(db, "PRAGMA wal_checkpoint(TRUNCATE);");
  db->SetTimeOut(m_options.storeBusyMs);
  db->UpdateRecord("PRAGMA synchronous=" + m_syncFound + ";");
  if (!m_foldFound.empty()) FirstCell(db, "PRAGMA wal_autocheckpoint=" + m_foldFound + ";");
  LeaveLog();
}

void WriteWindow::LeaveLog() {
  ISqliteDatabase* db = m_db;
  db->SetTimeOut(m_options.switchBusyMs);
  const std::string mode = FirstCell(db, std::string("PRAGMA journal_mode=") + kRestJournal + ";");
  db->SetTimeOut(m_options.storeBusyMs);
  if (mode != kRestJournal) {
    // Another reader holds the file: the log is folded as far as it allowed; a later closing
    // tries again, and failing that the next opening.
    if (!m_restPending)
      OLOG_WARN("%s stays in write-ahead mode until its next start; checkpoint [%s] %s", m_name, m_checkpoint,
                db->GetErrorMsg());
    m_restPending = true;
    return;
  }
  m_restPending = false;
  m_db = nullptr;
  OLOG_INFO("%s write-ahead window closed", m_name);
}

void WriteWindow::RestFound(ISqliteDatabase* db) {
  if (FirstCell(db, "PRAGMA journal_mode;") != kWindowJournal) return;
  // Left so by a process that ended while a reader held the file, or by this one's last closing.
  db->SetTimeOut(m_options.switchBusyMs);
  m_checkpoint = FirstCell(db, "PRAGMA wal_checkpoint(TRUNCATE);");
  const std::string mode = FirstCell(db, std::string("PRAGMA journal_mode=") + kRestJournal + ";");
  db->SetTimeOut(m_options.storeBusyMs);
  const bool pendingHere = m_restPending && db == m_db;
  if (mode == kRestJournal) {
    if (pendingHere) m_restPending = false;
    OLOG_INFO("%s found in write-ahead mode, back at rest", m_name);
    return;
  }
  if (!pendingHere)
    OLOG_WARN("%s found in write-ahead mode and stays so; checkpoint [%s] %s", m_name, m_checkpoint, db->GetErrorMsg());
}

bool WriteWindow::IsOpen() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_users > 0;
}

void WriteWindow::Fold() {
  std::lock_guard<std::mutex> hold(m_lock);
  // PASSIVE never waits for a reader.
  if (m_users > 0) FirstCell(m_db, "PRAGMA wal_checkpoint(PASSIVE);");
}

}  // namespace Store
}  // namespace SystemTool
