/*
 * Checks that account settings survive the trip to and from their JSON form, in which texts are
 * nested inside texts. ToString is compared byte for byte with what Python's json module writes
 * for the same values, so the expected form does not come from the code under test. Format is run
 * on good, odd and broken replies, starting from known held values, to show which members are
 * taken, reset or kept. The last test joins the two: what Format reads must come out of ToString
 * again.
 */
#include <gtest/gtest.h>
#include <json/json.h>

#include <string>
#include <vector>

#include "Plugins/MemoWeave/Common/Business/AccountConfig.h"
#include "tests/support/TestEnv.h"

using SyncService::AccountConfig;

namespace {
namespace OLMAR_UNITY_ID {

// The order counts as well as the names, since the lists are compared as vectors.
const std::vector<std::string> kDefaultSort = {"note", "calendar", "info", "album"};

// The saveConfig body as an independent writer makes it: python3's json with sorted keys and
// compact separators, a line feed after every text.
std::string PythonBody(const std::string& configArgs, const std::string& sortArgs) {
  // An empty result stands for a missing interpreter. The test that uses this looks for python3
  // itself first and skips or fails there.
  if (testsupport::FindProgram("python3").empty()) return std::string();
  // Both arguments are Python literals pasted into the script. t() is applied to the settings, to
  // the sort list and to the body around them, so the inner two become strings inside the outer
  // JSON, each keeping its own line feed.
  const std::string script =
      "import json,sys\n"
      "def t(v): return json.dumps(v, sort_keys=True, separators=(',',':')) + '\\n'\n"
      "sys.stdout.write(t({'config': t(" + configArgs + "), 'homeFunSort': t({'homeFunSort': " + sortArgs + "})}))\n";
  std::string out;
  EXPECT_EQ(testsupport::RunProgram({"python3", "-c", script}, &out), 0);
  return out;
}

TEST(AccountConfig, BodiesMatchAnIndependentWriter) {
  // Under CI a missing interpreter is a failure, so that the comparison can't drop out there
  // unnoticed; elsewhere it is a skip.
  if (testsupport::FindProgram("python3").empty()) {
    if (testsupport::UnderCI()) FAIL() << "python3 missing under CI";
    GTEST_SKIP() << "python3 not installed";
  }
  AccountConfig defaults;
  EXPECT_EQ(defaults.homeFunSort, kDefaultSort);
  const std::string expected = PythonBody(
      "{'defaultNoteSynced': 0, 'defaultTodoPopover': 0, 'noteIncomplete': '0', 'noteSkipOn': '0', "
      "'noteSortType': '0'}",
      "['note', 'calendar', 'info', 'album']");
  EXPECT_EQ(defaults.ToString(), expected);
  // Makes sure that the expected text really ends in a line feed, so the comparison above has
  // covered it.
  EXPECT_EQ(expected.back(), '\n');

  AccountConfig changed;
  changed.defaultNoteSynced = 3;
  changed.defaultTodoPopover = -1;
  changed.noteSkipOn = "1";
  // A quote inside a value is escaped twice, once in the config text and again when that text
  // becomes a string in the body. A writer that escapes only one level would pass the defaults and
  // fail here.
  changed.noteIncomplete = "a\"b";
  changed.homeFunSort = {"album"};
  EXPECT_EQ(changed.ToString(),
            PythonBody("{'defaultNoteSynced': 3, 'defaultTodoPopover': -1, 'noteIncomplete': 'a\"b', "
                       "'noteSkipOn': '1', 'noteSortType': '0'}",
                       "['album']"));
}

// Format on whole getConfig replies: the two counters, and the list reset only by a
// "homeFunSort" that is present and not text.
TEST(AccountConfig, FormatTable) {
  // A JSON string literal with its outer quotes included, so the rows can paste it directly after
  // "config":.
  const std::string good =
      R"("{\"defaultNoteSynced\":3,\"defaultTodoPopover\":1,\"noteSkipOn\":\"1\",\"noteSortType\":\"2\"}")";
  struct Row {
    const char* name;
    std::string reply;
    // What Format returns. It is true even for a reply with code 500, so Format does not judge the
    // code.
    bool read;
    int noteSynced;
    int todoPopover;
    // True means that the list became the default one, false that it did not. A list next to an
    // unreadable config changes nothing, as the row with config text "[3]" shows.
    bool sortReset;
    const char* skipOn;  // noteSkipOn afterwards; it starts as "held"
  } rows[] = {
      {"counters and texts taken", R"({"code":0,"data":{"config":)" + good + "}}", true, 3, 1, false, "1"},
      {"non-zero code still read", R"({"code":500,"msg":"x","data":{"config":)" + good + "}}", true, 3, 1, false,
       "1"},
      {"homeFunSort array resets the list", R"({"code":0,"data":{"config":)" + good + R"(,"homeFunSort":["album"]}})",
       true, 3, 1, true, "1"},
      {"homeFunSort text not the saved form leaves the list",
       R"({"code":0,"data":{"config":)" + good + R"(,"homeFunSort":"[]"}})", true, 3, 1, false, "1"},
      {"homeFunSort text not JSON leaves the list",
       R"({"code":0,"data":{"config":)" + good + R"(,"homeFunSort":"{\"homeFunSort\":"}})", true, 3, 1, false, "1"},
      {"homeFunSort text with a non-text name leaves the list",
       R"({"code":0,"data":{"config":)" + good + R"(,"homeFunSort":"{\"homeFunSort\":[\"a\",1]}"}})", true, 3, 1,
       false, "1"},
      {"values of the wrong type",
       R"({"data":{"config":"{\"defaultNoteSynced\":\"3\",\"defaultTodoPopover\":1.5,\"noteSkipOn\":1}"}})", true,
       0, 0, false, "held"},
      {"config as an object", R"({"data":{"config":{"defaultNoteSynced":3}}})", false, 0, 0, false, "held"},
      {"config text not JSON", R"({"data":{"config":"{\"defaultNoteSynced\":"}})", false, 0, 0, false, "held"},
      {"config text an array", R"({"data":{"config":"[3]","homeFunSort":["x"]}})", false, 0, 0, false, "held"},
      {"no config", R"({"data":{"homeFunSort":["x"]}})", false, 0, 0, false, "held"},
      {"data an array", R"({"data":[1]})", false, 0, 0, false, "held"},
      {"data a number", R"({"data":1})", false, 0, 0, false, "held"},
      {"no data", R"({"code":0})", false, 0, 0, false, "held"},
      {"reply an array", R"([{"data":{"config":"{}"}}])", false, 0, 0, false, "held"},
      {"reply not JSON", "<html>", false, 0, 0, false, "held"},
      {"empty reply", "", false, 0, 0, false, "held"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    AccountConfig config;
    // The held 9 is a value no row expects. An unreadable reply must therefore set both counters
    // to 0, while the sort list and noteSkipOn stay as they were.
    config.defaultNoteSynced = 9;
    config.defaultTodoPopover = 9;
    config.homeFunSort = {"kept"};
    config.noteSkipOn = "held";
    EXPECT_EQ(config.Format(row.reply), row.read);
    EXPECT_EQ(config.defaultNoteSynced, row.noteSynced);
    EXPECT_EQ(config.defaultTodoPopover, row.todoPopover);
    EXPECT_EQ(config.homeFunSort, row.sortReset ? kDefaultSort : std::vector<std::string>{"kept"});
    EXPECT_EQ(config.noteSkipOn, row.skipOn);
    // A member the reply does not carry keeps the held value.
    EXPECT_EQ(config.noteIncomplete, "0");
  }
}

// What was read goes back unchanged in the next save, the home-page order with it.
TEST(AccountConfig, ReadTextsGoBackInTheSave) {
  AccountConfig config;
  ASSERT_TRUE(config.Format(
      R"({"code":0,"data":{"config":"{\"defaultNoteSynced\":1,\"noteIncomplete\":\"7\",\"noteSkipOn\":\"1\",\"noteSortType\":\"2\"}",)"
      R"("homeFunSort":"{\"homeFunSort\":[\"album\",\"note\",\"info\"]}\n"}})"));
  // Three names in a new order, where the default has four, so a list left at its default could
  // not pass.
  EXPECT_EQ(config.homeFunSort, (std::vector<std::string>{"album", "note", "info"}));
  Json::Value body;
  // Two parses are needed: the body is JSON, and its "config" member is a string that holds JSON
  // of its own.
  ASSERT_TRUE(Json::Reader().parse(config.ToString(), body));
  Json::Value saved;
  ASSERT_TRUE(Json::Reader().parse(body["config"].asString(), saved));
  EXPECT_EQ(saved["noteIncomplete"].asString(), "7");
  EXPECT_EQ(saved["noteSkipOn"].asString(), "1");
  EXPECT_EQ(saved["noteSortType"].asString(), "2");
  EXPECT_EQ(saved["defaultNoteSynced"].asInt(), 1);
  // Compared as text, not as a parsed list, because the saved form includes the line feed at the
  // end.
  EXPECT_EQ(body["homeFunSort"].asString(), "{\"homeFunSort\":[\"album\",\"note\",\"info\"]}\n");
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
