// The single-row write-backs run with their values bound leave the store exactly as their text
// statements did: two stores seeded alike take the same write-backs, one as the text statements
// the builders give (each committed alone, as before), one through the store's bound operations,
// and their whole tables are compared. date_used holds the clock of each write, so it is compared
// as set or not set.
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "Plugins/GalleryWeave/Module/SyncDown/SyncDown.h"
#include "base/SqlText.h"
#include "tests/Plugins/GalleryWeave/support/AlbumDb.h"

namespace {
namespace OLMAR_UNITY_ID {

using AlbumSpace::stAlbumFrontData;
using AlbumSpace::stAlbumLocalData;
using AlbumSpace::stMetaDataItem;

constexpr int kItems = 4;
// Holds what would break a value pasted into a statement: a single and a doubled quote, a
// semicolon, a comment mark, a percent sign, non-ASCII letters and a question mark that could be
// taken for a placeholder. Both forms must store it character for character.
const char* const kHostile = "it's '' 100% ; drop table AlbumFront; -- 相册 ?";

// One write-back as the text form runs it and as the store's bound operation runs it.
struct WriteBack {
  const char* name;
  // Returns the statements instead of running them, so that the test can execute each one by
  // itself; the bound form runs at once and returns whether it succeeded.
  std::function<std::vector<std::string>(AlbumSpace::SyncDb&)> text;
  std::function<bool(AlbumSpace::SyncDb&)> bound;
};

// Sets only the key. Fields left at their defaults are not written: after "thumbnail done" row 1
// still has its seeded original_task 1 and renew_times 2.
stAlbumLocalData Local(std::int64_t frontId) {
  stAlbumLocalData d;
  d.front_id = frontId;
  return d;
}
stAlbumFrontData Front(std::int64_t id) {
  stAlbumFrontData d;
  d._id = id;
  return d;
}

class BoundWriteBacks : public albumtest::AlbumDb {
 protected:
  struct Side {
    std::string folder;
    std::string dbPath;
    std::unique_ptr<AlbumSpace::SyncDb> db;
  };
  // Creates a store in a folder of its own and seeds it through the command line tool. The task,
  // status and count columns start at nonzero values, so that writing a zero is a visible change.
  Side NewSide(const char* name) {
    Side s;
    s.folder = testsupport::MakeTempDir(std::string("album-") + name);
    s.dbPath = s.folder + "/AlbumSync.db";
    s.db = std::make_unique<AlbumSpace::SyncDb>();
    s.db->SetDbDir(s.folder);
    EXPECT_TRUE(s.db->Load());
    EXPECT_TRUE(s.db->CreateConfigTable());
    EXPECT_TRUE(s.db->CreateTable(0));
    std::string seed;
    for (int i = 1; i <= kItems; ++i) {
      const std::string n = std::to_string(i);
      seed += "insert into AlbumFront(_id, metaId, fileName, status, user_status, user_action, version) values (" + n +
              ", 'm" + n + "', 'f" + n + ".jpg', 2, 4, 2, 7);"
              "insert into AlbumLocal(front_id, schedule_task, updated_task, original_task, renew_times, date_used) "
              "values (" + n + ", 3, 3, 1, 2, 0);";
    }
    testsupport::Cli(s.dbPath, seed);
    return s;
  }
  static std::string Dump(const Side& s) {
    // Changes the table as well as reading it: a clock value such as 1700000000 becomes 1 and the
    // seeded 0 stays 0. Both sides have to be dumped equally often, as the test does, or their
    // rows could differ for that reason alone.
    return testsupport::Cli(s.dbPath,
                            "update AlbumLocal set date_used = date_used > 0; select * from AlbumFront order by _id; "
                            "select * from AlbumLocal order by _id;");
  }
};

TEST_F(BoundWriteBacks, EveryWriteBackLeavesTheRowsOfItsTextForm) {
  const std::int64_t biggest = std::numeric_limits<std::int64_t>::max();
  // The entries run in this order on the same two stores and their effects add up, so the final
  // rows checked at the end depend on the whole list.
  const std::vector<WriteBack> writes = {
      {"thumbnail done",
       [](AlbumSpace::SyncDb& db) {
         stAlbumLocalData d = Local(1);
         // Zero is a real value here and has to be written; it must not be taken for a field that
         // was left unset.
         d.schedule_task = 0;
         d.updated_task = 0;
         return std::vector<std::string>{db.GetUpdateLocalSql(d)};
       },
       [](AlbumSpace::SyncDb& db) {
         stAlbumLocalData d = Local(1);
         d.schedule_task = 0;
         d.updated_task = 0;
         return db.UpdateLocal(d);
       }},
      {"original done",
       [](AlbumSpace::SyncDb& db) {
         stAlbumLocalData d = Local(2);
         d.original_task = 0;
         d.renew_times = 0;
         return std::vector<std::string>{db.GetUpdateLocalSql(d)};
       },
       [](AlbumSpace::SyncDb& db) {
         stAlbumLocalData d = Local(2);
         d.original_task = 0;
         d.renew_times = 0;
         return db.UpdateLocal(d);
       }},
      {"failure counted, texts with quotes and the largest number",
       [&](AlbumSpace::SyncDb& db) {
         stAlbumLocalData d = Local(3);
         d.renew_times = 3;
         d.md5 = kHostile;
         // 9223372036854775807 would lose digits if it passed through a double and would not fit a
         // 32-bit binding, so it shows that the full 64 bits arrive.
         d.part_size = biggest;
         return std::vector<std::string>{db.GetUpdateLocalSql(d)};
       },
       [&](AlbumSpace::SyncDb& db) {
         stAlbumLocalData d = Local(3);
         d.renew_times = 3;
         d.md5 = kHostile;
         d.part_size = biggest;
         return db.UpdateLocal(d);
       }},
      {"edit done: both rows",
       [](AlbumSpace::SyncDb& db) {
         stAlbumLocalData l = Local(4);
         l.schedule_task = 0;
         l.updated_task = 0;
         stAlbumFrontData f = Front(4);
         f.user_action = 0;
         f.status = 4;
         // The text form gives two statements that are run one after the other, while the bound
         // form writes both rows in one operation.
         return std::vector<std::string>{db.GetUpdateLocalSql(l), db.GetUpdateFrontSql(f, false)};
       },
       [](AlbumSpace::SyncDb& db) {
         stAlbumLocalData l = Local(4);
         l.schedule_task = 0;
         l.updated_task = 0;
         stAlbumFrontData f = Front(4);
         f.user_action = 0;
         f.status = 4;
         return db.UpdateLocalAndFront(l, f);
       }},
      {"front by metaId with texts, coordinates and a bucket id",
       [&](AlbumSpace::SyncDb& db) {
         stAlbumFrontData f;
         // No _id is set: the true argument selects the row by metaId instead, and so this reaches
         // the second row.
         f.metaId = "m2";
         f.fileName = kHostile;
         // Both coordinates have an exact binary form, so the decimal text and the bound double
         // store the same number and the dumps cannot differ by rounding.
         f.longitude = 116.375;
         f.latitude = -39.5;
         f.clientBucketId = -7;
         f.version = biggest;
         return std::vector<std::string>{db.GetUpdateFrontSql(f, true)};
       },
       [&](AlbumSpace::SyncDb& db) {
         stAlbumFrontData f;
         f.metaId = "m2";
         f.fileName = kHostile;
         f.longitude = 116.375;
         f.latitude = -39.5;
         f.clientBucketId = -7;
         f.version = biggest;
         return db.UpdateFront(f, true, false);
       }},
      {"a row that is not there",
       [](AlbumSpace::SyncDb& db) {
         // No row has this id. Both forms must still report success and leave the tables as they
         // were, so a caller cannot learn from the result whether a row was found.
         stAlbumLocalData d = Local(99);
         d.renew_times = 1;
         return std::vector<std::string>{db.GetUpdateLocalSql(d)};
       },
       [](AlbumSpace::SyncDb& db) {
         stAlbumLocalData d = Local(99);
         d.renew_times = 1;
         return db.UpdateLocal(d);
       }},
      {"versions of a finished job",
       [](AlbumSpace::SyncDb&) {
         return std::vector<std::string>{
             "UPDATE AlbumFront SET version=11 where metaId='m1';",
             "UPDATE AlbumFront SET version=12 where metaId=" + SystemTool::SqlText::Literal(kHostile) + ";",
             "UPDATE AlbumFront SET version=13 where metaId='m3';"};
       },
       [](AlbumSpace::SyncDb& db) {
         AlbumSpace::SyncDown down;
         down.Initialize(nullptr, &db);
         std::vector<stMetaDataItem> items(3);
         items[0].metaId = "m1";
         items[0].version = 11;
         // Here the awkward text is the search key. It equals no metaId, so version 12 reaches no
         // row, while the items before and after it must still be updated.
         items[1].metaId = kHostile;
         items[1].version = 12;
         items[2].metaId = "m3";
         items[2].version = 13;
         return down.UpdateFrontVersion(items);
       }},
  };
  Side text = NewSide("text");
  Side bound = NewSide("bound");
  // Both stores must be equal before the first write-back, or a later difference would say nothing
  // about the write.
  ASSERT_EQ(Dump(text), Dump(bound));
  for (const WriteBack& w : writes) {
    SCOPED_TRACE(w.name);
    for (const std::string& sql : w.text(*text.db)) {
      // A batch of one statement, so that each is committed by itself even where a write-back
      // consists of several.
      std::vector<std::string> one{sql};
      ASSERT_TRUE(text.db->ExecBatchQuery(one)) << sql;
    }
    ASSERT_TRUE(w.bound(*bound.db));
    // Compared after each write-back, so a difference is reported under the name of the one that
    // caused it.
    EXPECT_EQ(Dump(text), Dump(bound));
  }
  // The write-backs did change the rows.
  EXPECT_EQ(testsupport::Cli(bound.dbPath, "select front_id, schedule_task, updated_task, original_task, renew_times "
                                            "from AlbumLocal order by front_id;"),
            "1|0|0|1|2\n2|3|3|0|0\n3|3|3|1|3\n4|0|0|1|2\n");
  // m2 keeps the largest number from the metaId write-back, as the later version job missed it. m4
  // still has its seeded version 7, with the status and user_action from "edit done".
  EXPECT_EQ(testsupport::Cli(bound.dbPath, "select metaId, version, status, user_action from AlbumFront order by _id;"),
            "m1|11|2|2\nm2|9223372036854775807|2|2\nm3|13|2|2\nm4|7|4|0\n");
}

// A statement the store refuses (no such row id column) fails, logged, and writes nothing.
TEST_F(BoundWriteBacks, AStatementThatCannotRunWritesNothing) {
  // With AlbumLocal gone, the local half of the pair cannot run. The front half alone would be
  // valid and would turn user_action from 2 to 0, so finding 2 afterwards shows that the pair is
  // written as one unit.
  Side s = NewSide("refused");
  testsupport::Cli(s.dbPath, "drop table AlbumLocal;");
  stAlbumLocalData l = Local(1);
  l.schedule_task = 0;
  stAlbumFrontData f = Front(1);
  f.user_action = 0;
  EXPECT_FALSE(s.db->UpdateLocal(l));
  EXPECT_FALSE(s.db->UpdateLocalAndFront(l, f));
  // The front row of the refused pair is untouched: both or neither.
  EXPECT_EQ(testsupport::Cli(s.dbPath, "select user_action from AlbumFront where _id=1;"), "2\n");
  EXPECT_TRUE(albumtest::AlbumLogHas("AlbumLocal/AlbumFront["));
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
