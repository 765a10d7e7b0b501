// The command table: one reading of each text, the handler by "cmd", queue-only entries, the
// first registration of a name staying, and every rejected text answered without a handler run.
#include <gtest/gtest.h>

#include <json/json.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "base/Sync/CommandTable.h"

namespace {
namespace OLMAR_UNITY_ID {

using SystemTool::Command;
using SystemTool::CommandTable;
using Outcome = CommandTable::Outcome;

// Fixture with one queue-only entry and one handler entry, both of which log to runs so that tests
// can check what ran and in which order. The lambdas capture this, so a Table has to stay where it
// was built.
struct Table {
  CommandTable table;
  std::vector<std::string> runs;

  Table() {
    table.AddQueued("OPEN", [this] { runs.push_back("queued OPEN"); });
    // The logged text size shows that the handler gets the whole command text and not just the
    // parsed part.
    table.Add("ECHO", [this](const Command& c) {
      runs.push_back(c.name + " " + c.root["exdata"].asString() + " " + std::to_string(c.text.size()));
    });
  }
};

// Three kinds of rejection are told apart: unreadable text, no string under "cmd", and a name
// without an entry. An empty "cmd" is still a name and so gives kUnknown, not kNoName. Names match
// exactly, so "open" and "OPEN " do not reach OPEN.
TEST(CommandTable, RejectedTextsRunNoHandler) {
  const struct {
    std::string text;
    Outcome outcome;
  } cases[] = {
      {"not json", Outcome::kNotJson},
      {"{\"cmd\":\"OPEN\"", Outcome::kNotJson},
      {std::string(100000, '[') + std::string(100000, ']'), Outcome::kNotJson},
      {"[1,2]", Outcome::kNoName},
      {"\"OPEN\"", Outcome::kNoName},
      {"{}", Outcome::kNoName},
      {R"({"cmd":5})", Outcome::kNoName},
      {R"({"cmd":null})", Outcome::kNoName},
      {R"({"cmd":""})", Outcome::kUnknown},
      {R"({"cmd":"open"})", Outcome::kUnknown},
      {R"({"cmd":"OPEN "})", Outcome::kUnknown},
      {R"({"cmd":"NOBODY","exdata":"x"})", Outcome::kUnknown},
  };
  Table t;
  for (const auto& c : cases) EXPECT_EQ(t.table.Dispatch(c.text), c.outcome) << c.text;
  EXPECT_TRUE(t.runs.empty());
}

// The callback of a queued entry takes no argument, so the exdata sent with OPEN has no effect on
// it.
TEST(CommandTable, HandlersGetTheParsedAndTheWholeTextAndQueueOnlyEntriesQueue) {
  Table t;
  const std::string echo = R"({"cmd":"ECHO","exdata":"abc"})";
  EXPECT_EQ(t.table.Dispatch(R"({"cmd":"OPEN","exdata":{"ignored":1}})"), Outcome::kHandled);
  EXPECT_EQ(t.table.Dispatch(echo), Outcome::kHandled);
  EXPECT_EQ(t.table.Dispatch(R"({"cmd":"OPEN"})"), Outcome::kHandled);
  EXPECT_EQ(t.runs, (std::vector<std::string>{"queued OPEN", "ECHO abc " + std::to_string(echo.size()),
                                               "queued OPEN"}));
}

TEST(CommandTable, TheFirstHandlerOfANameStaysAndAnEmptyOneAnswersNothing) {
  Table t;
  EXPECT_FALSE(t.table.Add("OPEN", [&t](const Command&) { t.runs.push_back("second"); }));
  EXPECT_FALSE(t.table.AddQueued("ECHO", [&t] { t.runs.push_back("second"); }));
  // An empty handler claims its name without serving it: Add succeeds and a later Add is refused,
  // yet Has is false and Dispatch answers kUnknown.
  EXPECT_TRUE(t.table.Add("HELD", CommandTable::Handler()));
  EXPECT_FALSE(t.table.Add("HELD", [&t](const Command&) { t.runs.push_back("late"); }));
  EXPECT_FALSE(t.table.Has("HELD"));
  EXPECT_EQ(t.table.Dispatch(R"({"cmd":"HELD"})"), Outcome::kUnknown);
  t.table.Dispatch(R"({"cmd":"OPEN"})");
  EXPECT_EQ(t.runs, std::vector<std::string>{"queued OPEN"});
}

TEST(CommandTable, CallRunsAnotherEntryWithTheSameCommandAndFailuresReachTheCaller) {
  Table t;
  t.table.Add("PASS_ON", [&t](const Command& c) {
    t.runs.push_back("pass on");
    EXPECT_TRUE(t.table.Call("ECHO", c));  // no lock is held while a handler runs
    EXPECT_FALSE(t.table.Call("NOBODY", c));
  });
  // An exception from a handler passes through Dispatch, so whoever dispatches must be ready to
  // catch it.
  t.table.Add("FAIL", [](const Command&) { throw std::runtime_error("handler failed"); });
  EXPECT_EQ(t.table.Dispatch(R"({"cmd":"PASS_ON","exdata":"z"})"), Outcome::kHandled);
  // Call hands on the same Command, so ECHO logs the name PASS_ON and not its own. The 30 is the
  // length of the whole dispatched text.
  EXPECT_EQ(t.runs, (std::vector<std::string>{"pass on", "PASS_ON z 30"}));
  EXPECT_THROW(t.table.Dispatch(R"({"cmd":"FAIL"})"), std::runtime_error);
}

// The fallback gets unknown names, and also objects and null without a string "cmd", for which the
// name is empty. Arrays and bare strings still end as kNoName and unreadable text as kNotJson, so
// none of these reach it.
TEST(CommandTable, TheFallbackTakesWhatNoEntryTakesAndOutlivesClear) {
  Table t;
  std::vector<std::string> fallen;
  t.table.SetFallback([&fallen](const Command& c) { fallen.push_back("[" + c.name + "] " + c.text); });
  const struct {
    std::string text;
    Outcome outcome;
  } cases[] = {
      {R"({"cmd":"OPEN"})", Outcome::kHandled},
      {R"({"cmd":"USER_LOG_IN","exdata":"x"})", Outcome::kFallback},
      {R"({"cmd":""})", Outcome::kFallback},
      {R"({"cmd":5})", Outcome::kFallback},
      {"{}", Outcome::kFallback},
      {"null", Outcome::kFallback},
      {"[1,2]", Outcome::kNoName},
      {"\"OPEN\"", Outcome::kNoName},
      {"not json", Outcome::kNotJson},
  };
  for (const auto& c : cases) EXPECT_EQ(t.table.Dispatch(c.text), c.outcome) << c.text;
  EXPECT_EQ(fallen, (std::vector<std::string>{R"([USER_LOG_IN] {"cmd":"USER_LOG_IN","exdata":"x"})", R"([] {"cmd":""})",
                                               R"([] {"cmd":5})", "[] {}", "[] null"}));
  EXPECT_EQ(t.runs, std::vector<std::string>{"queued OPEN"});

  // An emptied table hands even its former names to the fallback, unchanged.
  EXPECT_EQ(t.table.Size(), 2u);
  // Clear drops the two entries of the fixture but keeps the fallback, so OPEN now goes there and
  // runs does not grow.
  t.table.Clear();
  EXPECT_EQ(t.table.Size(), 0u);
  EXPECT_EQ(t.table.Dispatch(R"({"cmd":"OPEN"})"), Outcome::kFallback);
  EXPECT_EQ(fallen.back(), R"([OPEN] {"cmd":"OPEN"})");
  EXPECT_EQ(t.runs.size(), 1u);
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
