#pragma once
// A NoteSync.db (see NotesDbFixture.h) with helpers to read note-table rows back by column name.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "Plugins/MemoWeave/Note/Model/NoteDBModule.h"
#include "tests/support/NotesDbFixture.h"

class NoteStoreDb : public NotesDb {
 protected:
  // The four table steps, in the note worker's order.
  void InitNoteTables() {
    SyncService::NoteDBModule store;
    ASSERT_TRUE(store.InitNoteBookTable());
    ASSERT_TRUE(store.InitNoteTable());
    ASSERT_TRUE(store.InitTagTable());
    ASSERT_TRUE(store.InitResourceTable());
  }

  // Column name -> text of the row with this guid; empty map when there is no such row. NULL
  // reads as "<null>" so that it differs from an empty text.
  std::map<std::string, std::string> RowOf(const std::string& table, const std::string& guid) {
    std::vector<std::string> names;
    for (const auto& column : Rows("pragma table_info(" + table + ");")) names.push_back(column.at(1));
    std::string select = "select ";
    for (std::size_t i = 0; i < names.size(); ++i) {
      select += (i ? ", " : "") + std::string("ifnull(") + names[i] + ", '<null>')";
    }
    select += " from " + table + " where guid = '" + Quote(guid) + "';";
    std::map<std::string, std::string> row;
    const auto rows = Rows(select);
    if (rows.empty()) return row;
    EXPECT_EQ(rows.size(), 1u) << "guid " << guid << " is not unique in " << table;
    for (std::size_t i = 0; i < names.size() && i < rows[0].size(); ++i) row[names[i]] = rows[0][i];
    return row;
  }

  int CountRows(const std::string& table) {
    int count = -1;
    EXPECT_TRUE(helper->Count("select count(*) from " + table + ";", count));
    return count;
  }

  // Test-side quoting of fixture texts (independent of the product's helper).
  static std::string Quote(const std::string& text) {
    std::string out;
    for (char c : text) {
      out += c;
      if (c == '\'') out += '\'';
    }
    return out;
  }
};
