#pragma once
// The sqlite3 program as an independent reader and writer of a store under test.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/TestEnv.h"

namespace testsupport {

// Runs SQL on db with the sqlite3 program (SqliteArgs): its output, one row a line, cells split by
// "|". A failing run fails the test, unless rc is given: then *rc receives its exit status.
inline std::string Cli(const std::string& db, const std::string& sql, int* rc = nullptr) {
  std::string out;
  const int status = RunProgram(SqliteArgs(db, sql), &out);
  if (rc)
    *rc = status;
  else
    EXPECT_EQ(status, 0) << sql << "\n" << out;
  return out;
}

}  // namespace testsupport
