/*
 * Checks how configuration text becomes a table of polling intervals, keyed by model and then by
 * status, with the general items under model 0. Small builders put together documents, the case
 * list pairs each with its expected table and its warnings and errors in order, and one loop runs
 * them all through the parser. Further tests cover the summary record, the text members and the
 * built-in document. That last one is also compared with the answers of a fresh store, so the
 * document and the store's fixed table have to be changed together.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Plugins/ParamDepot/Common/JsonUtil/JsonUtil.h"
#include "Plugins/ParamDepot/Common/data/DefaultConfigData.h"
#include "Plugins/ParamDepot/Module/ConfigData/ServiceConfigComData.h"
#include "Plugins/ParamDepot/Module/Parse/DataParse.h"
#include "tests/Plugins/ParamDepot/support/CfgLog.h"
#include "tests/Plugins/ParamDepot/support/TableView.h"
#include "tests/support/TestHelpers.h"

namespace {
namespace OLMAR_UNITY_ID {

using cfgtest::Seconds;
using ServiceConfigNS::DataParse;
using ServiceConfigNS::PollingTable;

// A set item with every member, so that only what a case leaves out is reported.
std::string Item(const std::string& status, const std::string& cycle, const std::string& unit) {
  // The three values are inserted as raw JSON, so a case can pass a quoted number or a fraction:
  // the argument "5" in quotes of its own yields a text member, 5.5 a real number.
  return R"({"status":)" + status + R"(,"statusName":"s","cycle":)" + cycle + R"(,"unit":)" + unit +
         R"(,"unitName":"u","json":"{}"})";
}
// The cycle is wider than int so that a case can name values at the very edge of 32 bits without
// overflow in the test itself.
std::string Item(int status, long long cycle, int unit) {
  return Item(std::to_string(status), std::to_string(cycle), std::to_string(unit));
}
// Leaves out the model sets altogether, which is why most cases below end with the kNoModels
// warning.
std::string Doc(const std::string& general) { return R"({"generalSets":[)" + general + "]}"; }
std::string Doc(const std::string& general, const std::string& models) {
  return R"({"generalSets":[)" + general + R"(],"chileModelSets":[)" + models + "]}";
}
// The item member is called generalSets here too, so inside a model set the same name means that
// model's own items.
std::string Model(int model, const std::string& items) {
  return R"({"model":)" + std::to_string(model) + R"(,"modelName":"m","generalSets":[)" + items + "]}";
}

// The leading letter is the record's level: missing model sets are only a warning, missing general
// sets an error, yet neither makes Parse fail.
const char* const kNoModels = "W DataParse error for missing keyword chileModelSets of array type for jsonStr";
const char* const kNoGeneral = "E DataParse error for missing keyword generalSets of array type for jsonStr";

// The expected table holds seconds, whatever unit the text used: {0, {{3, 60}}} stands for a
// general item of status 3 with a cycle of one minute.
struct ParseCase {
  const char* name;
  std::string text;
  // False only for text that is not JSON at all. An array, a bare number or an empty object
  // parses, leaves the table empty and reports both sets as missing.
  bool parsed;
  Seconds table;
  // The warning and error records in order; each must begin with the text given.
  std::vector<std::string> problems;
};

// Units 1, 2 and 3 are seconds, minutes and hours; any other unit gives -1 second and is dropped
// like an interval below 5. Hours have a limit of their own, 87600, which is 315360000 seconds.
// Minutes need 64 bits: 35791395 * 60 is 2147483700, just above the largest 32-bit int. A value of
// the wrong type reads as 0, which drops the item when it is the cycle but files it under status 0
// when it is the status.
std::vector<ParseCase> Cases() {
  // An item without cycle, status or unit is dropped at the first of these found missing, so the
  // first item of that case reports its cycle but not its status. Missing json, statusName or
  // unitName only warns. The order of checks is cycle, json, status, statusName, unit, unitName,
  // and the expected records depend on it. A model set needs its model and at least one valid
  // item, while modelName may be absent. Later items replace earlier ones of the same model and
  // status, also across two sets of one model.
  return {
      {"five seconds is the shortest cycle", Doc(Item(1, 5, 1)), true, {{0, {{1, 5}}}}, {kNoModels}},
      {"four seconds is dropped",
       Doc(Item(1, 4, 1) + "," + Item(2, 5, 1)),
       true,
       {{0, {{2, 5}}}},
       {"E invalid seconds:4, cycle:4, unit:1, skip", kNoModels}},
      {"zero minutes and zero hours are dropped, one minute is kept",
       Doc(Item(1, 0, 2) + "," + Item(2, 0, 3) + "," + Item(3, 1, 2)),
       true,
       {{0, {{3, 60}}}},
       {"E invalid seconds:0, cycle:0, unit:2, skip", "E invalid seconds:0, cycle:0, unit:3, skip", kNoModels}},
      {"87600 hours is kept, 87601 is dropped",
       Doc(Item(1, 87600, 3) + "," + Item(2, 87601, 3)),
       true,
       {{0, {{1, 315360000}}}},
       {"E invalid hours:87601, skip", kNoModels}},
      {"units 0 and 4 have no interval",
       Doc(Item(1, 5, 0) + "," + Item(2, 5, 4)),
       true,
       {},
       {"E invalid seconds:-1, cycle:5, unit:0, skip", "E invalid seconds:-1, cycle:5, unit:4, skip",
        "E ParseGeneralSets failed for arr_len:2 , items empty:true", "E DataParse error for data.generalSets for jsonStr",
        kNoModels}},
      {"a cycle as text or with a fraction reads 0, a status as text reads 0",
       Doc(Item("1", "\"5\"", "1") + "," + Item("2", "5.5", "1") + "," + Item("\"3\"", "10", "1")),
       true,
       {{0, {{0, 10}}}},
       {"E invalid seconds:0, cycle:0, unit:1, skip", "E invalid seconds:0, cycle:0, unit:1, skip", kNoModels}},
      {"the last item of a status wins", Doc(Item(2, 30, 2) + "," + Item(2, 10, 2)), true, {{0, {{2, 600}}}},
       {kNoModels}},
      {"a model set of model 0 overrides general items of its statuses only",
       Doc(Item(1, 5, 1) + "," + Item(2, 30, 2), Model(0, Item(1, 10, 1))),
       true,
       {{0, {{1, 10}, {2, 1800}}}},
       {}},
      {"two sets of one model merge",
       Doc(Item(1, 5, 1), Model(2, Item(1, 5, 1) + "," + Item(2, 5, 2)) + "," + Model(2, Item(2, 7, 2))),
       true,
       {{0, {{1, 5}}}, {2, {{1, 5}, {2, 420}}}},
       {}},
      {"a model set without a valid item is dropped whole",
       Doc(Item(1, 5, 1), Model(4, Item(1, 1, 1))),
       true,
       {{0, {{1, 5}}}},
       {"E invalid seconds:1, cycle:1, unit:1, skip", "E ParseGeneralSets failed for arr_len:1 , items empty:true",
        "W ChileModelSetsDoc:DataParse error for data.generalSets for jsonStr",
        "E ParseGeneralSets failed for arr_len:1 , items empty:true",
        "E DataParse error for data.chileModelSets for jsonStr"}},
      {"model sets missing members",
       Doc(Item(1, 5, 1), R"({"generalSets":[)" + Item(1, 5, 1) + R"(]},{"model":3,"generalSets":[)" +
                              Item(1, 6, 1) + R"(]},{"model":5,"modelName":"m"},)" +
                              R"({"model":6,"modelName":"m","generalSets":[]},{"model":7,"generalSets":{"a":1}})"),
       true,
       {{0, {{1, 5}}}, {3, {{1, 6}}}},
       {"E model does not exist", "W modelName does not exist", "W ChileModelSetsDoc :generalSets does not exist",
        "W ChileModelSetsDoc :generalSetsDoc not array Or Size=[0]", "W modelName does not exist",
        "W ChileModelSetsDoc :generalSetsDoc not array Or Size=[1]"}},
      {"missing item members are reported in the order they are checked",
       Doc(R"({"json":"","statusName":"","unit":1},{"cycle":5,"statusName":"","unit":1},)"
           R"({"cycle":5,"status":1,"json":"","statusName":"","unitName":""},{"cycle":6,"status":2,"unit":1})"),
       true,
       {{0, {{2, 6}}}},
       {"E cycle does not exist", "W json does not exist", "E status does not exist", "E unit does not exist",
        "W json does not exist", "W statusName does not exist", "W unitName does not exist", kNoModels}},
      {"long minute cycles are formed in 64 bits",
       Doc(Item(1, 35791395, 2) + "," + Item(2, 2147483647, 2) + "," + Item(3, -2147483647 - 1, 2)),
       true,
       {{0, {{1, 2147483700LL}, {2, 128849018820LL}}}},
       {"E invalid seconds:-128849018880, cycle:-2147483648, unit:2, skip", kNoModels}},
      {"generalSets as an object", R"({"generalSets":{"a":1,"b":2}})", true, {},
       {"E generalSetsDoc not array Or Size=[2]", kNoModels}},
      {"chileModelSets empty", Doc(Item(1, 5, 1), ""), true, {{0, {{1, 5}}}},
       {"W chileModelSets not array Or Size=[0]"}},
      {"an empty object", "{}", true, {}, {kNoGeneral, kNoModels}},
      {"an array", "[]", true, {}, {kNoGeneral, kNoModels}},
      {"a bare number", "5", true, {}, {kNoGeneral, kNoModels}},
      {"an empty text", "", false, {}, {"E Parse jsonStr data error:["}},
      {"white space only", " \n\t ", false, {}, {"E Parse jsonStr data error:["}},
      {"a cut object", "{", false, {}, {"E Parse jsonStr data error:["}},
  };
}

TEST(DataParseTest, EdgeCases) {
  for (const ParseCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    cfgtest::LogWindow log;
    // A table that held something before: Parse empties it first.
    PollingTable table;
    // Stale on purpose: if Parse merged into the table instead of clearing it, model 9 would turn
    // up in the comparison.
    table[9][9].cycle = 9;
    DataParse parser;
    EXPECT_EQ(parser.Parse(c.text, table), c.parsed);
    EXPECT_EQ(cfgtest::SecondsOf(table), c.table);
    const std::vector<std::string> problems = log.Problems();
    // Stops here on a difference in number, since the loop below reads both lists by the same
    // index.
    ASSERT_EQ(problems.size(), c.problems.size()) << ::testing::PrintToString(problems);
    // Only the beginning is compared, because some records go on with the JSON text or the
    // parser's own message. A position of 0 means the record starts with the expected text.
    for (std::size_t i = 0; i < problems.size(); ++i)
      EXPECT_EQ(problems[i].rfind(c.problems[i], 0), 0u) << problems[i] << " vs " << c.problems[i];
  }
}

TEST(DataParseTest, SummaryListsEveryItemAsParsedDuplicatesIncluded) {
  cfgtest::LogWindow log;
  PollingTable table;
  DataParse parser;
  // Status 2 comes twice, as 30 and 10 minutes. The table keeps the second, but the summary shows
  // 1800 and 600, so it reflects what was read and not what was kept.
  ASSERT_TRUE(parser.Parse(Doc(Item(2, 30, 2) + "," + Item(2, 10, 2), Model(4, Item(1, 7, 1))), table));
  EXPECT_TRUE(log.Has(cfgtest::kInfo, "common:{status:2,time:1800}{status:2,time:600} general:{model:4,status:1,time:7}"));

  // A second window, so that its records are those of the second parse alone; the summary is
  // written even when there is nothing to list.
  cfgtest::LogWindow empty;
  ASSERT_TRUE(parser.Parse("{}", table));
  EXPECT_EQ(empty.At(cfgtest::kInfo), std::vector<std::string>{"common: general:"});
}

TEST(DataParseTest, ItemKeepsItsTextMembers) {
  PollingTable table;
  DataParse parser;
  // The json member is a string that contains JSON. It must come out with one level of escapes
  // removed and otherwise unparsed.
  ASSERT_TRUE(parser.Parse(
      Doc(R"({"status":1,"statusName":"前台","cycle":5,"unit":1,"unitName":"秒","json":"{\"a\":1}"})"), table));
  const ServiceConfigNS::GeneralSetsItem__& item = table.at(0).at(1);
  EXPECT_EQ(item.statusName, "前台");
  EXPECT_EQ(item.unitName, "秒");
  EXPECT_EQ(item.json, "{\"a\":1}");
  // The table keeps the cycle in its own unit; conversion to seconds happens only on reading.
  EXPECT_EQ(item.cycle, 5);
  EXPECT_EQ(item.unit, 1);
}

// The built-in document: its members in their order, and the fixed table's intervals.
TEST(DataParseTest, BuiltInDocumentYieldsTheFixedTable) {
  cfgtest::LogWindow log;
  PollingTable table;
  DataParse parser;
  ASSERT_TRUE(parser.Parse(ServiceConfigNS::SERVICE_CONFIG_DEFAULT_DAT_CFG__DATA, table));
  // General items: 5 seconds, 30 minutes, 8 hours. Model 2: 5 seconds, then 5 minutes twice.
  const Seconds expected{{0, {{1, 5}, {2, 1800}, {3, 28800}}}, {2, {{1, 5}, {2, 300}, {3, 300}}}};
  EXPECT_EQ(cfgtest::SecondsOf(table), expected);
  EXPECT_TRUE(log.Problems().empty()) << ::testing::PrintToString(log.Problems());

  // The store's fixed table (a fresh store holds nothing else) answers what the document says.
  ServiceConfigNS::ServiceConfigComData fixed;
  // Lookups take a module id, the document a model number, and the two do not match: module 0 is
  // model 4, module 1 is model 2, module 2 is model 1.
  const int modelOf[] = {4, 2, 1, 3};
  for (int module = 0; module < 4; ++module) {
    for (int state = 0; state < 3; ++state) {
      // Page states count from 0, statuses from 1.
      const int status = state + 1;
      auto model = table.find(modelOf[module]);
      // A model's own item wins and the general one fills the gap. Only model 2 has a set here, so
      // module 1 in state 1 gives 300 seconds while module 0 in the same state gives the general
      // 1800.
      const auto& items = (model != table.end() && model->second.count(status)) ? model->second : table.at(0);
      EXPECT_EQ(fixed.GetConfigPollingTime(module, state),
                ServiceConfigNS::CycleToSeconds(static_cast<int>(items.at(status).cycle), items.at(status).unit))
          << "module " << module << " state " << state;
    }
  }

  // Each item's "json" repeats the item, but for the calendar's status-3 cycle of 50, which
  // counts for nothing: the item's own cycle of 5 minutes holds.
  const ServiceConfigNS::GeneralSetsItem__& calendarClosed = table.at(2).at(3);
  EXPECT_EQ(calendarClosed.cycle, 5);
  EXPECT_EQ(calendarClosed.unit, 2);
  for (const auto& model : table) {
    for (const auto& entry : model.second) {
      const ServiceConfigNS::GeneralSetsItem__& item = entry.second;
      const Json::Value json = Parse(item.json);
      // Names the one exception by model 2 and status 3, so any other difference between an item
      // and its embedded text still fails.
      EXPECT_EQ(json["cycle"].asInt(), model.first == 2 && entry.first == 3 ? 50 : item.cycle);
      EXPECT_EQ(json["status"].asInt(), item.status);
      EXPECT_EQ(json["statusName"].asString(), item.statusName);
      EXPECT_EQ(json["unit"].asInt(), item.unit);
      EXPECT_EQ(json["unitName"].asString(), item.unitName);
      EXPECT_EQ(item.unitName, item.unit == 1 ? "秒" : item.unit == 2 ? "分" : "时");
    }
  }
  EXPECT_EQ(table.at(0).at(1).statusName, "当Tessary套件在前台时");
  EXPECT_EQ(table.at(0).at(2).statusName,
            "当Tessary套件开启，出现一下状态时:\r\n1.最小化\r\n2.关闭且退出到托盘\r\n3.子模块tab页切换到后台");
  EXPECT_EQ(table.at(0).at(3).statusName, "当Tessary套件关闭时");

  // Root members and item members in their order, arrays in the order 3, 2, 1.
  Poco::SharedPtr<Poco::JSON::Object> root;
  // Read again as a Poco object because the table no longer shows the order of members.
  ASSERT_TRUE(ServiceConfigNS::JsonUtil::StringToOBJ(ServiceConfigNS::SERVICE_CONFIG_DEFAULT_DAT_CFG__DATA, root));
  const std::vector<std::string> rootNames{"createUser",        "createTime",  "pollingStatus",
                                           "pollingStatusName", "generalSets", "chileModelSets"};
  // The names are not in alphabetical order, so this holds only if the object keeps the order of
  // the text.
  EXPECT_EQ(root->getNames(), rootNames);
  EXPECT_EQ(root->getValue<std::string>("createUser"), "string");
  EXPECT_EQ(root->getValue<std::string>("createTime"), "2022-06-01 10:06:54");
  EXPECT_EQ(root->getValue<int>("pollingStatus"), 1);
  EXPECT_EQ(root->getValue<std::string>("pollingStatusName"), "已上线");
  Poco::JSON::Array::Ptr models = root->getArray("chileModelSets");
  // The single model set is fetched by index next, so its presence must be certain.
  ASSERT_EQ(models->size(), 1u);
  Poco::JSON::Object::Ptr calendar = models->getObject(0);
  EXPECT_EQ(calendar->getNames(), (std::vector<std::string>{"model", "modelName", "generalSets"}));
  EXPECT_EQ(calendar->getValue<std::string>("modelName"), "日历");
  const std::vector<std::string> itemNames{"status", "statusName", "cycle", "unit", "unitName", "json"};
  for (Poco::JSON::Array::Ptr items : {root->getArray("generalSets"), calendar->getArray("generalSets")}) {
    ASSERT_EQ(items->size(), 3u);
    for (unsigned i = 0; i < 3; ++i) {
      EXPECT_EQ(items->getObject(i)->getNames(), itemNames);
      // Index 0 holds status 3 and index 2 holds status 1. The table is keyed by status, so only
      // this check would notice a reordered array.
      EXPECT_EQ(items->getObject(i)->getValue<int>("status"), 3 - static_cast<int>(i));
    }
  }
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
