/*
 * Tests AccountHelper on a real database, where the User table has one row per account plus the
 * row visitor for the device. SetOpenID picks the account, so it comes before the account's values
 * are written. The USN Write methods change the table, the USN Set methods change memory, and
 * ReadLocalInfo loads the row into memory. Tests read the table directly through Rows to tell the
 * two apart.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Plugins/MemoWeave/Common/Model/AccountHelper.h"
#include "tests/Plugins/MemoWeave/support/NotesDb.h"

using namespace notetest;

using namespace SyncService;

namespace {
namespace OLMAR_UNITY_ID {

class Account : public NotesDb {
 protected:
  void SetUp() override {
    // The base fixture goes first, because Init needs its database. TearDown goes the other way
    // round and drops the account before the base cleans up.
    NotesDb::SetUp();
    account = std::make_unique<AccountHelper>();
    ASSERT_TRUE(account->Init());
  }
  void TearDown() override {
    account.reset();
    NotesDb::TearDown();
  }
  std::unique_ptr<AccountHelper> account;
};

TEST_F(Account, InitMakesOneVisitorRow) {
  EXPECT_EQ(account->GetOpenID(), "");
  // A second Init must not add another visitor row; the count of 1 below shows it.
  EXPECT_TRUE(account->Init());
  EXPECT_EQ(Rows("select userId, defaultNoteSynced, clientVersion, count(*) from User;")[0],
            (std::vector<std::string>{"visitor", "0", "1000000", "1"}));
}

TEST_F(Account, UsnsArePerAccountAndWriteIsTableOnly) {
  // The quote in the id shows that it is stored unchanged and still finds its own row.
  ASSERT_TRUE(account->SetOpenID("A'1"));
  EXPECT_EQ(account->GetOpenID(), "A'1");
  ASSERT_TRUE(account->WriteNoteUSN(12345));
  // The write reached the table, but memory keeps 0 until ReadLocalInfo is called.
  EXPECT_EQ(account->GetNoteUSN(), 0);
  ASSERT_TRUE(account->WriteToDoUSN(7));
  // Larger than an int32 can hold, so the value needs 64 bits on the whole way.
  ASSERT_TRUE(account->WriteDocUSN(9000000000LL));
  EXPECT_EQ(Rows("select noteUSN, todoUSN, documentUSN from User where userId = 'A''1';")[0],
            (std::vector<std::string>{"12345", "7", "9000000000"}));
  account->ReadLocalInfo();
  EXPECT_EQ(account->GetNoteUSN(), 12345);
  EXPECT_EQ(account->GetToDoUSN(), 7);
  EXPECT_EQ(account->GetDocUSN(), 9000000000LL);

  ASSERT_TRUE(account->SetOpenID("B"));
  account->ReadLocalInfo();
  EXPECT_EQ(account->GetNoteUSN(), 0);
  // Setting changes memory only, so the row of B still holds 0.
  account->SetNoteUSN(55);
  EXPECT_EQ(Rows("select noteUSN from User where userId = 'B';")[0][0], "0");
  // Going back to an earlier account finds its row with the stored values and adds no new one, so
  // the rows are visitor, A'1 and B.
  ASSERT_TRUE(account->SetOpenID("A'1"));
  account->ReadLocalInfo();
  EXPECT_EQ(account->GetNoteUSN(), 12345);
  EXPECT_EQ(Rows("select count(*) from User;")[0][0], "3");
}

TEST_F(Account, StoredValuesOfTheAccount) {
  ASSERT_TRUE(account->SetOpenID("u"));
  const std::string when = "2024-03-21 17:11:12";
  ASSERT_TRUE(account->WriteMigrateSubmitTime(&when));
  // A null time is refused, and the one written before stays in column ex1.
  EXPECT_FALSE(account->WriteMigrateSubmitTime(nullptr));
  ASSERT_TRUE(account->WriteNoteFirstSyncUSN(321));
  ASSERT_TRUE(account->WriteUserRequestProtocolVersion(100));
  ASSERT_TRUE(account->WriteClientVersion(3006000));
  EXPECT_EQ(account->ReadNoteFirstSyncUSN(), 321);
  EXPECT_EQ(account->ReadUserRequestProtocolVersion(), 100);
  EXPECT_EQ(account->ReadClientVersion(), 3006000);
  EXPECT_EQ(Rows("select ex1 from User where userId = 'u';")[0][0], when);
}

TEST_F(Account, GuideFlagsBelongToTheDevice) {
  ASSERT_TRUE(account->SetOpenID("u"));
  // The current account is u, yet the flags go to the visitor row.
  account->WriteGuideInfo(1, 1, 1);
  EXPECT_EQ(Rows("select defaultNoteSynced, defaultTodoPopover, dirty from User where userId = 'visitor';")[0],
            (std::vector<std::string>{"1", "1", "1"}));
  int32_t synced = 0, popover = 0;
  EXPECT_TRUE(account->IsSyncAccountConfig(synced, popover));
  EXPECT_EQ(synced, 1);

  ASSERT_TRUE(account->WriteNoteUSN(10));
  account->SetNoteUSN(10);
  account->SetToDoUSN(11);
  account->SetDocUSN(12);
  // The reset clears the USNs in memory and in the row of u, but leaves the guide flags on the
  // visitor row alone.
  EXPECT_TRUE(account->ResetLocalInfo());
  EXPECT_EQ(account->GetNoteUSN(), 0);
  EXPECT_EQ(account->GetToDoUSN(), 0);
  EXPECT_EQ(account->GetDocUSN(), 0);
  EXPECT_EQ(Rows("select noteUSN from User where userId = 'u';")[0][0], "0");
  EXPECT_EQ(Rows("select dirty from User where userId = 'visitor';")[0][0], "1");
  EXPECT_TRUE(account->IsSyncAccountConfig(synced, popover));

  // A fresh helper reads the device's flags back from the visitor row.
  AccountHelper other;
  ASSERT_TRUE(other.Init());
  ASSERT_TRUE(other.ReadGuideInfo());
  // Zeroed again so that the 1 checked below can only come from the new helper.
  synced = popover = 0;
  EXPECT_TRUE(other.IsSyncAccountConfig(synced, popover));
  EXPECT_EQ(popover, 1);

  account->SetNoteUSN(3);
  account->ClearingCacheUSN();
  EXPECT_EQ(account->GetNoteUSN(), 0);
}

TEST_F(Account, TokenAndSpaceFullAcrossThreads) {
  EXPECT_EQ(account->GetToken(), "");
  EXPECT_FALSE(account->GetSpaceFull());
  std::atomic<bool> torn{false};
  std::vector<std::thread> pool;
  // Each token repeats one letter 64 times, so a read that mixes two writes equals neither of
  // them. (t + i) % 2 makes neighbouring threads start with different tokens.
  const std::string tokens[] = {std::string(64, 'a'), std::string(64, 'b')};
  for (int t = 0; t < 4; ++t)
    pool.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        account->SetToken(tokens[(t + i) % 2]);
        const std::string got = account->GetToken();
        if (got != tokens[0] && got != tokens[1]) torn = true;
        account->SetNoteUSN(i);
        account->SetSpaceFull(i % 2 == 0);
      }
    });
  for (auto& th : pool) th.join();
  EXPECT_FALSE(torn);
  account->SetSpaceFull(true);
  EXPECT_TRUE(account->GetSpaceFull());
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
