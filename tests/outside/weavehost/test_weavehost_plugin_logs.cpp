// A plug-in in a weavehost child, sent a text that is no JSON, an object without "cmd" and an
// unknown command: each of its router's records lands once in the plug-in's own log file under its
// module name, whichever file of the project writes it (the notes plug-in's come from the command
// table of the base library, linked into the plug-in).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <iterator>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/ChildToFile.h"
#include "tests/support/TestEnv.h"

extern char** environ;

namespace {
namespace OLMAR_UNITY_ID {

constexpr int kChildMs = 60000;
const char* const kLogFolder = "/Library/Application Support/tessary/log/sync_service_log/";
const char* const kBadTexts = "not json at all\n{}\n{\"cmd\":\"NO_SUCH_COMMAND\"}\n";

struct Record {
  const char* level;
  const char* text;  // the whole text, or its start when it ends in "*"
};

struct PluginCase {
  const char* module;
  const char* logName;
  const char* moduleName;
  // Lines after the three texts, so that a plug-in that handles its texts on a worker has handled
  // them before the host stops it.
  const char* barrier;
  std::vector<Record> records;
};

void PrintTo(const PluginCase& c, std::ostream* os) { *os << c.module; }

// Runs weavehost with HOME set to home; its exit status, -1 when it did not end in time.
int RunInHome(const std::vector<std::string>& argv, const std::string& home, const std::string& outPath) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "HOME=", 5) != 0) env.push_back(*e);
  env.push_back("HOME=" + home);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(&e[0]);
  envp.push_back(nullptr);
  testsupport::ChildToFile child;
  if (!child.Start(argv, outPath, envp.data())) return -1;
  return child.Wait(kChildMs);
}

std::string Escaped(const std::string& text) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(text, special, R"(\$&)");
}

// How many records of that level, module and text the log holds (a text may span lines).
int CountRecords(const std::string& log, const std::string& moduleName, const Record& r) {
  std::string text = r.text;
  const bool prefix = !text.empty() && text.back() == '*';
  if (prefix) text.pop_back();
  // [level][MAC][module][file][line][function][text]
  const std::regex re("\\[" + std::string(r.level) + "\\]\\[MAC\\]\\[" + Escaped(moduleName) +
                      "\\]\\[[^\\]\\n]*\\]\\[\\d+\\]\\[[^\\]\\n]*\\]\\[" + Escaped(text) + (prefix ? "" : "\\]\\n"));
  return static_cast<int>(std::distance(std::sregex_iterator(log.begin(), log.end(), re), std::sregex_iterator()));
}

class PluginLogs : public ::testing::TestWithParam<PluginCase> {};

TEST_P(PluginLogs, RouterRecordsOfBadTextsReachThePluginsLog) {
  const PluginCase& c = GetParam();
  const std::string work = testsupport::MakeTempDir("logs");
  const std::string home = work + "/home";
  ASSERT_EQ(::mkdir(home.c_str(), 0755), 0);
  testsupport::WriteFile(work + "/bad.script", std::string(kBadTexts) + c.barrier);
  const int status = RunInHome({testsupport::BinDir() + "weavehost", "--script", work + "/bad.script", "--set",
                                "databaseDir=" + work + "/db/", c.module},
                               home, work + "/out");
  const std::string out = testsupport::ReadFile(work + "/out");
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;

  const std::string log = testsupport::ReadFile(home + kLogFolder + c.logName);
  for (const Record& r : c.records)
    EXPECT_EQ(CountRecords(log, c.moduleName, r), 1) << "[" << r.level << "] " << r.text << "\n" << log;
}

INSTANTIATE_TEST_SUITE_P(
    Plugins, PluginLogs,
    ::testing::Values(
        // A command whose entry only queues it is named by the table as well.
        PluginCase{"libMemoWeave.dylib", "SystemLog_Note.log", "NOTE", "{\"cmd\":\"NOTE_TAB_ACTIVE\"}\n",
                   {{"E", "msg is not a json"},
                    {"E", "msg doesn't have cmd"},
                    {"E", "undefined cmd:NO_SUCH_COMMAND"},
                    {"I", "Receive NOTE_TAB_ACTIVE"}}},
        // The album's worker drops an object without "cmd" without a record; its acknowledgement of a
        // later command shows that the three were handled.
        PluginCase{"libGalleryWeave.dylib", "SystemLog_Album.log", "ALBUM",
                   "{\"cmd\":\"QUERY_SYNC_PROCESS\",\"taskId\":-1}\nwait recv ok 30000\n",
                   {{"E", "AlbumSync_run [*"}, {"W", "undefined:NO_SUCH_COMMAND"}}},
        // The calendar hands what its table does not take to its engine, after naming it.
        PluginCase{"libAgendaWeave.dylib", "SystemLog_Calendar.log", "CALENDAR", "",
                   {{"E", "Error happend when parsing the json:*"},
                    {"I", "get command "},
                    {"I", "get command NO_SUCH_COMMAND"}}}),
    [](const ::testing::TestParamInfo<PluginCase>& info) { return std::string(info.param.moduleName); });

}  // namespace OLMAR_UNITY_ID
}  // namespace
