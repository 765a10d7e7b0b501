// The first mirror of a 5,000-event calendar from a real CalDAV server (listing, event query and
// one multiget, then the store's one transaction), against the curl program sending the same
// three requests to the same server in the same run. Also the bytes, statements and transaction
// time of the pass, and the requests of a steady and of a one-edit pass.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Plugins/AgendaWeave/Caldav/CaldavClient.h"
#include "Plugins/AgendaWeave/Common/CalendarCrypto.h"
#include "Plugins/AgendaWeave/Common/CalendarDb.h"
#include "Plugins/AgendaWeave/UpdateDb/CalendarLinkedAccountTables.h"
#include "base/IO/Directory.h"
#include "base/SqlText.h"
#include "bench/support/BenchTools.h"
#include "outside/standin/StandinServer.h"
#include "tests/support/Loopback.h"

namespace {

using benchsupport::Spread;

constexpr int kEvents = 5000;
const char* const kUser = "alice";
const char* const kPassword = "bench-Pa55";
const char* const kCalendarPath = "/alice/office/";

std::vector<double> g_pass;
std::vector<double> g_curl;
std::vector<double> g_batch;
long long g_bytes = 0;
std::size_t g_statements = 0;
std::size_t g_steadyRequests = 0;
std::size_t g_editRequests = 0;

std::string Root() {
  static const std::string root = benchsupport::NewFolder("AGENDAWEAVE_BENCH_DIR", "agenda-caldav");
  return root;
}

void Write(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string Find(const std::string& name) {
  for (const char* folder : {"/usr/bin/", "/usr/local/bin/", "/bin/"})
    if (::access((std::string(folder) + name).c_str(), X_OK) == 0) return std::string(folder) + name;
  return "";
}

std::string EventText(int i) {
  const std::string id = std::to_string(i);
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//bench//EN\r\nBEGIN:VEVENT\r\nUID:bench-" + id +
         "\r\nDTSTAMP:20260101T000000Z\r\nDTSTART:20300101T090000Z\r\nDURATION:PT1H\r\nSUMMARY:Event " + id +
         "\r\nDESCRIPTION:A meeting about item " + id + " with its notes\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
}

// Radicale on a free port with one calendar of kEvents events, written before the start.
struct Radicale {
  pid_t pid = -1;
  int out = -1;
  int port = -1;
  std::string folder;

  bool Start() {
    const std::string program = Find("radicale");
    if (program.empty()) return false;
    folder = Root() + "/radicale";
    const std::string calendar = folder + "/collections/collection-root" + kCalendarPath;
    Write(calendar + ".Radicale.props",
          "{\"tag\": \"VCALENDAR\", \"D:displayname\": \"Work\", \"C:supported-calendar-component-set\": \"VEVENT\"}");
    for (int i = 0; i < kEvents; ++i) Write(calendar + "e" + std::to_string(i) + ".ics", EventText(i));
    Write(folder + "/users", std::string(kUser) + ":" + kPassword + "\n");
    port = testsupport::FreeLoopbackPort();
    Write(folder + "/config", "[server]\nhosts = 127.0.0.1:" + std::to_string(port) +
                                  "\n[auth]\ntype = htpasswd\nhtpasswd_filename = " + folder +
                                  "/users\nhtpasswd_encryption = plain\n[rights]\ntype = owner_only\n[storage]\n"
                                  "filesystem_folder = " + folder + "/collections\n[web]\ntype = none\n"
                                  "[logging]\nlevel = error\n");
    out = testsupport::SpawnReadingOutput({program, "--config", folder + "/config"}, pid);
    for (int i = 0; i < 300; ++i) {
      if (Curl({"-s", "-o", "/dev/null", Url() + "/"}) == 0) return true;
      ::usleep(50000);
    }
    return false;
  }
  ~Radicale() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
    if (out >= 0) ::close(out);
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port); }

  static int Curl(std::vector<std::string> args) {
    args.insert(args.begin(), Find("curl"));
    pid_t child = -1;
    const int fd = testsupport::SpawnReadingOutput(args, child);
    if (fd < 0) return -1;
    char buffer[4096];
    while (::read(fd, buffer, sizeof(buffer)) > 0) {
    }
    ::close(fd);
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

Radicale* g_server = nullptr;

const char* const kListing =
    "<d:propfind xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:caldav\" xmlns:cs=\"http://calendarserver.org/ns/\" "
    "xmlns:ic=\"http://apple.com/ns/ical/\">\n\t<d:prop>\n\t\t<d:displayname />\n\t\t<ic:calendar-color />\n\t\t"
    "<cs:getctag />\n <C:supported-calendar-component-set xmlns:C=\"urn:ietf:params:xml:ns:caldav\" />\n\t</d:prop>\n"
    "</d:propfind>";
const char* const kQuery =
    "<c:calendar-query xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:caldav\">\n    <d:prop>\n        "
    "<d:getetag />\n    </d:prop>\n    <c:filter>\n        <c:comp-filter name=\"VCALENDAR\" />\n    </c:filter>\n"
    "</c:calendar-query>";

std::string Multiget() {
  std::vector<std::string> hrefs;
  for (int i = 0; i < kEvents; ++i) hrefs.push_back(std::string(kCalendarPath) + "e" + std::to_string(i) + ".ics");
  std::sort(hrefs.begin(), hrefs.end());
  std::string body =
      "<c:calendar-multiget xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:caldav\">\n    <d:prop>\n        "
      "<d:getetag />\n        <c:calendar-data />\n    </d:prop>\n";
  for (const auto& href : hrefs) body += "<d:href>" + href + "</d:href>";
  return body + "</c:calendar-multiget>";
}

// A fresh store with the account on the given address; the client with discovery done.
struct Store {
  std::string folder;
  std::unique_ptr<Calendar::CalendarDb> db;
  std::unique_ptr<Caldav::CaldavClient> client;

  bool Open(const std::string& name, const std::string& url) {
    folder = Root() + "/" + name;
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    db = std::make_unique<Calendar::CalendarDb>(SystemTool::IO::Directory::GetExcutableDirectory() +
                                                Calendar::CalendarDb::kModuleFileName);
    db->Config(folder);
    std::vector<std::string> sqls;
    Calendar::CalendarLinkedAccountTables::AppendTables(sqls);
    Calendar::CalendarLinkedAccountTables::AppendTriggers(sqls);
    sqls.push_back("INSERT INTO caldavAccount (_id, source, account, syncURL, frequency) VALUES (1, 'caldav', 'alice', " +
                   SystemTool::SqlText::Literal(url) + ", '0');");
    if (!db->BatchExcute(sqls)) return false;
    Caldav::CaldavAccount account;
    account._id = "1";
    account.source = "caldav";
    account.account = kUser;
    account.authorization = "Basic YWxpY2U6YmVuY2gtUGE1NQ==";  // alice:bench-Pa55
    account.syncURL = url;
    account.frequency = "0";
    client = std::make_unique<Caldav::CaldavClient>(account, *db);
    client->SetFrequency(0);
    return client->Principal();
  }
  long long Count(const std::string& sql) {
    std::vector<std::vector<std::string>> rows;
    db->SearchRecord(sql, rows);
    return rows.empty() ? -1 : std::atoll(rows[0][0].c_str());
  }
};

void BM_FirstMirrorAgainstCurl(benchmark::State& state) {
  if (!g_server) {
    state.SkipWithError("radicale is not installed");
    return;
  }
  const std::string bodies = Root() + "/bodies";
  Write(bodies + "/listing.xml", kListing);
  Write(bodies + "/query.xml", kQuery);
  Write(bodies + "/multiget.xml", Multiget());
  const std::string auth = std::string(kUser) + ":" + kPassword;
  const std::string calendar = g_server->Url() + kCalendarPath;
  int round = 0;
  for (auto _ : state) {
    ++round;
    Store store;
    if (!store.Open("product-" + std::to_string(round), g_server->Url())) {
      state.SkipWithError("discovery failed");
      return;
    }
    auto start = std::chrono::steady_clock::now();
    const bool ok = store.client->GetCalendars();
    const double pass = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!ok || store.Count("SELECT count(*) FROM caldavEvent;") != kEvents) {
      state.SkipWithError("the pass did not mirror every event");
      return;
    }
    start = std::chrono::steady_clock::now();
    const int rc = Radicale::Curl({"-s", "-u", auth, "-H", "Content-Type: text/xml;charset=UTF-8", "-H", "depth: 1",
                                   "-X", "PROPFIND", "--data-binary", "@" + bodies + "/listing.xml", "-o", "/dev/null",
                                   g_server->Url() + "/alice/", "--next", "-s", "-u", auth, "-H",
                                   "Content-Type: text/xml;charset=UTF-8", "-H", "depth: 1", "-X", "REPORT",
                                   "--data-binary", "@" + bodies + "/query.xml", "-o", "/dev/null", calendar, "--next",
                                   "-s", "-u", auth, "-H", "Content-Type: text/xml;charset=UTF-8", "-H", "depth: 1",
                                   "-X", "REPORT", "--data-binary", "@" + bodies + "/multiget.xml", "-o",
                                   bodies + "/multiget.reply", calendar});
    const double curl = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (rc != 0) {
      state.SkipWithError("curl failed");
      return;
    }
    g_pass.push_back(pass);
    g_curl.push_back(curl);
    g_bytes = static_cast<long long>(std::filesystem::file_size(bodies + "/multiget.reply"));

    // The same statements the pass wrote, as one transaction on a fresh store.
    std::vector<std::vector<std::string>> rows;
    store.db->SearchRecord("SELECT accountURL, eventURL, localId, etag, content FROM caldavEvent;", rows);
    std::vector<std::string> sqls;
    for (const auto& row : rows) {
      using SystemTool::SqlText::Literal;
      sqls.push_back("DELETE FROM caldavReminder WHERE event_id IN (SELECT _id FROM caldavEvent WHERE eventURL = " +
                     Literal(row[1]) + ");");
      sqls.push_back("INSERT OR REPLACE INTO caldavEvent (accountURL, eventURL, localId, etag, content, active, "
                     "reminder_lastupdate) VALUES (" + Literal(row[0]) + ", " + Literal(row[1]) + ", " +
                     Literal(row[2]) + ", " + Literal(row[3]) + ", " + Literal(row[4]) + ", 1, 0);");
    }
    g_statements = sqls.size() + 1;  // and the calendar's row
    Store fresh;
    fresh.Open("batch-" + std::to_string(round), g_server->Url());
    start = std::chrono::steady_clock::now();
    fresh.db->BatchExcute(sqls);
    g_batch.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    state.SetIterationTime(pass);
  }
}
BENCHMARK(BM_FirstMirrorAgainstCurl)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

// Requests of a steady and of a one-edit pass, counted by a recording proxy (not timed).
void CountRequests() {
  standin::StandinServer proxy;
  const int target = g_server->port;
  proxy.RoutePrefix("*", "/", [target](const standin::Request& in) {
    std::string reply;
    const std::string file = Root() + "/proxy-body";
    Write(file, in.body);
    standin::Reply answer;
    std::vector<std::string> args{"-s", "-L", "-X", in.method, "--data-binary", "@" + file, "-o", Root() + "/proxy-reply",
                                  "-w", "%{http_code}"};
    for (const auto& header : in.headers)
      if (header.first != "Host" && header.first != "Content-Length") args.push_back("-H"), args.push_back(header.first + ": " + header.second);
    args.push_back("http://127.0.0.1:" + std::to_string(target) + in.path);
    Radicale::Curl(args);
    std::ifstream replyFile(Root() + "/proxy-reply", std::ios::binary);
    answer.body.assign(std::istreambuf_iterator<char>(replyFile), {});
    answer.status = 207;
    return answer;
  });
  if (!proxy.Start()) return;
  Store store;
  if (!store.Open("counted", proxy.BaseUrl()) || !store.client->GetCalendars()) return;
  proxy.ClearRequests();
  store.client->GetCalendars();
  g_steadyRequests = proxy.Requests().size();
  std::string edited = EventText(1);
  edited.replace(edited.find("SUMMARY:Event 1"), 15, "SUMMARY:Edited 1");
  Write(g_server->folder + "/edit.ics", edited);
  Radicale::Curl({"-s", "-u", std::string(kUser) + ":" + kPassword, "-X", "PUT", "-H", "Content-Type: text/calendar",
                  "--data-binary", "@" + g_server->folder + "/edit.ics", "-o", "/dev/null",
                  g_server->Url() + kCalendarPath + "e1.ics"});
  proxy.ClearRequests();
  store.client->GetCalendars();
  g_editRequests = proxy.Requests().size();
}

}  // namespace

int main(int argc, char** argv) {
  // The client's and the store's modules are found beside this program.
  Radicale server;
  if (server.Start()) g_server = &server;
  if (g_server) Radicale::Curl({"-s", "-u", std::string(kUser) + ":" + kPassword, "-X", "PROPFIND", "-H", "depth: 1",
                                "-o", "/dev/null", g_server->Url() + kCalendarPath});  // the server's own cache
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!g_server) return 0;
  CountRequests();
  std::vector<double> ratios;
  for (std::size_t i = 0; i < g_pass.size() && i < g_curl.size(); ++i) ratios.push_back(g_pass[i] / g_curl[i]);
  std::printf("\nfirst mirror of %d events, seconds (min/median/max):\n", kEvents);
  std::printf("  pass (listing, query, multiget, one transaction): %s\n", Spread(g_pass, "%.3f / %.3f / %.3f").c_str());
  std::printf("  curl, the same three requests:                    %s\n", Spread(g_curl, "%.3f / %.3f / %.3f").c_str());
  std::printf("ratio pass / curl (target <= 1.3): %s\n", Spread(ratios, "%.3f / %.3f / %.3f").c_str());
  std::printf("multiget reply bytes: %lld; statements in the transaction: %zu\n", g_bytes, g_statements);
  std::printf("transaction seconds: %s\n", Spread(g_batch, "%.3f / %.3f / %.3f").c_str());
  std::printf("requests of a steady pass: %zu; of a one-edit pass: %zu\n", g_steadyRequests, g_editRequests);
  return 0;
}
