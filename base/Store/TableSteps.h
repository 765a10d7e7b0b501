#pragma once
// Table set-up for every store: check each table, make what is missing (table and its indexes),
// add later columns and named indexes, then the data fix-ups, all in one write transaction. The
// checks only read, so a failed step leaves the file exactly as it was. Table, column and index
// names come from the store's constants.
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

class ISqliteDatabase;

namespace SystemTool {
namespace Store {

// A later column, added with "alter table" when the stored definition of its table lacks it.
struct ColumnStep {
  const char* name;
  const char* type;
  const char* defaultValue;  // as SQL: a number or a quoted text
};

// An index added by its statement when no index of that name exists.
struct IndexStep {
  const char* name;
  const char* statement;
};

struct TableStep {
  TableStep(const char* tableName, std::vector<std::string> createStatements, std::vector<ColumnStep> laterColumns = {},
            bool columnsInCreate = false)
      : name(tableName),
        create(std::move(createStatements)),
        columns(std::move(laterColumns)),
        createHasColumns(columnsInCreate) {}

  const char* name;
  // Run when the table is missing: the table and the indexes made with it.
  std::vector<std::string> create;
  std::vector<ColumnStep> columns;
  // True when the create statement already holds every column, so a table made now needs no
  // column step; otherwise the columns are checked and added after a create as well.
  bool createHasColumns = false;
};

struct TableSteps {
  TableSteps() = default;
  TableSteps(std::vector<TableStep> tableSteps, std::vector<IndexStep> indexSteps = {},
             std::vector<std::string> alwaysRun = {})
      : tables(std::move(tableSteps)), indexes(std::move(indexSteps)), always(std::move(alwaysRun)) {}

  std::vector<TableStep> tables;
  std::vector<IndexStep> indexes;
  // Run on every set-up, after everything else.
  std::vector<std::string> always;
  // A failed column check fails the set-up; otherwise that column waits for the next start.
  bool columnCheckRequired = false;
};

// The one record of a set-up: ok when nothing was missing or every statement went in; otherwise
// the file is as it was, and step, name (tables, or table.column) and the module's error say why.
struct TableStepsResult {
  bool ok = false;
  std::size_t statementsRun = 0;
  std::string step;
  std::string name;
  std::string error;
  std::string Text() const;
};

TableStepsResult RunTableSteps(ISqliteDatabase* db, const TableSteps& steps);

}  // namespace Store
}  // namespace SystemTool
