#include "startup/run_report.h"

#include "startup/screen_text.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace modMain {
namespace {

using namespace std::chrono_literals;

// One transfer under way has `bytes` of `total`, as the run tells it.
void Progress(RunReport& report, int64_t bytes, int64_t total) {
  fw::RunProgress progress;
  progress.running = 1;
  progress.bytes = progress.oldestBytes = bytes;
  progress.oldestTotal = total;
  report.RunProgressed(progress);
}

// Captures what a RunReport writes, through a pipe, with a clock the test moves.
class RunReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pipe(fds_), 0);
    fcntl(fds_[0], F_SETFL, O_NONBLOCK);
  }
  void TearDown() override {
    close(fds_[0]);
    close(fds_[1]);
  }

  RunReport::Clock Clock() {
    return [this] { return now_; };
  }

  std::string Output() {
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds_[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
  }

  int fds_[2];
  std::chrono::steady_clock::time_point now_{std::chrono::seconds(1000)};
};

TEST(HidePasswordTest, ReplacesOnlyThePassword) {
  EXPECT_EQ(HidePassword("http://user:secret@host/a.pdf"), "http://user:***@host/a.pdf");
  EXPECT_EQ(HidePassword("ftp://u:p@ss@h:21/x"), "ftp://u:***@h:21/x");
  EXPECT_EQ(HidePassword("user:secret@host/x"), "user:***@host/x");
  EXPECT_EQ(HidePassword("http://user:@host/"), "http://user:***@host/");
  // A password holding an unencoded "/", "?" or "#" is hidden whole.
  EXPECT_EQ(HidePassword("http://user:pa/ss@host/x"), "http://user:***@host/x");
  EXPECT_EQ(HidePassword("http://user:pa?ss@host/x"), "http://user:***@host/x");
  EXPECT_EQ(HidePassword("http://user:pa#ss@host"), "http://user:***@host");
  EXPECT_EQ(HidePassword("http://me@example.com:pa/ss@host/x"), "http://me@example.com:***@host/x");
  // Nothing to hide: no user information, a user without password, or an "@"
  // that lies in the path or query.
  for (const char* url :
       {"http://host:8080/a", "http://user@host/a", "http://host/a@b:c", "http://host?x=a:b@c",
        "https://host:8443/api?mail=a@b.com", "", "plainname", "@"}) {
    EXPECT_EQ(HidePassword(url), url);
  }
}

TEST(EscapeControlsTest, EscapesBytesThatDriveTheTerminal) {
  EXPECT_EQ(EscapeControls("a\rb\033[2J\x7f"), "a\\x0db\\x1b[2J\\x7f");
  EXPECT_EQ(EscapeControls("caf\xC3\xA9 ok"), "caf\xC3\xA9 ok");
}

TEST(FormatBytesTest, PicksAUnit) {
  EXPECT_EQ(RunReport::FormatBytes(0), "0 B");
  EXPECT_EQ(RunReport::FormatBytes(1023), "1023 B");
  EXPECT_EQ(RunReport::FormatBytes(1536), "1.5 KiB");
  EXPECT_EQ(RunReport::FormatBytes(5LL << 30), "5.0 GiB");
}

TEST_F(RunReportTest, WithoutProgressOnlyFailuresArePrinted) {
  {
    RunReport report(fds_[1], false, 80, Clock());
    report.EntryStarted(1, 2, "http://h/a.pdf", "/d/a-1.pdf");
    Progress(report, 10, 100);
    report.EntryStarted(2, 2, "http://u:pw@h/b\n.pdf", "/d/b-1.pdf");
    report.EntryFailed("http://u:pw@h/b\n.pdf", "HTTP 404");
    report.RunEnded();
  }
  EXPECT_EQ(Output(), "fetchwell: http://u:***@h/b\\x0a.pdf: HTTP 404\n");
}

TEST_F(RunReportTest, ProgressLineIsThrottledAndClearedBeforeFailures) {
  RunReport report(fds_[1], true, 80, Clock());
  report.EntryStarted(1, 3, "http://h/dir/report.pdf", "/d/report-1.pdf");
  EXPECT_EQ(Output(), "\r[1/3] 0 B  report.pdf\033[K");

  now_ += 10ms;
  Progress(report, 512, 2048);
  EXPECT_EQ(Output(), "") << "redrawn sooner than a tenth of a second";

  now_ += 990ms;
  Progress(report, 1024, 2048);
  EXPECT_EQ(Output(), "\r[1/3] 50% 1.0 KiB of 2.0 KiB, 1.0 KiB/s  report.pdf\033[K");

  report.EntryFailed("http://h/dir/report.pdf", "connection refused");
  EXPECT_EQ(Output(), "\r\033[Kfetchwell: http://h/dir/report.pdf: connection refused\n");

  report.EntryStarted(2, 3, "http://h/dir/", "/d/-1.");
  EXPECT_EQ(Output(), "\r[2/3] 0 B  http://h/dir/\033[K");
  report.RunEnded();
  EXPECT_EQ(Output(), "\r\033[K");
  report.RunEnded();
  EXPECT_EQ(Output(), "") << "a cleared line is not cleared twice";
}

// While several transfers run, the line tells the entries done, the
// transfers running and the bytes and speed of all of them, with the oldest
// entry's name; when one is left, it is that entry's line again.
TEST_F(RunReportTest, SeveralTransfersShareOneLine) {
  RunReport report(fds_[1], true, 80, Clock());
  report.EntryStarted(1, 9, "http://h/a.csv", "/d/a-1.csv");
  report.EntryStarted(2, 9, "http://h/b.csv", "/d/b-1.csv");
  Output();
  fw::RunProgress progress;
  progress.done = 3;
  progress.running = 4;
  progress.bytes = 4096;
  progress.oldestNumber = 2;
  progress.oldestUrl = "http://u:pw@h/b.csv";
  progress.oldestBytes = 1024;
  now_ += 2s;
  report.RunProgressed(progress);
  EXPECT_EQ(Output(), "\r[3/9 done] 4 running, 4.0 KiB, 2.0 KiB/s  b.csv\033[K");

  progress.running = 1;
  progress.done = 8;
  progress.oldestNumber = 9;
  progress.oldestUrl = "http://h/i.csv";
  progress.oldestBytes = 100;
  progress.oldestTotal = 400;
  now_ += 1s;
  report.RunProgressed(progress);
  EXPECT_EQ(Output(), "\r[9/9] 25% 100 B of 400 B  i.csv\033[K");

  // On a narrow terminal the figures give way before the name.
  RunReport narrow(fds_[1], true, 30, Clock());
  narrow.EntryStarted(8, 9, "http://h/h.csv", "/d/h-1.csv");
  Output();
  now_ += 1s;
  progress.running = 2;
  narrow.RunProgressed(progress);
  EXPECT_EQ(Output(), "\r[8/9 done] 2 running  i.csv\033[K");
}

// On a narrow terminal the byte counts give way, richest part first, so that
// the entry's number and as much of its name as fits stay; wide characters
// take two columns and are never cut in half.
TEST_F(RunReportTest, NarrowTerminalsKeepTheNumberAndTheName) {
  const std::string name =
      "\xE6\x97\xA5\xE5\xA0\xB1-\xC3\xA9t\xC3\xA9.csv";  // 日報-été.csv: 12 columns
  struct Case {
    int width;
    std::string line;
  };
  for (const Case& c : {
           Case{80, "[3/12] 25% 1.0 KiB of 4.0 KiB, 512 B/s  " + name},
           Case{50, "[3/12] 25% 1.0 KiB of 4.0 KiB  " + name},
           Case{40, "[3/12] 25% 1.0 KiB  " + name},
           Case{20, "[3/12] " + name},
           Case{15, "[3/12] \xE6\x97\xA5\xE5\xA0\xB1-\xC3\xA9t"},
           Case{14, "[3/12] \xE6\x97\xA5\xE5\xA0\xB1-\xC3\xA9"},
           Case{11, "[3/12] \xE6\x97\xA5"},
       }) {
    {
      RunReport report(fds_[1], true, c.width, Clock());
      report.EntryStarted(3, 12, "http://h/" + name, "/d/x");
      now_ += 2s;
      Progress(report, 1024, 4096);
    }
    std::string out = Output();
    const std::string cleared = "\r\033[K";
    ASSERT_EQ(out.substr(out.size() - cleared.size()), cleared) << c.width;
    out.resize(out.size() - cleared.size());
    EXPECT_EQ(out.substr(out.rfind('\r')), "\r" + c.line + "\033[K") << c.width;
    EXPECT_LT(ScreenColumns(c.line), static_cast<size_t>(c.width)) << c.width;
  }
}

// Without escapes (TERM=dumb), spaces cover what a longer line left, and the
// line is cleared with spaces too.
TEST_F(RunReportTest, DumbTerminalsGetNoEscapes) {
  {
    RunReport report(fds_[1], true, 80, Clock(), RunReport::Escapes::kNone);
    report.EntryStarted(1, 2, "http://h/a-long-name.bin", "/d/x");
    report.EntryFailed("http://h/a-long-name.bin", "HTTP 500");
    report.EntryStarted(2, 2, "http://h/b.bin", "/d/y");
    now_ += 1s;
    Progress(report, 10, 20);
    now_ += 1s;
    Progress(report, 20, 20);
  }
  const std::string out = Output();
  EXPECT_EQ(out.find('\033'), std::string::npos) << out;
  const std::string first = "[1/2] 0 B  a-long-name.bin";
  const std::string second = "[2/2] 50% 10 B of 20 B, 10 B/s  b.bin";
  const std::string third = "[2/2] 100% 20 B of 20 B, 10 B/s  b.bin";
  EXPECT_EQ(out, "\r" + first + "\r" + std::string(first.size(), ' ') + "\r" +
                     "fetchwell: http://h/a-long-name.bin: HTTP 500\n" + "\r[2/2] 0 B  b.bin" +
                     "\r" + second + "\r" + third + "\r" + std::string(third.size(), ' ') + "\r");
}

// A retry shows on the progress line until the next entry; notes and the
// line about two entries of one name are whole lines with passwords hidden.
TEST_F(RunReportTest, RetriesAndNotes) {
  RunReport report(fds_[1], true, 80, Clock());
  report.EntryStarted(1, 2, "http://u:pw@h/a.csv", "/d/a");
  Output();
  report.EntryRetrying(1, 2, false);
  EXPECT_EQ(Output(), "\r[1/2] retry 1 of 2, 0 B  a.csv\033[K");
  report.EntryRetrying(2, 2, true);
  EXPECT_EQ(Output(), "\r[1/2] retry 2 of 2 (changed on the server: whole), 0 B  a.csv\033[K");
  report.EntryNote("http://u:pw@h/a.csv", "cannot remove /d/a-1.csv: Busy\r");
  report.EntryReplaces("http://h/x/a.csv", "a-1.csv", "http://u:pw@h/a.csv");
  report.RunNote("/home/me/.netrc may be read by other users");
  EXPECT_EQ(Output(),
            "\r\033[Kfetchwell: http://u:***@h/a.csv: cannot remove /d/a-1.csv: Busy\\x0d\n"
            "fetchwell: http://h/x/a.csv: replaces a-1.csv, fetched earlier in this run from "
            "http://u:***@h/a.csv\n"
            "fetchwell: /home/me/.netrc may be read by other users\n");
  report.EntryStarted(2, 2, "http://h/b.csv", "/d/b");
  EXPECT_EQ(Output(), "\r[2/2] 0 B  b.csv\033[K") << "the retry belongs to its entry";
}

// Not on a terminal, a run with failures ends with a line counting them; on a
// terminal every run ends with its closing line instead, after the progress
// line is cleared.
TEST_F(RunReportTest, RunCountedEndsEachRun) {
  RunReport(fds_[1], false, 80, Clock()).RunCounted(2, 5);
  EXPECT_EQ(Output(), "fetchwell: 2 of 5 entries failed\n");
  RunReport report(fds_[1], true, 80, Clock());
  report.EntryStarted(1, 2, "http://h/a", "/d/a");
  now_ += 754s;
  report.EntryFetched("http://h/a", false, 5 << 20);
  Output();
  report.RunCounted(1, 2);
  EXPECT_EQ(
      Output(),
      "\r\033[Kfetchwell: 2 entries: 1 fetched (0 unchanged), 1 failed, 5.0 MiB in 12 min 34 s\n");
  report.RunCounted(0, 0);  // the next run counts anew, its time too
  EXPECT_EQ(Output(), "fetchwell: 0 entries: 0 fetched (0 unchanged), 0 failed, 0 B in 0.0 s\n");
}

TEST_F(RunReportTest, DestructionClearsADrawnLine) {
  {
    RunReport report(fds_[1], true, 80, Clock());
    report.EntryStarted(1, 1, "http://h/a", "/d/a");
    Output();
  }
  EXPECT_EQ(Output(), "\r\033[K");
}

}  // namespace
}  // namespace modMain
