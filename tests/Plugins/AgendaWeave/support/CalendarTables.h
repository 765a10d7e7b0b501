#pragma once
// The store fixture over a fresh version-4 file, with the helpers the record tests share.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Plugins/AgendaWeave/Module/CalendarTableProxy.h"
#include "base/IO/JsonDocument.h"
#include "tests/Plugins/AgendaWeave/support/CalendarStore.h"

namespace calendartest {

inline SystemTool::IO::JsonDocument ParseDoc(const std::string& text) {
  std::string error;
  SystemTool::IO::JsonDocument doc = SystemTool::IO::JsonDocument::FromJson(text, error);
  EXPECT_EQ(error, "") << text;
  return doc;
}

class CalendarTables : public CalendarStore {
 protected:
  void SetUp() override {
    CalendarStore::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(Calendar::CalendarTableProxy::CreateTable(*db));
  }

  // Runs the statements as one batch; fails the test with the database's text when refused.
  void Run(std::vector<std::string> sqls) {
    int code = 0;
    std::string error;
    ASSERT_TRUE(db->BatchExcute(sqls, code, error)) << error;
  }
  void Run(const std::string& sql) { Run(std::vector<std::string>{sql}); }

  std::string CalendarId(const std::string& displayName) const {
    return Value("SELECT _id FROM Calendar WHERE displayName = '" + displayName + "' AND accountType = 'LOCAL';");
  }
};

}  // namespace calendartest
