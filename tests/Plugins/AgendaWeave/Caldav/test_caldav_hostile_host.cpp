// The calendar plug-in in a weavehost child against a hostile CalDAV server of our own
// (outside/linked/hostile_dav.py), one case each: the host stays up and answers the next command
// within a second, grows by less than 200 MB, the credential reaches no origin but the account's
// (the server logs every Authorization it gets), the calendar log says what was refused, and the
// plug-in stops within 5 s. Each case prints its figures.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/Plugins/AgendaWeave/Caldav/support/CaldavFixture.h"
#include "tests/support/ChildToFile.h"
#include "tests/support/TestHelpers.h"

extern char** environ;

namespace {
namespace OLMAR_UNITY_ID {

using Clock = std::chrono::steady_clock;

long Ms(Clock::duration d) { return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()); }

// A child with its input from a pipe of ours and its output in a file.
class Child {
 public:
  bool Start(const std::vector<std::string>& argv, const std::string& outPath, bool withInput) {
    out = outPath;
    testsupport::ChildToFile spawned;
    const bool started = spawned.Start(argv, outPath, environ, withInput ? &input : nullptr);
    pid = spawned.pid;
    return started;
  }
  bool Send(const std::string& line) {
    const std::string text = line + "\n";
    return input >= 0 && write(input, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }
  void CloseInput() {
    if (input >= 0) close(input);
    input = -1;
  }
  std::string Output() const { return testsupport::ReadFile(out); }
  bool Alive() { return pid > 0 && waitpid(pid, &status, WNOHANG) == 0; }
  // The kilobytes of one line of /proc/<pid>/status ("VmRSS", "VmHWM"); -1 when gone.
  long StatusKb(const std::string& key) const {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
      if (line.rfind(key + ":", 0) == 0) return std::atol(line.c_str() + key.size() + 1);
    return -1;
  }
  // Exit status, or -1 after killing it when it did not end in time.
  int Wait(int timeoutMs) {
    if (pid <= 0) return -1;
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < end) {
      if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return status;
      }
      usleep(5000);
    }
    Kill();
    return -1;
  }
  void Kill() {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    pid = -1;
  }
  ~Child() {
    CloseInput();
    Kill();
  }

  pid_t pid = -1;
  int status = 0;

 private:
  int input = -1;
  std::string out;
};

struct Case {
  const char* name;        // the server's case
  std::string logged;      // a piece the calendar log must come to hold ("" for none)
  bool otherReached;       // a request (without credential) reaches the other origin
  bool tlsReached;         // the client connects to the TLS listener
  bool calendarStored;     // the plain calendar ends in the store
  const char* ics = nullptr;  // the event the server hands out
  std::string reminderLogged;  // what the reminder pass logs of it

  Case(const char* n, std::string l, bool other, bool tls, bool stored, const char* i = nullptr,
       std::string reminder = {})
      : name(n), logged(std::move(l)), otherReached(other), tlsReached(tls), calendarStored(stored), ics(i),
        reminderLogged(std::move(reminder)) {}
};

std::ostream& operator<<(std::ostream& out, const Case& c) { return out << c.name; }

class HostileHost : public caldavtest::CaldavFixture, public ::testing::WithParamInterface<Case> {
 protected:
  void SetUp() override {
    CaldavFixture::SetUp();
    if (IsSkipped()) return;
    REQUIRE_PROGRAM("python3");
    REQUIRE_PROGRAM("openssl");
    work = testsupport::MakeTempDir("hostile");
  }

  bool StartServer(const Case& c) {
    const std::string cert = work + "/cert.pem";
    const std::string key = work + "/key.pem";
    if (testsupport::RunProgram({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                 "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key, "-out", cert, "-days", "2",
                                 "-subj", "/CN=cal.b.localhost", "-addext",
                                 "subjectAltName=DNS:cal.b.localhost,DNS:cal.c.localhost"}) != 0)
      return false;
    std::vector<std::string> argv = {testsupport::FindProgram("python3"), testsupport::BinDir() + "hostile_dav.py",
                                     "--case", c.name, "--ports", work + "/ports.json", "--log", ServerLog(),
                                     "--cert", cert, "--key", key};
    if (c.ics) {
      testsupport::WriteFile(work + "/event.ics", c.ics);
      argv.insert(argv.end(), {"--ics", work + "/event.ics"});
    }
    if (!server.Start(argv, work + "/server.out", false)) return false;
    if (!WaitUntil([&] { return !testsupport::ReadFile(work + "/ports.json").empty(); }, 30000)) return false;
    ports = Parse(testsupport::ReadFile(work + "/ports.json"));
    return true;
  }
  std::string ServerLog() const { return work + "/requests.log"; }
  std::vector<Json::Value> Requests() const {
    std::vector<Json::Value> entries;
    std::istringstream lines(testsupport::ReadFile(ServerLog()));
    for (std::string line; std::getline(lines, line);)
      if (!line.empty()) entries.push_back(Parse(line));
    return entries;
  }
  std::string work;
  Json::Value ports;
  Child server;
};

// How one run of the host went.
struct Figures {
  long startKb = 0;
  long peakKb = 0;
  long passMs = 0;
  long answerMs = 0;
  long stopMs = 0;
  long exitMs = 0;
};

std::ostream& operator<<(std::ostream& out, const Figures& f) {
  return out << "rss start " << f.startKb / 1024 << " MB, peak " << f.peakKb / 1024 << " MB (+"
             << (f.peakKb - f.startKb) / 1024 << " MB), pass " << f.passMs << " ms, next command " << f.answerMs
             << " ms, stop " << f.stopMs << " ms, exit " << f.exitMs << " ms";
}

TEST_P(HostileHost, StaysUpBoundedAndKeepsTheCredentialAtHome) {
  const Case& c = GetParam();
  ASSERT_TRUE(StartServer(c)) << testsupport::ReadFile(work + "/server.out");
  testsupport::WriteFile(work + "/me.user", "isTourist=1\nreminderOn=1\ndatabaseDir=" + folder + "/\n");
  const std::string password = "hostile-Pa55";

  // One run of the host: started, the work of the case (whose time is the pass), the next
  // command answered, and a stop at the end of its input.
  const auto run = [&](Child& host, const std::function<void()>& pass) {
    Figures f;
    EXPECT_TRUE(host.Start({testsupport::BinDir() + "weavehost", "--user", work + "/me.user", "libAgendaWeave.dylib"},
                           work + "/host.out", true));
    const auto waitFor = [&](const std::string& piece) {
      return WaitUntil([&] { return testsupport::Has(host.Output(), piece); }, 30000);
    };
    EXPECT_TRUE(waitFor("libAgendaWeave.dylib: started -> true")) << host.Output();
    f.startKb = host.StatusKb("VmRSS");
    const auto passStart = Clock::now();
    pass();
    f.passMs = Ms(Clock::now() - passStart);
    EXPECT_TRUE(host.Alive()) << host.Output();
    const auto askStart = Clock::now();
    EXPECT_TRUE(host.Send(R"({"cmd":"GET_SYNC_STATE","exdata":"","taskId":2})"));
    EXPECT_TRUE(waitFor("sync data finish")) << host.Output();
    f.answerMs = Ms(Clock::now() - askStart);
    EXPECT_LT(f.answerMs, 1000);
    f.peakKb = host.StatusKb("VmHWM");
    EXPECT_LT(f.peakKb - f.startKb, 200 * 1024);
    const auto stopStart = Clock::now();
    host.CloseInput();
    EXPECT_TRUE(waitFor("libAgendaWeave.dylib: stopped -> ")) << host.Output();
    f.stopMs = Ms(Clock::now() - stopStart);
    EXPECT_LT(f.stopMs, 5000);
    const int status = host.Wait(30000);
    f.exitMs = Ms(Clock::now() - stopStart);
    EXPECT_TRUE(WIFEXITED(status)) << host.Output();
    return f;
  };

  Child host;
  const Figures sync = run(host, [&] {
    // Written as the window does, into the store the plug-in has made its own.
    caldavtest::AccountRow row;
    row.authorization = caldavtest::BasicAuth("alice", password);
    row.syncURL = "http://dav.b.localhost:" + std::to_string(ports["account"].asInt());
    WriteAccount(row);
    EXPECT_TRUE(host.Send(R"({"cmd":"ADD_ACCOUNT","exdata":"1","taskId":1})"));
    EXPECT_TRUE(host.Send(R"({"cmd":"SYNC_ACCOUNT","exdata":"1","taskId":1})"));
    // The pass ends with its message to the window, whatever it met.
    EXPECT_TRUE(WaitUntil([&] { return testsupport::Has(host.Output(), "SYNC_ACCOUNT_END"); }, 30000))
        << host.Output();
  });
  std::cout << "figures " << c.name << ": " << sync << std::endl;

  bool other = false;
  bool tls = false;
  for (const Json::Value& entry : Requests()) {
    const std::string listener = entry["listener"].asString();
    other = other || listener == "other";
    tls = tls || listener == "tls";
    if (entry["authorization"].isString()) {
      EXPECT_EQ(listener, "account") << entry.toStyledString();
      EXPECT_EQ(entry["authorization"].asString(), caldavtest::BasicAuth("alice", password));
    }
  }
  EXPECT_EQ(other, c.otherReached);
  EXPECT_EQ(tls, c.tlsReached);
  if (!c.logged.empty()) calendartest::ExpectLogged(c.logged);
  EXPECT_EQ(Value("SELECT count(*) FROM caldavCalendar WHERE accountDisplayName = 'Work';"),
            c.calendarStored ? "1" : "0");
  if (!c.ics) return;

  // The mirrored event's reminders are built by the pass the host starts with.
  ASSERT_EQ(Value("SELECT count(*) FROM caldavEvent;"), "1");
  const int before = calendartest::Occurrences(calendartest::LogText(), c.reminderLogged);
  Child again;
  const Figures remind = run(again, [&] {
    EXPECT_TRUE(WaitUntil(
        [&] { return calendartest::Occurrences(calendartest::LogText(), c.reminderLogged) > before; }, 30000))
        << c.reminderLogged << " not in:\n" << calendartest::LogText();
  });
  std::cout << "figures " << c.name << " (reminder pass): " << remind << std::endl;
  EXPECT_EQ(Value("SELECT count(*) FROM caldavReminder;"), "0");
}

// Events whose rules a reminder pass may not walk: a plain server hands each out.
const char* const kSecondlyCount =
    "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//hostile//EN\r\nBEGIN:VEVENT\r\nUID:secondly-count\r\n"
    "DTSTAMP:20240101T000000Z\r\nDTSTART:19700101T000000Z\r\nDURATION:PT1S\r\nRRULE:FREQ=SECONDLY;COUNT=1000000000\r\n"
    "SUMMARY:every second\r\nBEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT5M\r\nDESCRIPTION:soon\r\nEND:VALARM\r\n"
    "END:VEVENT\r\nEND:VCALENDAR\r\n";
const char* const kSecondlyEndless =
    "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//hostile//EN\r\nBEGIN:VEVENT\r\nUID:secondly-endless\r\n"
    "DTSTAMP:20240101T000000Z\r\nDTSTART:20240101T000000Z\r\nDURATION:PT1S\r\nRRULE:FREQ=SECONDLY\r\n"
    "SUMMARY:every second\r\nBEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT5M\r\nDESCRIPTION:soon\r\nEND:VALARM\r\n"
    "END:VEVENT\r\nEND:VCALENDAR\r\n";
const char* const kSecondlyZone =
    "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//hostile//EN\r\nBEGIN:VTIMEZONE\r\nTZID:Hostile/Seconds\r\n"
    "BEGIN:STANDARD\r\nDTSTART:19700101T000000\r\nRRULE:FREQ=SECONDLY\r\nTZOFFSETFROM:+0000\r\nTZOFFSETTO:+0100\r\n"
    "END:STANDARD\r\nEND:VTIMEZONE\r\nBEGIN:VEVENT\r\nUID:zone-seconds\r\nDTSTAMP:20240101T000000Z\r\n"
    "DTSTART;TZID=Hostile/Seconds:20240501T100000\r\nDURATION:PT1H\r\nRRULE:FREQ=DAILY\r\nSUMMARY:daily\r\n"
    "BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT5M\r\nDESCRIPTION:soon\r\nEND:VALARM\r\nEND:VEVENT\r\n"
    "END:VCALENDAR\r\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, HostileHost,
    ::testing::Values(
        Case{"plain", "", false, false, true},
        Case{"deep-xml", "/.well-known/caldav] refused: nested deeper than 64 levels", false, false, false},
        Case{"principal-at-host", "[alice] unusable principal [@localhost:", false, false, false},
        Case{"principal-dot-host", "[404][http://dav.b.localhost:", false, false, false},
        Case{"principal-longer-port", "/.well-known/1/p/]", false, false, false},
        Case{"redirect", "][nothing here]", true, false, false},
        Case{"home-http-other-host", "calendar home outside the account's domain refused [http://localhost:", false,
             false, false},
        Case{"home-https-other-domain", "calendar home outside the account's domain refused [https://cal.c.localhost:",
             false, false, false},
        Case{"home-https-same-domain", "Principal host[https://cal.b.localhost:", false, true, false},
        Case{"endless-reply", "refused: Reply larger than 16777216 bytes", false, false, false},
        Case{"million-hrefs", "refused: Reply larger than 16777216 bytes", false, false, true},
        Case{"href-10mb", "[1][alice] href of more than 2048 bytes refused", false, false, true},
        Case{"secondly-count", "", false, false, true, kSecondlyCount,
             "event[secondly-count] repeats more often than daily [FREQ=SECONDLY;COUNT=1000000000]"},
        Case{"secondly-endless", "", false, false, true, kSecondlyEndless,
             "event[secondly-endless] repeats more often than daily [FREQ=SECONDLY]"},
        Case{"zone-secondly", "", false, false, true, kSecondlyZone,
             "time zone[Hostile/Seconds] changes more often than yearly"}),
    [](const ::testing::TestParamInfo<Case>& info) {
      std::string name = info.param.name;
      for (char& ch : name)
        if (ch == '-') ch = '_';
      return name;
    });

}  // namespace OLMAR_UNITY_ID
}  // namespace
