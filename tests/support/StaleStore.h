#pragma once
// A store older than its folder and the cloud, as a power cut after the last checkpoint leaves
// it: a copy taken by the sqlite3 program's online backup while the engine runs, put back once
// the engine let the file go. The copy holds only what was committed when it was taken.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "tests/support/TestEnv.h"

namespace testsupport {

// Copies the live store db to copy with "sqlite3 .backup"; waits up to 30 s for a writer.
inline ::testing::AssertionResult BackUpStore(const std::string& db, const std::string& copy) {
  std::string out;
  const int rc = RunProgram({"sqlite3", "-batch", "-cmd", ".timeout 30000", db, ".backup '" + copy + "'"}, &out);
  if (rc != 0) return ::testing::AssertionFailure() << "sqlite3 .backup of " << db << " ended with " << rc << ": " << out;
  if (!std::filesystem::exists(copy)) return ::testing::AssertionFailure() << "no copy of " << db << " at " << copy;
  return ::testing::AssertionSuccess();
}

// Puts the copy back over db. The journals beside db belong to the newer file and go with it.
inline ::testing::AssertionResult PutStoreBack(const std::string& copy, const std::string& db) {
  namespace fs = std::filesystem;
  std::error_code ec;
  for (const char* side : {"-wal", "-shm", "-journal"}) fs::remove(db + side, ec);
  fs::copy_file(copy, db, fs::copy_options::overwrite_existing, ec);
  if (ec) return ::testing::AssertionFailure() << "cannot put " << copy << " back over " << db << ": " << ec.message();
  return ::testing::AssertionSuccess();
}

}  // namespace testsupport
