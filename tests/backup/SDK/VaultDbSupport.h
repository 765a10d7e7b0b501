#pragma once
// Shared by the backup index tests: the sqlite3 command-line program as an independent reader and
// writer of the index file.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/TestEnv.h"

namespace vaulttest {

// Runs SQL on the file with the sqlite3 program; its output (one row a line, cells split by "|").
inline std::string Cli(const std::string& dbFile, const std::string& sql, int* rc = nullptr) {
  std::string out;
  const int status = testsupport::RunProgram(testsupport::SqliteArgs(dbFile, sql), &out);
  if (rc)
    *rc = status;
  else
    EXPECT_EQ(status, 0) << sql << "\n" << out;
  return out;
}

}  // namespace vaulttest
