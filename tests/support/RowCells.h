#pragma once
// One row's columns read back by the sqlite3 program, an independent reader, and compared by name.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "tests/support/TestEnv.h"

namespace testsupport {

// Column name -> the text sqlite3 prints for it.
using Cells = std::map<std::string, std::string>;

// The cells of the one row of table in the file db that matches where, read by the names of
// columns; a failure, and no cells, unless exactly one row of that many cells comes back.
inline Cells ReadRow(const std::string& db, const std::string& table, const std::string& where,
                     const Cells& columns) {
  std::string list;
  for (const auto& column : columns) list += (list.empty() ? "" : ", ") + column.first;
  const std::string sql = "SELECT " + list + " FROM " + table + " WHERE " + where + ";";
  std::string out;
  EXPECT_EQ(RunProgram(SqliteArgs(db, sql), &out), 0) << sql;
  std::istringstream lines(out);
  std::string line;
  std::getline(lines, line);
  Cells read;
  std::size_t start = 0;
  for (const auto& column : columns) {
    const std::size_t bar = line.find('|', start);
    read[column.first] = line.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
    start = bar == std::string::npos ? std::string::npos : bar + 1;
    if (start == std::string::npos && read.size() < columns.size()) break;
  }
  if (out.empty() || read.size() != columns.size() || start != std::string::npos || out.size() != line.size() + 1) {
    ADD_FAILURE() << "one row of " << columns.size() << " cells expected from " << table << " where " << where
                  << ":\n" << out;
    return Cells();
  }
  return read;
}

// Every column of expected as read, each wrong one named.
inline void ExpectCells(const Cells& expected, const Cells& read) {
  if (read.empty()) return;  // ReadRow has failed already
  for (const auto& column : expected) {
    const auto found = read.find(column.first);
    ASSERT_NE(found, read.end()) << "column " << column.first << " not read";
    EXPECT_EQ(found->second, column.second) << "column " << column.first;
  }
}

}  // namespace testsupport
