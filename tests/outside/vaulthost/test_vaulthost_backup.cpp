// Whole backups through vaulthost and the library module against the stand-in phone: the tree on
// disk, the index through sqlite3, the callback texts and the usage events.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "outside/phone/StandinPhone.h"
#include "tests/backup/SDK/PhoneSupport.h"
#include "tests/backup/SDK/ReportPort/ReportServer.h"
#include "tests/support/ChildToFile.h"
#include "tests/support/FileTree.h"
#include "tests/support/TestEnv.h"

namespace {
namespace OLMAR_UNITY_ID {

namespace fs = std::filesystem;
using phonestandin::PhoneAlbum;
using phonestandin::PhoneItem;
using testsupport::Tree;

using testsupport::Has;

// One installation of vaulthost tied to one phone, with a separate work folder for script, log and
// backups. A second Host therefore starts with no index and no saved files, even for the same
// phone.
struct Host {
  // The port is read once here, so the tests start the phone before they build a Host. The folder
  // members have default initialisers, which run before this body, so dir is ready for the copies.
  explicit Host(const phonestandin::StandinPhone& phone) : port(std::to_string(phone.Port())) {
    for (const std::string f : {"vaulthost", "libVaultKit.dylib", "libLogKeep.dylib", "libTableKit.dylib",
                                "libWireFetch.dylib"})
      if (fs::exists(testsupport::BinDir() + f)) fs::copy_file(testsupport::BinDir() + f, dir + "/" + f);
    testsupport::WriteFile(dir + "/ecf", "[Config]\nPageSize=50\noutputHttpResOnDebug=true\n");
  }
  // The host's command line for a script that configures the phone (which queues a backup), runs
  // the given lines and stops.
  std::vector<std::string> Command(bool autoBackup, const std::string& lines) {
    // This writes the script and returns the arguments but starts nothing. Run uses it for runs
    // that end by themselves, and the kill test starts it as a child whose pid it holds.
    const std::string script = work + "/run.script";
    // With autoBackup true the configure line ends in "/save 1 1", with false in "/save 0 1". The
    // given lines must each end in a newline, because "stop" is appended directly after them.
    testsupport::WriteFile(script, "initlog " + work + "/log\nconfigure Dev 127.0.0.1 " + port + " " + work +
                                       "/save " + (autoBackup ? "1" : "0") + " 1\n" + lines + "stop\n");
    return {dir + "/vaulthost", "--script", script};
  }
  // Blocks until the host has ended and expects exit code 0, so each wait inside the given lines
  // has to succeed.
  std::string Run(bool autoBackup, const std::string& lines) {
    std::string out;
    EXPECT_EQ(testsupport::RunProgram(Command(autoBackup, lines), &out), 0) << out;
    return out;
  }
  // The folder name is the device name from the configure line in Command, so the two must change
  // together.
  std::string Device() const { return work + "/save/Dev"; }
  // Queries the index with the sqlite3 program, so a test that calls this begins with
  // REQUIRE_PROGRAM. The result is sqlite3's plain text: one line per row, with "|" between
  // columns.
  std::string Index(const std::string& sql) {
    std::string out;
    EXPECT_EQ(testsupport::RunProgram(testsupport::SqliteArgs(Device() + "/.database/.albumBackup", sql), &out), 0);
    return out;
  }

  std::string port;
  std::string dir = testsupport::MakeTempDir("vhost");
  std::string work = testsupport::MakeTempDir("vwork");
};

// Two pictures and one video in two albums, the source of the counts the tests expect: pic_num 2,
// video_num 1, and 3 for files not backed up. The edit runs before Start, so the phone serves this
// content from the beginning.
void FillPhone(phonestandin::StandinPhone& phone) {
  phone.Edit([](PhoneAlbum& a) {
    a.AddAlbum("100", "Camera");
    a.AddAlbum("300", "Trips", true);
    a.AddItem("100", vaulttest::PhoneFile(1, "/sdcard/DCIM/IMG_1.jpg", 3000));
    PhoneItem video = vaulttest::PhoneFile(2, "/sdcard/DCIM/VID.mp4", 5000);
    // This value makes the item count as a video: it is saved as Video/VID.mp4, without a folder
    // for its album.
    video.mediaType = 3;
    a.AddItem("100", video);
    a.AddItem("300", vaulttest::PhoneFile(3, "/sdcard/DCIM/T.jpg", 2000));
  });
}

TEST(VaulthostBackup, AFullBackupThenARunWithNothingToFetch) {
  REQUIRE_PROGRAM("sqlite3");
  phonestandin::StandinPhone phone;
  FillPhone(phone);
  ASSERT_TRUE(phone.Start());
  vaulttest::ReportServer reports;
  Host host(phone);
  // The script text has a backslash before each quote, while the host's result line shows the same
  // text without them. The check below therefore uses a different spelling from the command.
  const std::string first = host.Run(true, "wait \\\"status\\\":4 20000\n");
  EXPECT_TRUE(Has(first, "wait \"status\":4: ok")) << first;
  // Settings without the optional folder names are normal: no line says they are missing.
  EXPECT_FALSE(Has(first, "No such node")) << first;
  const auto totals = reports.Collect("W688|10260", 1);
  ASSERT_EQ(totals.size(), 1u);
  EXPECT_TRUE(Has(totals[0], "\"pic_num\":2")) << totals[0];
  EXPECT_TRUE(Has(totals[0], "\"video_num\":1")) << totals[0];
  std::set<std::string> files = Tree(host.Device());
  // The index file is expected but is not a backed-up file. With it removed, exact equality also
  // proves that no partial or journal file was left in the device folder.
  files.erase(".database/.albumBackup");
  EXPECT_EQ(files, (std::set<std::string>{"Photo/Camera/IMG_1.jpg", "Video/VID.mp4", "Photo/OtherAlbum/Trips/T.jpg"}));
  EXPECT_EQ(testsupport::ReadFile(host.Device() + "/Video/VID.mp4"), phonestandin::PatternBytes(2, 5000));
  EXPECT_EQ(host.Index("select count(*) from LocalFileInfo;"), "3\n");

  // Forgets the requests of the first run, so the empty lists below speak for the second run
  // alone.
  phone.Server().ClearRequests();
  const std::string second = host.Run(true, "wait \\\"status\\\":4 20000\n");
  EXPECT_TRUE(Has(second, "wait \"status\":4: ok")) << second;
  // The second run still reaches status 4, but it asks for neither file contents nor file details,
  // because the three files are already saved and indexed.
  EXPECT_TRUE(phone.Server().RequestsTo("/pc_file_manager/download").empty());
  EXPECT_TRUE(phone.Server().RequestsTo("/pc_file_manager/download_info").empty());
}

TEST(VaulthostBackup, SwitchOffAndAFailedAlbumListAreReported) {
  REQUIRE_PROGRAM("sqlite3");
  phonestandin::StandinPhone phone;
  FillPhone(phone);
  ASSERT_TRUE(phone.Start());
  vaulttest::ReportServer reports;
  Host host(phone);
  // The run stops after the pre-backup pass and counts as succeeded (code 1000 stays inside).
  const std::string off = host.Run(false, "wait \\\"status\\\":4 20000\n");
  EXPECT_TRUE(Has(off, "\"status\":4: ok")) << off;
  // Three is the whole content of FillPhone: two pictures and one video, none of them fetched.
  EXPECT_TRUE(Has(off, "\\\"unBackupCount\\\":3")) << off;
  EXPECT_EQ(reports.Collect("W688|10260", 1).size(), 1u);
  EXPECT_TRUE(phone.Server().RequestsTo("/pc_file_manager/download").empty());

  // The fault is set only after the first run, which needed a readable album list. From here on
  // the answer to that request is not JSON.
  phone.SetAnswerFault("/pc_back/album_info", phonestandin::AnswerFault::NotJson);
  // A new Host has its own save folder, so nothing from the run above can influence the failing
  // one.
  Host failing(phone);
  const std::string out = failing.Run(true, "wait \\\"errorCode\\\":1003 20000\n");
  EXPECT_TRUE(Has(out, "\"errorCode\":1003: ok")) << out;
  EXPECT_TRUE(Has(out, "\\\"status\\\":10")) << out;
}

TEST(VaulthostBackup, CancelInsideATrickledFileEndsTheJobWithoutAFinalMessage) {
  REQUIRE_PROGRAM("sqlite3");
  phonestandin::StandinPhone phone;
  phone.Edit([](PhoneAlbum& a) {
    a.AddAlbum("100", "Camera");
    // 64LL << 20 is 67,108,864 bytes. At 64 KiB every 50 ms that takes 1024 steps, about 51
    // seconds, so a cancel after 1.5 seconds falls well inside the transfer.
    a.AddItem("100", vaulttest::PhoneFile(1, "/sdcard/DCIM/BIG.mp4", 64LL << 20));
  });
  standin::Faults slow;
  slow.trickleBytes = 64 * 1024;
  slow.trickleIntervalMs = 50;
  phone.SetFileFault("/sdcard/DCIM/BIG.mp4", slow);
  ASSERT_TRUE(phone.Start());
  vaulttest::ReportServer reports;
  Host host(phone);
  // The second sleep keeps the host alive after the cancel, so the job can end by itself before
  // "stop" arrives.
  const std::string out = host.Run(true, "sleep 1500\ncancel\nsleep 2000\n");
  const auto ends = reports.Collect("W688|10242", 1, 5000);
  ASSERT_EQ(ends.size(), 1u) << out;
  // A cancelled job reports -1 here. The status checks below show that neither the failure message
  // (10) nor the completion message (4) was sent.
  EXPECT_TRUE(Has(ends[0], "\"reserved_result\":-1")) << ends[0];
  EXPECT_FALSE(Has(out, "\\\"status\\\":10")) << out;
  EXPECT_FALSE(Has(out, "\\\"status\\\":4")) << out;
  // The whole work folder is searched, and for part of the name only, so a partial file with a
  // prefix or suffix would be found too.
  std::set<std::string> files = Tree(host.work);
  for (const auto& f : files) EXPECT_FALSE(Has(f, "BIG")) << f;
  // The index exists and can be queried, but the interrupted file left no row in it.
  EXPECT_EQ(host.Index("select count(*) from LocalFileInfo;"), "0\n");
}

TEST(VaulthostBackup, AHostKilledMidRunKeepsIndexAndDiskInStepAndTheNextRunFinishes) {
  REQUIRE_PROGRAM("sqlite3");
  // With 4096 bytes every 50 ms, 256 KiB takes 64 steps, about 3.2 seconds. That leaves ample time
  // to see the partial file and kill the host before the file is complete.
  constexpr long long kSlowSize = 256 * 1024;
  phonestandin::StandinPhone phone;
  phone.Edit([&](PhoneAlbum& a) {
    a.AddAlbum("100", "Camera");
    // Files have sizes from 3001 to 3006 by id, except the fourth, which is the slow one. The
    // different sizes let the index rows and contents be told apart.
    for (long long id = 1; id <= 6; ++id)
      a.AddItem("100", vaulttest::PhoneFile(id, "/sdcard/DCIM/IMG_" + std::to_string(id) + ".jpg",
                                            id == 4 ? kSlowSize : 3000 + id));
  });
  standin::Faults slow;
  slow.trickleBytes = 4096;
  slow.trickleIntervalMs = 50;
  phone.SetFileFault("/sdcard/DCIM/IMG_4.jpg", slow);
  ASSERT_TRUE(phone.Start());
  vaulttest::ReportServer reports;
  Host host(phone);
  const std::string camera = host.Device() + "/Photo/Camera/";

  // Killed while the fourth file streams in: the first three are saved and committed by then.
  testsupport::ChildToFile child;
  // Started as a child and not through Run, because the test needs the pid while the host is still
  // working.
  ASSERT_TRUE(child.Start(host.Command(true, "wait \\\"status\\\":4 30000\n"), host.work + "/killed.out"));
  // A file in transfer has a leading dot and the suffix ".vkpart", and gets its plain name only
  // when complete. Its appearance is the signal that the fourth file has begun.
  const std::string partial = camera + ".IMG_4.jpg.vkpart";
  // Looks every 10 ms for up to about 20 seconds. The ASSERT after it stops the test if the file
  // never showed up.
  for (int waited = 0; waited < 20000 && !fs::exists(partial); waited += 10)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(partial)) << testsupport::ReadFile(host.work + "/killed.out");
  // SIGKILL cannot be caught, so the host gets no chance to tidy up. What the checks find is
  // exactly what it had put on disk by then.
  kill(child.pid, SIGKILL);
  // The child has to be gone before the index is opened, or sqlite3 could be reading beside a
  // process that still holds it.
  child.Wait(5000);

  // Every row names a complete file on disk, and every complete file has its rows.
  std::string expected;
  // Builds the text sqlite3 should print. For id 1 the line is "1|", the full path of IMG_1.jpg,
  // then "|3001". The query sorts by id, so the two texts can be compared whole.
  for (long long id = 1; id <= 3; ++id) {
    const std::string path = camera + "IMG_" + std::to_string(id) + ".jpg";
    expected += std::to_string(id) + "|" + path + "|" + std::to_string(3000 + id) + "\n";
    EXPECT_EQ(testsupport::ReadFile(path), phonestandin::PatternBytes(id, 3000 + id)) << id;
  }
  EXPECT_EQ(host.Index("select PhoneFileID, LocalFilePath, FileSize from LocalFileInfo order by PhoneFileID;"),
            expected);
  EXPECT_EQ(host.Index("select phone_id from BackInfoItemData order by phone_id;"), "1\n2\n3\n");
  // The fourth file must not stand under its plain name, since a reader would take it for
  // complete.
  EXPECT_FALSE(fs::exists(camera + "IMG_4.jpg"));

  // The next run fetches only what was not saved, under the plain names, and leaves the index as
  // a single rollback-journal file.
  phone.SetFileFault("/sdcard/DCIM/IMG_4.jpg", standin::Faults());
  // The list must be emptied after the killed run, whose own downloads would otherwise be counted
  // below.
  phone.Server().ClearRequests();
  const std::string out = host.Run(true, "wait \\\"status\\\":4 30000\n");
  EXPECT_TRUE(Has(out, "wait \"status\":4: ok")) << out;
  // Six files less the three already saved leaves ids 4, 5 and 6, with one request for each.
  EXPECT_EQ(phone.Server().RequestsTo("/pc_file_manager/download").size(), 3u);
  std::set<std::string> files = Tree(host.Device());
  // After this the comparison with the six names also proves that the partial file of the killed
  // run is gone and that no journal lies beside the index.
  files.erase(".database/.albumBackup");
  std::set<std::string> all;
  for (long long id = 1; id <= 6; ++id) all.insert("Photo/Camera/IMG_" + std::to_string(id) + ".jpg");
  EXPECT_EQ(files, all);
  EXPECT_EQ(testsupport::ReadFile(camera + "IMG_4.jpg"), phonestandin::PatternBytes(4, kSlowSize));
  EXPECT_EQ(host.Index("PRAGMA journal_mode; select count(*) from LocalFileInfo;"), "delete\n6\n");
}

// Replaces every occurrence of a placeholder.
std::string Fill(std::string text, const std::string& mark, const std::string& value) {
  // The search goes on behind the inserted value, so a value that contains the mark is not
  // expanded again. Filling "a@X@b" with "7" for "@X@" gives "a7b". The mark must not be empty, or
  // the loop would find a match at every step and never end.
  for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size()))
    text.replace(at, mark.size(), value);
  return text;
}

// The demo as a person runs it: the standin-phone program with its demo seed, and vaulthost with
// the demo script installed beside it, both real children.
TEST(VaulthostBackup, TheDemoScriptBacksUpTheStandinPhoneProgram) {
  REQUIRE_PROGRAM("sqlite3");
  vaulttest::ReportServer reports;
  const std::string work = testsupport::MakeTempDir("vdemo");
  const std::string addressFile = work + "/phone.address";
  testsupport::ChildToFile phone;
  ASSERT_TRUE(phone.Start({testsupport::BinDir() + "standin-phone", "--seed",
                           testsupport::BinDir() + "standin-phone-demo-seed.json", "--address-file", addressFile},
                          work + "/phone.out"));
  // The phone program chooses its own port and publishes it through this file, so the script
  // cannot be written before the file exists.
  for (int waited = 0; waited < 10000 && !fs::exists(addressFile); waited += 10)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const std::string address = testsupport::ReadFile(addressFile);
  ASSERT_EQ(address.rfind("http://127.0.0.1:", 0), 0u) << address << testsupport::ReadFile(work + "/phone.out");
  // Takes the text between the last colon and the newline. With the colon at index 16 and the
  // newline at index 21, substr(17, 4) yields the four digits of the port.
  const std::string port = address.substr(address.rfind(':') + 1, address.find('\n') - address.rfind(':') - 1);

  const std::string save = work + "/save";
  const std::string script = work + "/demo.script";
  // Reads the installed script and fills in both marks, so the shipped text itself is tested and
  // not a copy of it.
  testsupport::WriteFile(script, Fill(Fill(testsupport::ReadFile(testsupport::BinDir() + "vaulthost-demo.script"),
                                           "@PORT@", port),
                                      "@SAVE@", save));
  std::string out;
  EXPECT_EQ(testsupport::RunProgram({testsupport::BinDir() + "vaulthost", "--script", script}, &out), 0) << out;
  EXPECT_TRUE(Has(out, "wait \"status\":4: ok")) << out;
  EXPECT_TRUE(Has(out, "wait AlbumBackupReport: ok")) << out;
  EXPECT_FALSE(Has(out, "No such node")) << out;
  std::set<std::string> files = Tree(save + "/DemoPhone");
  // A result of 1 means the index was in the set, so this line checks that it exists as well as
  // taking it out.
  EXPECT_EQ(files.erase(".database/.albumBackup"), 1u);
  // The two burst pictures share a folder of their own inside the album, while the video again
  // goes to Video without an album folder.
  EXPECT_EQ(files, (std::set<std::string>{"Photo/Camera/IMG_0001.png", "Photo/Camera/IMG_0002.jpg",
                                          "Photo/Camera/BURST_0003(burst)/BURST_0003.jpg",
                                          "Photo/Camera/BURST_0003(burst)/BURST_0004.jpg", "Video/VID_0005.mp4",
                                          "Photo/Screenshots/Screenshot_0006.png",
                                          "Photo/OtherAlbum/Trips/Harbour.jpg"}));
  // These are the first four bytes of the PNG signature. The hex escape ends at "P", which is not
  // a hex digit.
  EXPECT_EQ(testsupport::ReadFile(save + "/DemoPhone/Photo/Camera/IMG_0001.png").substr(0, 4), "\x89PNG");
  EXPECT_EQ(fs::file_size(save + "/DemoPhone/Video/VID_0005.mp4"), 256000u);

  ASSERT_EQ(kill(phone.pid, SIGTERM), 0);
  // Wait gives the raw wait status, so 0 means a normal exit with code 0. Death by the signal
  // itself would give another value.
  EXPECT_EQ(phone.Wait(10000), 0);
  // Read only after the program has ended, so that its last line is in the file.
  const std::string served = testsupport::ReadFile(work + "/phone.out");
  EXPECT_TRUE(Has(served, "standin-phone listening on " + address.substr(0, address.find('\n')))) << served;
  EXPECT_TRUE(Has(served, "served /pc_back/album_info")) << served;
  EXPECT_TRUE(Has(served, "standin-phone stopped")) << served;
}

// A device name that becomes ".." once its invalid UTF-8 is dropped would put the whole backup
// into the parent of the save folder: it is refused, and nothing around the save folder changes.
TEST(VaulthostBackup, DeviceNamesThatCollapseOnceConvertedAreRefused) {
  phonestandin::StandinPhone phone;
  FillPhone(phone);
  ASSERT_TRUE(phone.Start());
  vaulttest::ReportServer reports;
  Host host(phone);
  // A file next to the save folder, so that the comparison has something to lose if a backup
  // reached the parent.
  testsupport::WriteFile(host.work + "/beside.jpg", "beside the save folder");
  const auto before = Tree(host.work);
  // Without the stray bytes the first two names become ".." and the third becomes empty. The last
  // byte of the second name opens a sequence that never continues, so it is invalid as well.
  for (const std::string name : {".\xFF.", "..\xC3", "\xFF"}) {
    const std::string script = host.work + "/name.script";
    // This script has no initlog line, because a log folder under work would change the tree being
    // compared.
    testsupport::WriteFile(script, "configure " + name + " 127.0.0.1 " + host.port + " " + host.work +
                                       "/save 1 1\nstop\n");
    std::string out;
    // The exit code is not looked at; the printed refusal and the unchanged tree decide the
    // result.
    testsupport::RunProgram({host.dir + "/vaulthost", "--script", script}, &out);
    EXPECT_TRUE(Has(out, "configure -> false")) << out;
    // The script itself lies in the compared folder and was not there when the first listing was
    // taken, so it must go before the second.
    fs::remove(script);
    EXPECT_EQ(Tree(host.work), before);
  }
  EXPECT_TRUE(phone.Server().RequestsTo("/pc_back/album_info").empty());
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
