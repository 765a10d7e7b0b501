/*
 * Checks AccountConfig in both directions. ToString is compared byte for byte with a body that
 * python3 builds from the same values, and Format is run over a table of whole server replies,
 * sound and broken, with the fields read afterwards. The two tests share only the default sort
 * list, which is both the initial value and what a reset gives back.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Plugins/MemoWeave/Common/Business/AccountConfig.h"
#include "tests/support/TestEnv.h"

using SyncService::AccountConfig;

namespace {

const std::vector<std::string> kDefaultSort = {"note", "calendar", "info", "album"};

// The saveConfig body as an independent writer makes it: python3's json with sorted keys and
// compact separators, a line feed after every text.
std::string PythonBody(const std::string& configArgs, const std::string& sortArgs) {
  if (testsupport::FindProgram("python3").empty()) return std::string();
  // The arguments are pasted in as Python literals, hence their single quotes. The inner calls of
  // t make config and homeFunSort texts inside the outer object, so their JSON is encoded twice,
  // and the line feed ending each inner text shows up in the body as an escape.
  const std::string script =
      "import json,sys\n"
      "def t(v): return json.dumps(v, sort_keys=True, separators=(',',':')) + '\\n'\n"
      "sys.stdout.write(t({'config': t(" + configArgs + "), 'homeFunSort': t({'homeFunSort': " + sortArgs + "})}))\n";
  std::string out;
  EXPECT_EQ(testsupport::RunProgram({"python3", "-c", script}, &out), 0);
  return out;
}

TEST(AccountConfig, BodiesMatchAnIndependentWriter) {
  if (testsupport::FindProgram("python3").empty()) {
    // Under CI a missing python3 is a failure, since a skip would drop the comparison unnoticed.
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
  EXPECT_EQ(expected.back(), '\n');

  AccountConfig changed;
  changed.defaultNoteSynced = 3;
  changed.defaultTodoPopover = -1;
  changed.noteSkipOn = "1";
  // The quote tests the double encoding: a"b becomes a\"b in the config text and a\\\"b in the
  // finished body.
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
  // This is a JSON string with its outer quotes, ready to be put in as the value of config. It
  // carries noteSkipOn "1" so that the last check of the loop can show the value is not taken
  // over.
  const std::string good = R"("{\"defaultNoteSynced\":3,\"defaultTodoPopover\":1,\"noteSkipOn\":\"1\"}")";
  struct Row {
    const char* name;
    std::string reply;
    int noteSynced;
    int todoPopover;
    bool sortReset;
  } rows[] = {
      {"counters taken", R"({"code":0,"data":{"config":)" + good + "}}", 3, 1, false},
      {"non-zero code still read", R"({"code":500,"msg":"x","data":{"config":)" + good + "}}", 3, 1, false},
      {"homeFunSort array resets the list", R"({"code":0,"data":{"config":)" + good + R"(,"homeFunSort":["album"]}})",
       3, 1, true},
      {"homeFunSort text leaves the list", R"({"code":0,"data":{"config":)" + good + R"(,"homeFunSort":"[]"}})", 3,
       1, false},
      {"counters of the wrong type", R"({"data":{"config":"{\"defaultNoteSynced\":\"3\",\"defaultTodoPopover\":1.5}"}})",
       0, 0, false},
      {"config as an object", R"({"data":{"config":{"defaultNoteSynced":3}}})", 0, 0, false},
      {"config text not JSON", R"({"data":{"config":"{\"defaultNoteSynced\":"}})", 0, 0, false},
      {"config text an array", R"({"data":{"config":"[3]","homeFunSort":["x"]}})", 0, 0, false},
      {"no config", R"({"data":{"homeFunSort":["x"]}})", 0, 0, false},
      {"data an array", R"({"data":[1]})", 0, 0, false},
      {"data a number", R"({"data":1})", 0, 0, false},
      {"no data", R"({"code":0})", 0, 0, false},
      {"reply an array", R"([{"data":{"config":"{}"}}])", 0, 0, false},
      {"reply not JSON", "<html>", 0, 0, false},
      {"empty reply", "", 0, 0, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    AccountConfig config;
    // No row expects 9, so a row that expects 0 proves that Format set the counter to zero and did
    // not just leave it alone.
    config.defaultNoteSynced = 9;
    config.defaultTodoPopover = 9;
    config.homeFunSort = {"kept"};
    config.Format(row.reply);
    EXPECT_EQ(config.defaultNoteSynced, row.noteSynced);
    EXPECT_EQ(config.defaultTodoPopover, row.todoPopover);
    // A reset gives the default list, not the reply's own ["album"]. The rows "no config" and
    // "config text an array" also have an array here, yet expect "kept": without a usable config
    // the list is not touched.
    EXPECT_EQ(config.homeFunSort, row.sortReset ? kDefaultSort : std::vector<std::string>{"kept"});
    // The other text fields are never read from the server.
    EXPECT_EQ(config.noteSkipOn, "0");
  }
}

}  // namespace
