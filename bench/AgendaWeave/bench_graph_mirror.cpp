// An unchanged pass of a Microsoft account over 10 calendars of 2,000 events (500 a page) from
// our Graph stand-in in this process, against its reference in the same run: the stand-in's
// serving spans of that pass plus jsoncpp parsing the same pages and writing each event compact.
// The first pass (which stores everything) is timed too. The unchanged pass must write nothing.
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/StreamCopier.h>
#include <Poco/URI.h>
#include <benchmark/benchmark.h>
#include <json/json.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Plugins/AgendaWeave/Caldav/ExchangeClient.h"
#include "Plugins/AgendaWeave/Caldav/LinkedSettings.h"
#include "Plugins/AgendaWeave/Common/CalendarDb.h"
#include "Plugins/AgendaWeave/UpdateDb/CalendarLinkedAccountTables.h"
#include "base/IO/Directory.h"
#include "base/IO/JsonWrite.h"
#include "base/MachineSettings.h"
#include "base/SqlText.h"
#include "bench/support/BenchTools.h"
#include "outside/linked/GraphStandin.h"

namespace {

using benchsupport::Spread;
using Clock = std::chrono::steady_clock;

constexpr int kCalendars = 10;
constexpr int kEventsPerCalendar = 2000;
constexpr int kPageSize = 500;
const char* const kAuthorization = "Bearer bench-graph-token";

std::vector<double> g_first, g_steady, g_serving, g_parsing, g_ratio;
// Rows written by the latest unchanged pass; -1 means no such pass was completed, which differs
// from a measured 0.
long long g_steadyWrites = -1;
std::size_t g_pages = 0;

std::mutex g_spanLock;
// Start and end of each recorded request, as steady_clock tick counts. Cleared before each
// unchanged pass, so spans of earlier rounds do not add up.
std::vector<std::pair<long long, long long>> g_spans;
// True only while the unchanged pass runs. This keeps the requests of Start, sign-in and the first
// pass out of the serving time.
bool g_recording = false;

// The folder is made on the first call and kept in a static, so the ini file and the stores of all
// rounds share one root.
std::string Root() {
  static const std::string root = benchsupport::NewFolder("AGENDAWEAVE_BENCH_DIR", "agenda-graph");
  return root;
}

// The result depends only on the two numbers, so an event's content and changeKey do not vary
// within a run. The id joins both numbers and is unique across calendars, while the changeKey
// repeats from one calendar to the next. The subject holds non-ASCII UTF-8 bytes, so parsing and
// writing must deal with multi-byte text as well.
Json::Value Event(int calendar, int i) {
  Json::Value event(Json::objectValue);
  const std::string id = "AAMkAD-" + std::to_string(calendar) + "-event-" + std::to_string(i) + "=";
  event["id"] = id;
  event["changeKey"] = "DwAAABYAAAA" + std::to_string(i);
  event["subject"] = "Meeting " + std::to_string(i) + " \xE4\xBC\x9A\xE8\xAE\xAE";
  event["bodyPreview"] = "Notes about item " + std::to_string(i) + " and what follows from it";
  event["start"]["dateTime"] = "2030-01-01T09:00:00.0000000";
  event["start"]["timeZone"] = "UTC";
  event["end"]["dateTime"] = "2030-01-01T10:00:00.0000000";
  event["end"]["timeZone"] = "UTC";
  event["isReminderOn"] = true;
  event["reminderMinutesBeforeStart"] = 15;
  event["location"]["displayName"] = "Room " + std::to_string(i % 40);
  return event;
}

// Opens a new connection for each call. getPathEtc keeps the query string, without which the
// paging parameters in a next link would be lost.
std::string Get(const std::string& url) {
  const Poco::URI uri(url);
  Poco::Net::HTTPClientSession session(uri.getHost(), uri.getPort());
  Poco::Net::HTTPRequest request("GET", uri.getPathEtc(), Poco::Net::HTTPMessage::HTTP_1_1);
  request.set("Authorization", kAuthorization);
  request.set("Prefer", standin::linked::GraphStandin::kPrefer);
  session.sendRequest(request);
  Poco::Net::HTTPResponse response;
  std::string body;
  Poco::StreamCopier::copyToString(session.receiveResponse(response), body);
  return body;
}

struct Setup {
  standin::linked::GraphStandin graph;
  std::unique_ptr<Calendar::CalendarDb> db;
  std::vector<std::string> pages;  // every event page's body, as served

  bool Start() {
    std::vector<standin::linked::GraphCalendar> calendars;
    for (int c = 0; c < kCalendars; ++c) {
      standin::linked::GraphCalendar calendar;
      calendar.id = "AAMkAD-calendar-" + std::to_string(c) + "=";
      calendar.name = "Calendar " + std::to_string(c);
      calendar.changeKey = "ck-" + std::to_string(c);
      calendar.hexColor = "#112233";
      for (int i = 0; i < kEventsPerCalendar; ++i) calendar.events.push_back(Event(c, i));
      calendars.push_back(calendar);
    }
    graph.SeedAuthorization(kAuthorization);
    graph.SeedCalendars(calendars);
    graph.SetPageSize(kPageSize);
    // The lock covers the flag and the vector together, so a request is either recorded whole or
    // left out when the benchmark switches recording.
    graph.OnServed([](const std::string&, Clock::time_point start, Clock::time_point end) {
      std::lock_guard<std::mutex> hold(g_spanLock);
      if (g_recording)
        g_spans.emplace_back(start.time_since_epoch().count(), end.time_since_epoch().count());
    });
    if (!graph.Start()) return false;
    const std::string ini = Root() + "/local_machine.ini";
    std::ofstream(ini) << "[SOFTWARE\\Tessary\\LinkedCalendar]\n"
                       << Caldav::LinkedSettings::kIdentityPlatform.key << "=" << graph.BaseUrl() << "\n";
    ::setenv(SystemTool::kMachineIniEnv, ini.c_str(), 1);
    for (const auto& calendar : calendars) {
      // Follows @odata.nextLink until a page has none. At 500 events a page, 2,000 events take 4
      // pages, so 10 calendars give 40 bodies.
      std::string next = graph.BaseUrl() + "/me/calendars/" + calendar.id + "/events?$top=500";
      while (!next.empty()) {
        pages.push_back(Get(next));
        Json::Value root;
        std::istringstream in(pages.back());
        Json::CharReaderBuilder builder;
        std::string error;
        if (!Json::parseFromStream(builder, in, &root, &error)) return false;
        next = root.isMember("@odata.nextLink") ? root["@odata.nextLink"].asString() : "";
      }
    }
    g_pages = pages.size();
    return true;
  }

  // A fresh store with the account and its write counter.
  std::unique_ptr<Caldav::ExchangeClient> Open(const std::string& name) {
    const std::string folder = Root() + "/" + name;
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    db = std::make_unique<Calendar::CalendarDb>(SystemTool::IO::Directory::GetExcutableDirectory() +
                                                Calendar::CalendarDb::kModuleFileName);
    db->Config(folder);
    std::vector<std::string> sqls;
    Calendar::CalendarLinkedAccountTables::AppendTables(sqls);
    Calendar::CalendarLinkedAccountTables::AppendTriggers(sqls);
    sqls.push_back("INSERT INTO caldavAccount (_id, source, account, syncURL, frequency) VALUES (1, 'exchange', "
                   "'bench', " + SystemTool::SqlText::Literal(graph.BaseUrl()) + ", '0');");
    // One row is added here for each row changed, so the count needs no arithmetic inside the
    // triggers.
    sqls.push_back("CREATE TABLE writes (n INTEGER);");
    // Makes six triggers, three actions on two tables, such as count_INSERT_caldavEvent. SQLite
    // fires them per row, so an UPDATE touching 3 events adds 3 rows. Changes to caldavAccount are
    // not counted.
    for (const char* table : {"caldavEvent", "caldavCalendar"})
      for (const char* what : {"INSERT", "UPDATE", "DELETE"})
        sqls.push_back(std::string("CREATE TRIGGER count_") + what + "_" + table + " AFTER " + what + " ON " + table +
                       " BEGIN INSERT INTO writes VALUES (1); END;");
    if (!db->BatchExcute(sqls)) return nullptr;
    Caldav::CaldavAccount account;
    // Matches the _id of the caldavAccount row inserted above, so the client and the stored
    // account refer to the same record.
    account._id = "1";
    account.source = "exchange";
    account.account = "bench";
    account.authorization = kAuthorization;
    account.syncURL = graph.BaseUrl();
    account.frequency = "0";
    auto client = std::make_unique<Caldav::ExchangeClient>(account, *db);
    client->SetFrequency(0);
    return client->Principal() ? std::move(client) : nullptr;
  }
  // The count runs from the creation of the store, so a caller must take the difference of two
  // readings to get one pass. Gives -1 if the query returns no row.
  long long Writes() {
    std::vector<std::vector<std::string>> rows;
    db->SearchRecord("SELECT count(*) FROM writes;", rows);
    return rows.empty() ? -1 : std::atoll(rows[0][0].c_str());
  }
};

Setup* g_setup = nullptr;

double Seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

void BM_UnchangedGraphPass(benchmark::State& state) {
  if (!g_setup) {
    state.SkipWithError("the Graph stand-in did not start");
    return;
  }
  int round = 0;
  for (auto _ : state) {
    auto client = g_setup->Open("store-" + std::to_string(++round));
    if (!client) {
      state.SkipWithError("sign-in failed");
      return;
    }
    auto start = Clock::now();
    if (!client->GetCalendars()) {
      state.SkipWithError("the first pass failed");
      return;
    }
    g_first.push_back(Seconds(start));
    // Read after the first pass, whose inserts would otherwise be counted against the unchanged
    // one.
    const long long before = g_setup->Writes();
    {
      std::lock_guard<std::mutex> hold(g_spanLock);
      g_spans.clear();
      g_recording = true;
    }
    start = Clock::now();
    const bool ok = client->GetCalendars();
    // Taken before the lock, so neither waiting for it nor summing the spans adds to the measured
    // time.
    const double steady = Seconds(start);
    {
      std::lock_guard<std::mutex> hold(g_spanLock);
      g_recording = false;
      g_serving.push_back(benchsupport::BusySeconds(g_spans));
    }
    if (!ok) {
      state.SkipWithError("the unchanged pass failed");
      return;
    }
    g_steadyWrites = g_setup->Writes() - before;
    g_steady.push_back(steady);

    // The reference's own work on the same pages: parse, and write each event back compact.
    start = Clock::now();
    // The sizes are summed and passed to DoNotOptimize so that the compiler cannot drop the
    // writing as unused work.
    std::size_t bytes = 0;
    for (const std::string& page : g_setup->pages) {
      Json::Value root;
      Json::CharReaderBuilder builder;
      std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
      reader->parse(page.data(), page.data() + page.size(), &root, nullptr);
      for (const Json::Value& event : root["value"]) bytes += SystemTool::IO::WriteJson(event).size();
    }
    benchmark::DoNotOptimize(bytes);
    g_parsing.push_back(Seconds(start));
    // Both back() values were pushed in this same round. A pass of 1.5 s against 0.5 s of serving
    // and 0.5 s of parsing gives 1.5, within the target of 2.0.
    g_ratio.push_back(steady / (g_serving.back() + g_parsing.back()));
    state.SetIterationTime(steady);
  }
}
// Manual time is needed because an iteration also contains sign-in, the first pass and the
// reference work; only the unchanged pass is reported.
BENCHMARK(BM_UnchangedGraphPass)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  Setup setup;
  // Left null when Start fails, which makes the benchmark skip itself and main return 1. The
  // object lives on main's stack and so outlasts the benchmark run.
  if (setup.Start()) g_setup = &setup;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!g_setup) return 1;
  std::printf("\nGraph pass over %d calendars of %d events (%d a page, %zu pages), seconds (min/median/max):\n",
              kCalendars, kEventsPerCalendar, kPageSize, g_pages);
  std::printf("  first pass (stores everything):   %s\n", Spread(g_first, "%.3f / %.3f / %.3f").c_str());
  std::printf("  unchanged pass:                   %s\n", Spread(g_steady, "%.3f / %.3f / %.3f").c_str());
  std::printf("  stand-in serving spans:           %s\n", Spread(g_serving, "%.3f / %.3f / %.3f").c_str());
  std::printf("  jsoncpp parse + compact write:    %s\n", Spread(g_parsing, "%.3f / %.3f / %.3f").c_str());
  std::printf("ratio unchanged / (serving + parse and write) (target <= 2.0): %s\n",
              Spread(g_ratio, "%.3f / %.3f / %.3f").c_str());
  std::printf("rows written by the unchanged pass: %lld\n", g_steadyWrites);
  return 0;
}
