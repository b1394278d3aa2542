// End-to-end: whom the built fetchwell trusts and with what it logs in, from
// Settings.inf's [Download] CAFile and the user's ~/.netrc.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/fixtures/loopback_server.h"
#include "tests/fixtures/program_copy.h"

namespace fwtest {
namespace {

using Words = std::vector<std::string>;

class E2eTrustTest : public ::testing::Test {
 protected:
  // Writes the list, and "Settings.inf" with the program's folder as
  // FolderPath followed by `settings`.
  void Prepare(const Words& entries, const std::string& settings = "") {
    WriteFile(program_ / "Files.dat", ListFileBytes(entries));
    WriteFile(program_ / "Settings.inf",
              "[General]\nFolderPath=" + program_.Folder().Path() + "\n" + settings);
  }
  std::string Dated(const std::string& stem, const std::string& extension) const {
    return program_ / (stem + "-" + today_ + "." + extension);
  }
  // A run with the home folder as HOME.
  RunResult RunWithHome() const { return program_.Run({"-e"}, {{"HOME", home_.Path()}}); }

  ProgramCopy program_;
  TempFolder home_;
  const std::string today_ = TodayInTheCLocale();
};

TEST_F(E2eTrustTest, CaFileSettingAddsTrustedCertificates) {
  LoopbackServer https(LoopbackServer::Mode::kHttpsWithAuthority);
  const std::string url = https.Url("/bytes/1000/page.bin");
  {
    SCOPED_TRACE("without CAFile");
    Prepare({url});
    const RunResult run = RunWithHome();
    EXPECT_EQ(run.status, 1) << run.errors;
    EXPECT_NE(run.errors.find(url + ": certificate not trusted"), std::string::npos) << run.errors;
  }
  {
    SCOPED_TRACE("with the authority as CAFile");
    Prepare({url}, "[Download]\nCAFile=" + https.AuthorityFile() + "\n");
    const RunResult run = RunWithHome();
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(ReadFile(Dated("page", "bin")), LoopbackServer::Pattern(1000));
  }
  {
    SCOPED_TRACE("with a CAFile that does not exist");
    const std::string old = "the copy fetched before\n";
    WriteFile(Dated("page", "bin"), old);
    Prepare({url}, "[Download]\nCAFile=/nonexistent\n");
    const RunResult run = RunWithHome();
    EXPECT_EQ(run.status, 1) << run.errors;
    const auto lines = LinesOf(run.errors);
    ASSERT_EQ(lines.size(), 2u) << run.errors;
    EXPECT_EQ(lines[0].rfind("fetchwell: " + url + ": ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("/nonexistent"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1], "fetchwell: 1 of 1 entries failed");
    EXPECT_EQ(ReadFile(Dated("page", "bin")), old);
  }
}

TEST_F(E2eTrustTest, NetrcInTheHomeFolder) {
  LoopbackServer server;
  const std::string password = "Zq9-netrc-secret";
  const std::string netrc = home_ / ".netrc";
  WriteFile(netrc, "machine 127.0.0.1 login u password " + password + "\n");
  {
    SCOPED_TRACE("private");
    ASSERT_EQ(chmod(netrc.c_str(), 0600), 0);
    Prepare({server.Url("/auth/u/" + password + "/10/a.bin")});
    const RunResult run = RunWithHome();
    EXPECT_EQ(run.status, 0) << run.errors;
    // A Basic login over plain http is said, once.
    EXPECT_EQ(run.errors, "fetchwell: a password was sent unencrypted, to " + server.Url("") +
                              "; https or ftps would keep it secret\n");
    EXPECT_EQ(ReadFile(Dated("a", "bin")), LoopbackServer::Pattern(10));
  }
  {
    SCOPED_TRACE("readable by others");
    ASSERT_EQ(chmod(netrc.c_str(), 0644), 0);
    Prepare({server.Url("/bytes/20/b.bin"), server.Url("/bytes/30/c.bin")});
    const RunResult run = RunWithHome();
    EXPECT_EQ(run.status, 0) << run.errors;
    // One line for the run, however many entries it has.
    const auto lines = LinesOf(run.errors);
    ASSERT_EQ(lines.size(), 1u) << run.errors;
    EXPECT_EQ(lines[0].rfind("fetchwell: ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(netrc), std::string::npos) << lines[0];
    EXPECT_EQ(run.errors.find(password), std::string::npos) << run.errors;
    EXPECT_EQ(ReadFile(Dated("b", "bin")), LoopbackServer::Pattern(20));
    EXPECT_EQ(ReadFile(Dated("c", "bin")), LoopbackServer::Pattern(30));
  }
  {
    SCOPED_TRACE("readable by others, and needed");
    Prepare({server.Url("/auth/u/" + password + "/40/d.bin")});
    const RunResult run = RunWithHome();
    EXPECT_EQ(run.status, 1) << run.errors;
    const auto lines = LinesOf(run.errors);
    ASSERT_EQ(lines.size(), 3u) << run.errors;
    EXPECT_NE(lines[0].find(netrc), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1].substr(lines[1].size() - 10), ": HTTP 401") << lines[1];
    EXPECT_EQ(lines[2], "fetchwell: 1 of 1 entries failed");
    EXPECT_EQ(ReadFile(Dated("d", "bin")), "<missing>");
  }
}

// Once a fetch has gone over https, nothing is sent over plain http: neither
// the URL's login nor the netrc's can travel in clear. Not tried again.
TEST_F(E2eTrustTest, NoRequestOverPlainHttpAfterAnHttpsHop) {
  LoopbackServer https(LoopbackServer::Mode::kHttpsWithAuthority);
  LoopbackServer clear;  // where the redirects lead: it must hear nothing
  LoopbackServer start;  // the plain http start of a chain http -> https -> http
  const std::string password = "Zq9-downgrade-secret";
  const std::string netrc = home_ / ".netrc";
  WriteFile(netrc, "machine 127.0.0.1 login u password " + password + "\n");
  ASSERT_EQ(chmod(netrc.c_str(), 0600), 0);
  const std::string target = clear.Url("/bytes/10/t.bin");
  const std::string host = "127.0.0.1:" + std::to_string(https.Port());
  const std::string withLogin = "https://u:" + password + "@" + host + "/redirect-to?url=" + target;
  const std::string withNetrc = https.Url("/redirect-to?url=" + target);
  const std::string chain =
      start.Url("/redirect-to?url=" + https.Url("/redirect-to?url=" + target));
  Prepare({withLogin, withNetrc, chain},
          "[Download]\nCAFile=" + https.AuthorityFile() + "\nRetries=2\n");
  const RunResult run = RunWithHome();
  EXPECT_EQ(run.status, 1) << run.errors;
  const std::string refused = ": redirect from https to http refused";
  EXPECT_EQ(LinesOf(run.errors),
            (std::vector<std::string>{
                "fetchwell: https://u:***@" + host + "/redirect-to?url=" + target + refused,
                "fetchwell: " + withNetrc + refused, "fetchwell: " + chain + refused,
                "fetchwell: 3 of 3 entries failed"}));
  EXPECT_EQ(run.errors.find(password), std::string::npos) << run.errors;
  EXPECT_EQ(clear.Stats().requests, 0);
  EXPECT_EQ(clear.Stats().connections, 0);
  // Each asked once: a refused downgrade is not tried again.
  EXPECT_EQ(https.Stats().requests, 3);
  EXPECT_EQ(start.Stats().requests, 1);
  EXPECT_EQ(ReadFile(Dated("t", "bin")), "<missing>");
}

// A password goes only where its server asks for it: a Basic login an https
// server asked for does not make the next transfer on that handle send the
// next URL's password unasked, in clear, to a plain http server.
TEST_F(E2eTrustTest, ALoginAskedForOnceIsNotSentUnaskedByTheNextTransfer) {
  LoopbackServer https(LoopbackServer::Mode::kHttpsWithAuthority);
  LoopbackServer clear;
  const std::string host = "127.0.0.1:" + std::to_string(https.Port());
  Prepare({"https://a:b@" + host + "/auth/a/b/5/a.bin",
           "http://u:Zq9-unasked@127.0.0.1:" + std::to_string(clear.Port()) + "/bytes/6/b.bin"},
          "[Download]\nCAFile=" + https.AuthorityFile() + "\nParallel=1\n");
  const RunResult run = RunWithHome();
  EXPECT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(run.errors, "");
  EXPECT_EQ(ReadFile(Dated("b", "bin")), LoopbackServer::Pattern(6));
}

// A ~/.netrc that is no regular file is said once and not used; the run goes
// on and ends (reading a FIFO would block it for ever, a device feed it).
TEST_F(E2eTrustTest, ANetrcThatIsNoRegularFileIsNotUsed) {
  LoopbackServer server;
  const std::string netrc = home_ / ".netrc";
  ASSERT_EQ(mkfifo((home_ / "fifo").c_str(), 0600), 0);
  // What ~/.netrc links to ("" for a FIFO of its own), and what that is.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "a FIFO"}, {"fifo", "a FIFO"}, {"/dev/zero", "a character device"}};
  for (const auto& [link, kind] : cases) {
    SCOPED_TRACE(link);
    unlink(netrc.c_str());
    if (link.empty()) {
      ASSERT_EQ(mkfifo(netrc.c_str(), 0600), 0);
    } else {
      ASSERT_EQ(symlink(link.c_str(), netrc.c_str()), 0);
    }
    Prepare({server.Url("/bytes/10/a.bin")});
    // Run() kills a program that has not ended within its time, and raises.
    const RunResult run = RunWithHome();
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(LinesOf(run.errors),
              std::vector<std::string>{"fetchwell: " + netrc + " is not a regular file (" + kind +
                                       "), so it is not used"});
    EXPECT_EQ(ReadFile(Dated("a", "bin")), LoopbackServer::Pattern(10));
  }
}

}  // namespace
}  // namespace fwtest
