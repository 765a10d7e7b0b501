// The clipboard manager stand-in on a virtual display of its own: a Qt program's clipboard kept
// after the program has exited, as xclip reads it, and given up to the next owner.
#include <gtest/gtest.h>
#include <signal.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>
#include <cstdlib>
#include <string>

#include "tests/apps/snapmark/e2e_kit.h"

namespace {
namespace OLMAR_UNITY_ID {

constexpr const char* kOwnerEnv = "SNAPMARK_CLIP_OWNER";
constexpr const char* kOwnerText = "kept text ü";
constexpr const char* kOwnerUrl = "file:///tmp/a folder/bild ü.jpg";
constexpr const char* kLargeType = "application/x-olmar-large";
constexpr int kLargeBytes = 1 << 20;

// A megabyte that is not one repeated byte, so a cut or shifted copy shows.
std::string LargeData() {
  std::string data(kLargeBytes, '\0');
  for (int i = 0; i < kLargeBytes; ++i) data[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
  return data;
}

class ClipKeeper : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    REQUIRE_PROGRAM("xclip");
    ASSERT_TRUE(snapmarke2e::StartKeeper(keeper)) << keeper.Output();
  }
  void TearDown() override {
    if (keeper.Running()) {
      keeper.Signal(SIGTERM);
      EXPECT_TRUE(keeper.WaitExit(snapmarke2e::kStepMs));
      EXPECT_TRUE(keeper.Exited(0)) << keeper.Status() << "\n" << keeper.Output();
    }
  }
  // Runs this binary's owner case in a child: it sets the clipboard and exits, handing it over.
  void RunOwner(const std::string& mode) {
    apptest::ProgramChild owner;
    ASSERT_TRUE(owner.Start({testsupport::BinDir() + testsupport::SelfName(), "--gtest_filter=ClipKeeperOwner.*"},
                            {{kOwnerEnv, mode}}));
    ASSERT_TRUE(owner.WaitExit(snapmarke2e::kStepMs)) << owner.Output();
    EXPECT_TRUE(owner.Exited(0)) << owner.Output();
    // An owner that waited in vain for the manager says so as it exits.
    EXPECT_FALSE(testsupport::Has(owner.Output(), "Unable to receive an event from the clipboard manager"))
        << owner.Output();
  }
  std::string Clipboard(const std::string& target) {
    std::string out;
    const int rc = snapmarke2e::ReadClipboard(target, &out);
    return rc == 0 ? out : "xclip status " + std::to_string(rc);
  }

  apptest::ProgramChild keeper;
};

TEST_F(ClipKeeper, KeepsEveryTargetOfAnOwnerThatExited) {
  RunOwner("full");
  ASSERT_TRUE(apptest::WaitUntil([&] { return testsupport::Has(keeper.Output(), "saved "); }, snapmarke2e::kStepMs))
      << keeper.Output();
  EXPECT_EQ(Clipboard("text/uri-list"), QUrl(kOwnerUrl).toEncoded().toStdString() + "\r\n");
  EXPECT_EQ(Clipboard("UTF8_STRING"), kOwnerText);
  // The large target arrives whole: one property read and one write carry it.
  const std::string large = Clipboard(kLargeType);
  EXPECT_EQ(large.size(), static_cast<std::size_t>(kLargeBytes));
  EXPECT_TRUE(large == LargeData());
  const std::string targets = Clipboard("TARGETS");
  for (const char* t : {"TARGETS", "TIMESTAMP", "text/uri-list", "UTF8_STRING", kLargeType})
    EXPECT_TRUE(testsupport::Has(targets, t)) << t << " missing in\n" << targets;
  EXPECT_FALSE(testsupport::Has(targets, "SAVE_TARGETS")) << targets;
  // A target the owner never offered is refused, not answered with something else.
  EXPECT_NE(Clipboard("image/png").rfind("xclip status", 0), std::string::npos);
  // A second manager on the same display does not start.
  apptest::ProgramChild second;
  ASSERT_TRUE(second.Start({testsupport::BinDir() + "clipkeeper"}));
  ASSERT_TRUE(second.WaitExit(snapmarke2e::kStepMs));
  EXPECT_TRUE(second.Exited(2)) << second.Output();
  EXPECT_TRUE(testsupport::Has(second.Output(), "another clipboard manager")) << second.Output();
}

TEST_F(ClipKeeper, ALaterOwnerReplacesTheCopiesAndALaterHandOverRenewsThem) {
  RunOwner("full");
  ASSERT_TRUE(apptest::WaitUntil([&] { return testsupport::Has(keeper.Output(), "saved "); }, snapmarke2e::kStepMs));
  // xclip takes the clipboard and serves one request in the foreground.
  apptest::ProgramChild other;
  ASSERT_TRUE(other.Start({testsupport::FindProgram("sh"), "-c",
                           "printf later | exec xclip -i -quiet -loops 1 -selection clipboard"}));
  ASSERT_TRUE(apptest::WaitUntil([&] { return testsupport::Has(keeper.Output(), "clipboard taken"); },
                                 snapmarke2e::kStepMs))
      << keeper.Output();
  EXPECT_EQ(Clipboard("UTF8_STRING"), "later");
  ASSERT_TRUE(other.WaitExit(snapmarke2e::kStepMs));
  // Nobody holds the clipboard now: the keeper dropped its copies.
  EXPECT_NE(Clipboard("text/uri-list").rfind("xclip status", 0), std::string::npos);
  // The next hand-over is kept again, with only what that owner offered.
  RunOwner("url");
  ASSERT_TRUE(apptest::WaitUntil([&] { return testsupport::Occurrences(keeper.Output(), "saved ") == 2; },
                                 snapmarke2e::kStepMs))
      << keeper.Output();
  EXPECT_EQ(Clipboard("text/uri-list"), QUrl(kOwnerUrl).toEncoded().toStdString() + "\r\n");
  EXPECT_FALSE(testsupport::Has(Clipboard("TARGETS"), kLargeType));
}

// Runs only as the child of the cases above: puts data on the clipboard and ends, so that the
// application's exit hands it to the manager.
TEST(ClipKeeperOwner, PutsDataOnTheClipboard) {
  const char* mode = std::getenv(kOwnerEnv);
  if (!mode) GTEST_SKIP() << "runs as a child only";
  auto* data = new QMimeData;
  data->setUrls({QUrl(kOwnerUrl)});
  if (std::string(mode) == "full") {
    data->setText(QString::fromUtf8(kOwnerText));
    data->setData(kLargeType, QByteArray::fromStdString(LargeData()));
  }
  QGuiApplication::clipboard()->setMimeData(data);
  ASSERT_TRUE(QGuiApplication::clipboard()->ownsClipboard());
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
