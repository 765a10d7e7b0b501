/*
 * Takes a database that has no version yet to the first one.
 */
#pragma once
#include "Plugins/AgendaWeave/UpdateDb/UpdateDbBase.h"

namespace Calendar {

// Version 1: the Config table with its one row.
class OriginalDb : public UpdateDbBase {
 public:
  using UpdateDbBase::UpdateDbBase;
  ~OriginalDb() override {}
  bool HandleDB() override {
    // The row must be inserted here: the UPDATE that RunStep appends changes nothing in an empty
    // table, and the version would stay unset.
    return RunStep({"CREATE TABLE if not exists Config (id integer NOT NULL, openId text, DbCurVer integer, "
                    "Timestamp DATETIME DEFAULT CURRENT_TIMESTAMP, ex1 text, ex2 text, ex3 text, ex4 text, "
                    "ex5 text, ex6 text, PRIMARY KEY (id));",
                    "INSERT INTO Config(DbCurVer) VALUES(" + std::to_string(GetTargetVersion()) + ");"});
  }
};

}  // namespace Calendar
