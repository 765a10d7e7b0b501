/*
 * Gives each test its own store, settings file and recording window, and takes the process-wide
 * parts back at the end. A test writes an account row, builds a client from it, runs a sync pass,
 * then looks at the recorded messages or at the rows in the store. SetUp has to come first,
 * because the rows go into tables it creates. The controller and the environment variable belong
 * to the whole process, so two such tests cannot run side by side in it.
 */
#pragma once
// The linked-account tables on a real store file, account rows written with the sqlite3 program
// (credentials enciphered as the calendar page stores them), the window's messages recorded
// behind CalendarController, and the machine settings file pointed at a file of the test.
#include <Poco/Base64Encoder.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Plugins/AgendaWeave/Caldav/CaldavClient.h"
#include "Plugins/AgendaWeave/Caldav/SyncAdapter.h"
#include "Plugins/AgendaWeave/Common/CalendarController.h"
#include "Plugins/AgendaWeave/Common/CalendarCrypto.h"
#include "Plugins/AgendaWeave/UpdateDb/CalendarLinkedAccountTables.h"
#include "base/MachineSettings.h"
#include "base/SqlText.h"
#include "outside/weavehost/RecordingController.h"
#include "tests/Plugins/AgendaWeave/support/CalendarStore.h"

namespace caldavtest {

inline std::string BasicAuth(const std::string& user, const std::string& password) {
  std::ostringstream out;
  Poco::Base64Encoder encoder(out);
  // Poco breaks lines by default, and a line break inside an Authorization header would spoil it;
  // 0 turns that off.
  encoder.rdbuf()->setLineLength(0);
  encoder << user << ":" << password;
  // close writes the last group and its padding, so the text is complete only from here on. "a"
  // and "b" give "Basic YTpi".
  encoder.close();
  return "Basic " + out.str();
}

// A plain text match without blanks around the colon. The closing quote keeps SYNC_ACCOUNT from
// matching SYNC_ACCOUNT_END.
inline bool IsCommand(const weavehost::SentMessage& message, const std::string& cmd) {
  return message.text.find("\"cmd\":\"" + cmd + "\"") != std::string::npos;
}

// Credentials are given here in clear; WriteAccount enciphers them. id and status enter the SQL
// without quotes and must be numbers.
struct AccountRow {
  std::string id = "1";
  std::string source = "caldav";
  std::string account = "alice";
  std::string authorization;
  std::string refreshToken;
  std::string syncURL;
  std::string frequency = "0";
  std::string status = "0";
};

class CaldavFixture : public calendartest::CalendarStore {
 protected:
  void SetUp() override {
    CalendarStore::SetUp();
    // A skip in the base class leaves just the base's SetUp, so this one has to stop by itself.
    if (IsSkipped()) return;
    std::vector<std::string> sqls;
    Calendar::CalendarLinkedAccountTables::AppendTables(sqls);
    Calendar::CalendarLinkedAccountTables::AppendTriggers(sqls);
    ASSERT_TRUE(db->BatchExcute(sqls));
    machineIni = testsupport::MakeTempDir("machine") + "/local_machine.ini";
    ::setenv(SystemTool::kMachineIniEnv, machineIni.c_str(), 1);
    CalendarController::GetInstance().Config(&window);
  }
  void TearDown() override {
    // The controller is reached through a static accessor while the window is a member of the
    // fixture, so the pointer is withdrawn before the window is destroyed.
    CalendarController::GetInstance().Config(nullptr);
    ::unsetenv(SystemTool::kMachineIniEnv);
  }

  void WriteAccount(const AccountRow& row) {
    std::string cipher;
    // An empty credential is stored as empty text, not as the cipher of an empty one. GcmEncrypt
    // reports failure with 0.
    if (!row.authorization.empty()) {
      ASSERT_NE(Calendar::CalendarCrypto::GetInstance().GcmEncrypt(row.authorization, cipher, ""), 0);
    }
    std::string refreshCipher;
    if (!row.refreshToken.empty()) {
      ASSERT_NE(Calendar::CalendarCrypto::GetInstance().GcmEncrypt(row.refreshToken, refreshCipher, ""), 0);
    }
    using SystemTool::SqlText::Literal;
    // Writing the same id again replaces the row, so a test can change an account between passes.
    // lastSyncTime always starts out empty.
    Sql("INSERT OR REPLACE INTO caldavAccount (_id, source, account, authorization, refresh_token, syncURL, "
        "frequency, lastSyncTime, status) VALUES (" +
        row.id + ", " + Literal(row.source) + ", " + Literal(row.account) + ", " + Literal(cipher) + ", " +
        Literal(refreshCipher) + ", " +
        Literal(row.syncURL) + ", " + Literal(row.frequency) + ", '', " + row.status + ");");
  }

  // The record of the row as the adapter reads it.
  Caldav::CaldavAccount ReadAccount(const std::string& id) {
    std::vector<std::vector<std::string>> rows;
    db->SearchRecord(std::string(Caldav::SyncAdapter::kAccountSelect) + " WHERE _id = " + id, rows);
    // An id without a row gives a default account, not a failure.
    return rows.empty() ? Caldav::CaldavAccount() : Caldav::CaldavAccount(rows.front());
  }

  // A stored credential as the clients decipher it.
  static std::string Deciphered(const std::string& cipher) {
    std::string clear;
    Calendar::CalendarCrypto::GetInstance().GcmDecrypt(cipher, clear, "");
    return clear;
  }

  std::unique_ptr<Caldav::CaldavClient> Client(const std::string& id = "1") {
    return std::make_unique<Caldav::CaldavClient>(ReadAccount(id), *db);
  }

  // Rows read through the store itself, texts exact (contents hold line ends).
  std::vector<std::vector<std::string>> Query(const std::string& sql) {
    std::vector<std::vector<std::string>> rows;
    db->SearchRecord(sql, rows);
    return rows;
  }
  std::string Content(const std::string& localId) {
    const auto rows =
        Query("SELECT content FROM caldavEvent WHERE localId = " + SystemTool::SqlText::Literal(localId) + ";");
    // Empty both for a missing event and for one whose content is empty; use Query to tell them
    // apart.
    return rows.empty() ? "" : rows.front().front();
  }

  // Counts over all messages the window holds, not just those of the latest pass.
  int Count(const std::string& cmd) {
    int n = 0;
    for (const auto& message : window.Messages()) n += IsCommand(message, cmd) ? 1 : 0;
    return n;
  }

  // One whole sync pass on the client's timer thread; the result of its end message ("" when
  // none came).
  std::string Pass(Caldav::ICalendarClient& client) {
    // Taken before the sync starts, so the end message of an earlier pass is not mistaken for this
    // one and a quick answer is not missed.
    const std::size_t from = window.MessageCount();
    client.SyncAccount();
    weavehost::SentMessage end;
    if (!window.WaitForMessage([](const weavehost::SentMessage& m) { return IsCommand(m, "SYNC_ACCOUNT_END"); },
                               30000, &end, from))
      return "";
    // The result sits in JSON nested inside a string, so its quotes carry backslashes. The
    // searched text is 11 characters long, and the one character after it is returned: a result of
    // 0 gives "0". "?" means an end message without a result.
    const std::size_t at = end.text.find("\\\"result\\\":");
    return at == std::string::npos ? "?" : end.text.substr(at + 11, 1);
  }

  // Needs the path that SetUp puts into machineIni.
  void WritePresets(const std::string& dav, const std::string& calendar) {
    testsupport::WriteFile(machineIni, "[SOFTWARE\\Tessary\\LinkedCalendar]\nPresetDavBase=" + dav +
                                           "\nPresetCalendarBase=" + calendar + "\n");
  }

  weavehost::RecordingController window;
  std::string machineIni;
};

}  // namespace caldavtest
