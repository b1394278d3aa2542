#include "fetch/download.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/temp_file.h"
#include "tests/fixtures/loopback_server.h"
#include "tests/fixtures/sanitizers.h"
#include "tests/fixtures/temp_folder.h"

namespace {

using fwtest::LoopbackServer;
using fwtest::TempFolder;
using Names = std::vector<std::string>;

class DownloadTest : public ::testing::Test {
 protected:
  // A fetch of `url` fails with a reason containing `reason`: once into the
  // empty folder, which stays empty, and once over an existing file, which
  // stays byte for byte as it was.
  void ExpectFailure(fw::DownloadSession& session, const std::string& url,
                     const std::string& reason) {
    SCOPED_TRACE(url);
    const std::string path = dir_ / "kept.txt";
    EXPECT_FALSE(session.Fetch(url, path));
    EXPECT_NE(session.LastError().find(reason), std::string::npos) << session.LastError();
    EXPECT_EQ(dir_.Entries(), Names{});

    const std::string old = "yesterday's snapshot\n";
    fwtest::WriteFile(path, old);
    EXPECT_FALSE(session.Fetch(url, path));
    EXPECT_EQ(fw::ReadWholeFile(path), old);
    EXPECT_EQ(dir_.Entries(), Names{"kept.txt"});
    unlink(path.c_str());
  }

  LoopbackServer server_;
  TempFolder dir_;
};

// A fetch replaces a larger file of the same name with exactly the body's bytes.
TEST_F(DownloadTest, FetchesTheExactBytes) {
  fw::DownloadSession session;
  fwtest::WriteFile(dir_ / "out.bin", std::string(300000, 'x'));
  // Sizes around the write buffer's limits, and an empty body.
  for (size_t size : {size_t{0}, size_t{1}, size_t{100000}, size_t{5 * 1024 * 1024 + 7}}) {
    SCOPED_TRACE(size);
    const std::string path = dir_ / "out.bin";
    ASSERT_TRUE(session.Fetch(server_.Url("/bytes/" + std::to_string(size)), path))
        << session.LastError();
    EXPECT_EQ(session.LastError(), "");
    EXPECT_EQ(fw::ReadWholeFile(path), LoopbackServer::Pattern(size));
    EXPECT_EQ(dir_.Entries(), Names{"out.bin"});
  }
}

TEST_F(DownloadTest, FollowsRedirectsUpToTen) {
  fw::DownloadSession session;
  const std::string path = dir_ / "out";
  ASSERT_TRUE(session.Fetch(server_.Url("/redirect/9/bytes/3000"), path)) << session.LastError();
  // Only the final body is kept, none of the redirect pages.
  EXPECT_EQ(fw::ReadWholeFile(path), LoopbackServer::Pattern(3000));
  EXPECT_FALSE(session.Fetch(server_.Url("/redirect/10/bytes/3000"), path));
  EXPECT_EQ(session.LastError(), "too many redirects");
  EXPECT_EQ(fw::ReadWholeFile(path), LoopbackServer::Pattern(3000));
}

TEST_F(DownloadTest, SendsItsUserAgent) {
  fw::DownloadSession session;
  ASSERT_TRUE(session.Fetch(server_.Url("/agent"), dir_ / "agent")) << session.LastError();
  EXPECT_EQ(fw::ReadWholeFile(dir_ / "agent"), "fetchwell/" FETCHWELL_VERSION);
}

// A server's validator holding a lone CR is not taken, and none is sent back:
// it could begin a header of its own.
TEST_F(DownloadTest, NoValidatorWithAControlByteIsTakenOrSent) {
  fw::DownloadSession session;
  ASSERT_TRUE(
      session.Fetch(server_.Url("/validated/10?etag=a%0DInjected:%201&lm=b%0Dc"), dir_ / "a"));
  EXPECT_EQ(session.LastFetch().etag + session.LastFetch().lastModified, "");
  fw::FetchRequest request;
  request.ifNoneMatch = "\"x\"\rInjected: 2";
  request.ifModifiedSince = "y\rInjected: 3";
  ASSERT_TRUE(session.Fetch(server_.Url("/bytes/10"), dir_ / "b", request));
  EXPECT_EQ(server_.Heard().find("\nInjected"), std::string::npos) << server_.Heard();
}

TEST_F(DownloadTest, FetchesFileUrls) {
  TempFolder source;
  const std::string data = LoopbackServer::Pattern(70000);
  fwtest::WriteFile(source / "in.dat", data);
  fw::DownloadSession session;
  ASSERT_TRUE(session.Fetch("file://" + (source / "in.dat"), dir_ / "copy.dat"))
      << session.LastError();
  EXPECT_EQ(fw::ReadWholeFile(dir_ / "copy.dat"), data);
}

TEST_F(DownloadTest, OneSessionKeepsOneConnectionToAHost) {
  fw::DownloadSession session;
  ASSERT_TRUE(session.Fetch(server_.Url("/bytes/10"), dir_ / "a")) << session.LastError();
  ASSERT_TRUE(session.Fetch(server_.Url("/bytes/20000"), dir_ / "b")) << session.LastError();
  ASSERT_TRUE(session.Fetch(server_.Url("/bytes/30"), dir_ / "c")) << session.LastError();
  LoopbackServer::Counts counts = server_.Stats();
  EXPECT_EQ(counts.requests, 3);
  EXPECT_EQ(counts.connections, 1);
}

// Every kind of failed fetch: the reason names it, an existing file of the
// destination's name is untouched, and nothing else is left in the folder. One
// session goes through all of them and must still fetch afterwards.
TEST_F(DownloadTest, FailedFetchesKeepTheFolderAsItWas) {
  LoopbackServer tls(LoopbackServer::Mode::kHttps);
  fwtest::SilentPort silent;
  const std::string silentHost = "127.0.0.1:" + std::to_string(silent.Port());
  const std::string refused = "http://127.0.0.1:" + std::to_string(fwtest::UnusedPort()) + "/x";
  struct Case {
    std::string url;
    std::string reason;  // a part of LastError()
  };
  const std::vector<Case> cases = {
      {server_.Url("/status/404"), "HTTP 404"},
      {server_.Url("/status/500"), "HTTP 500"},
      {refused, "connection refused"},
      {server_.Url("/truncated/100000?sent=40000"), "connection closed after 40000 of 100000"},
      {server_.Url("/stall/5?after=30000"), "no data for 1 s"},
      {server_.Url("/stall/5"), "no data for 1 s"},
      {server_.Url("/redirect/2/stall/5"), "no data for 1 s"},
      {"http://" + silentHost + "/", "no data for 1 s"},
      {"https://" + silentHost + "/", "no connection within 1 s"},
      {server_.Url("/loop"), "too many redirects"},
      {server_.Url("/redirect-to?url=file:///etc/hostname"), "redirect to a protocol"},
      {tls.Url("/bytes/100"), "certificate not trusted"},
      {"file://" + (dir_ / "no-such-file"), "no such file"},
      {"gopher://127.0.0.1/x", "protocol not supported"},
      {"http://127.0.0.1:99999999/", "malformed URL"},
  };
  fw::DownloadLimits limits;
  limits.connectTimeout = 1;
  limits.stallTimeout = 1;
  fw::DownloadSession session(limits);
  const std::string path = dir_ / "kept.txt";
  for (const Case& c : cases) ExpectFailure(session, c.url, c.reason);
  EXPECT_TRUE(session.Fetch(server_.Url("/bytes/5000"), path)) << session.LastError();
  EXPECT_EQ(fw::ReadWholeFile(path), LoopbackServer::Pattern(5000));
}

TEST_F(DownloadTest, UnusableDestinationsFailWithAReason) {
  fw::DownloadSession session;
  EXPECT_FALSE(session.Fetch(server_.Url("/bytes/10"), dir_ / "missing/out"));
  EXPECT_NE(session.LastError().find(dir_ / "missing"), std::string::npos) << session.LastError();
  EXPECT_FALSE(session.Fetch(server_.Url("/bytes/10"), dir_.Path()));
  EXPECT_NE(session.LastError().find("not a file name"), std::string::npos);
  EXPECT_FALSE(session.Fetch(server_.Url("/bytes/10"), ""));
  EXPECT_EQ(dir_.Entries(), Names{});
  EXPECT_EQ(server_.Stats().requests, 0);
}

// An answer other than a whole 2xx one replaces nothing, whatever libcurl
// makes of it: unasked 304 and 206, a 3xx that leads nowhere, a body shorter
// than announced.
TEST_F(DownloadTest, OnlyAWhole2xxAnswerIsASuccess) {
  fw::DownloadSession session;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/not-modified", "HTTP 304"},
      {"/redirect/1/not-modified", "HTTP 304"},
      {"/partial/100", "HTTP 206"},
      {"/no-location", "redirect without a Location"},
      {"/chunked-liar/100?sent=40", "body of 40 bytes, 100 announced"},
  };
  for (const auto& [route, reason] : cases) ExpectFailure(session, server_.Url(route), reason);
  ASSERT_TRUE(session.Fetch(server_.Url("/status/204"), dir_ / "empty")) << session.LastError();
  EXPECT_EQ(fw::ReadWholeFile(dir_ / "empty"), "");
}

// Servers that do not speak HTTP properly are named for what they sent.
TEST_F(DownloadTest, MalformedAnswersAreNamed) {
  fw::DownloadSession session;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/hugeheader/110000", "header too long from the server"},
      {"/garbage-status", "not an HTTP answer (malformed status line)"},
      {"/bad-status", "not an HTTP answer (malformed status line)"},
      {"/redirect-to?url=http://127.0.0.1:99999999/", "redirect to a malformed URL"},
  };
  for (const auto& [route, reason] : cases) ExpectFailure(session, server_.Url(route), reason);
  // A long header under libcurl's limit is fine.
  ASSERT_TRUE(session.Fetch(server_.Url("/hugeheader/90000"), dir_ / "ok")) << session.LastError();
  EXPECT_EQ(fw::ReadWholeFile(dir_ / "ok"), "ok");
}

// Only a regular file read whole is fetched; anything else is refused without
// being opened, so that nothing can block or read for ever.
TEST_F(DownloadTest, LocalSourcesMustBeRegularFilesReadWhole) {
  TempFolder source;
  ASSERT_EQ(mkfifo((source / "a fifo").c_str(), 0600), 0);
  // Should the FIFO be opened after all, a writer lets the open return.
  std::atomic<bool> done = false;
  std::thread unblock([&done, fifo = source / "a fifo"] {
    while (!done) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) close(fd);
    }
  });
  int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sockPath = source / "sock";
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sockPath.c_str());
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(mkdir((source / "folder").c_str(), 0700), 0);

  std::vector<std::pair<std::string, std::string>> cases = {
      {"file://" + (source / "folder"), "not a regular file: a folder"},
      {"file://" + (source / "a%20fifo"), "not a regular file: a FIFO"},
      {"file:///dev/null", "not a regular file: a character device"},
      {"file://" + sockPath, "not a regular file: a socket"},
      {"file://" + (source / "missing"), "no such file"},
      {"file://" + (source / "folder/missing"), "no such file"},
  };
  // A kernel file announces a page and gives a few bytes: a short read.
  if (fw::IsRegularFile("/sys/devices/system/cpu/online")) {
    cases.push_back(
        {"file:///sys/devices/system/cpu/online", "the file changed while it was read"});
  }
  fw::DownloadSession session;
  const auto start = std::chrono::steady_clock::now();
  for (const auto& [url, reason] : cases) ExpectFailure(session, url, reason);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
  done = true;
  unblock.join();
  close(sock);

  // A link to a regular file, and a name that needs decoding, are fetched.
  const std::string data = LoopbackServer::Pattern(3000);
  fwtest::WriteFile(source / "in put", data);
  ASSERT_EQ(symlink((source / "in put").c_str(), (source / "link").c_str()), 0);
  for (const std::string name : {"in%20put", "link"}) {
    ASSERT_TRUE(session.Fetch("file://" + (source / name), dir_ / "copy")) << session.LastError();
    EXPECT_EQ(fw::ReadWholeFile(dir_ / "copy"), data);
  }
}

// The stall limit is the time without a byte, not an average speed: a server
// that sends a byte (or a header line) now and then within the limit is
// waited for; one that goes silent fails as soon as the limit has passed.
TEST_F(DownloadTest, StallMeansNoByteForTheStallTimeout) {
  fw::DownloadLimits limits;
  limits.stallTimeout = 2;
  fw::DownloadSession session(limits);
  ASSERT_TRUE(session.Fetch(server_.Url("/drip/3?every=1.5"), dir_ / "drip"))
      << session.LastError();
  EXPECT_EQ(fw::ReadWholeFile(dir_ / "drip"), LoopbackServer::Pattern(3));
  ASSERT_TRUE(session.Fetch(server_.Url("/drip-headers/2?every=1.5"), dir_ / "headers"))
      << session.LastError();

  for (const std::string route : {"/drip/2?every=8", "/stall/8"}) {
    SCOPED_TRACE(route);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(session.Fetch(server_.Url(route), dir_ / "silent"));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(session.LastError(), "no data for 2 s");
    EXPECT_GE(took, std::chrono::milliseconds(1900));
    EXPECT_LT(took, std::chrono::milliseconds(6000));  // well before the next byte at 8 s
  }
  EXPECT_EQ(dir_.Entries(), (Names{"drip", "headers"}));
}

// Limits far beyond any real wait are taken as the longest one, not overflowed.
TEST_F(DownloadTest, HugeLimitsStillFetch) {
  fw::DownloadSession session(fw::DownloadLimits{9300000000, 9300000000});
  ASSERT_TRUE(session.Fetch(server_.Url("/bytes/70000"), dir_ / "out")) << session.LastError();
  EXPECT_EQ(fw::ReadWholeFile(dir_ / "out"), LoopbackServer::Pattern(70000));
}

// No reason shows the password of a URL's user information, nor that of a
// redirect's target, whether the URL could be parsed or not.
TEST_F(DownloadTest, NoPasswordInAnyReason) {
  const std::string refused = "127.0.0.1:" + std::to_string(fwtest::UnusedPort());
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"http://joe:Pw-s3cret@" + refused + "/x", "connection refused"},
      {"http://joe:Pw-s3cret@127.0.0.1:99999999/", "malformed URL"},
      {"http://joe:Pw-s3cret@[::1/", "malformed URL"},
      {"http://joe:Pw/s3cret@" + refused + "/x", "malformed URL"},
      {"http://joe:Pw#s3cret@" + refused + "/x", "malformed URL"},
      {"http://joe:Pw%2Ds3cret@" + refused + "/x", "connection refused"},
      {"http://joe:Pw-s3cret@127.0.0.1:" + std::to_string(server_.Port()) + "/status/404",
       "HTTP 404"},
      {server_.Url("/redirect-to?url=http://joe:Pw-s3cret@" + refused + "/"), "connection refused"},
      {server_.Url("/redirect-to?url=http://joe:Pw-s3cret@127.0.0.1:99999999/"),
       "redirect to a malformed URL"},
      // An HTTP server says nothing to an FTP client.
      {"ftp://joe:Pw-s3cret@127.0.0.1:" + std::to_string(server_.Port()) + "/x", ""},
  };
  fw::DownloadSession session(fw::DownloadLimits{1, 1});
  for (const auto& [url, reason] : cases) {
    SCOPED_TRACE(url);
    EXPECT_FALSE(session.Fetch(url, dir_ / "out"));
    EXPECT_NE(session.LastError(), "");
    EXPECT_NE(session.LastError().find(reason), std::string::npos) << session.LastError();
    EXPECT_EQ(session.LastError().find("s3cret"), std::string::npos) << session.LastError();
  }
}

TEST_F(DownloadTest, ReportsProgress) {
  fw::DownloadSession session;
  std::vector<fw::DownloadProgress> seen;
  session.OnProgress([&seen](uint64_t, const fw::DownloadProgress& p) { seen.push_back(p); });

  ASSERT_TRUE(session.Fetch(server_.Url("/bytes/300000"), dir_ / "known"));
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().bytes, 300000);
  EXPECT_EQ(seen.back().total, 300000);
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_GE(seen[i].bytes, seen[i - 1].bytes);

  seen.clear();
  ASSERT_TRUE(session.Fetch(server_.Url("/nolength/5000"), dir_ / "unknown"));
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().bytes, 5000);
  EXPECT_EQ(seen.back().total, -1);

  // A callback that raises ends the fetch as a failure, keeping nothing.
  session.OnProgress(
      [](uint64_t, const fw::DownloadProgress&) { throw std::runtime_error("tty gone"); });
  EXPECT_FALSE(session.Fetch(server_.Url("/bytes/300000"), dir_ / "broken"));
  EXPECT_NE(session.LastError().find("tty gone"), std::string::npos);
  EXPECT_EQ(dir_.Entries(), (Names{"known", "unknown"}));
}

// The run's deadline stops a fetch in any phase: one that receives a byte a
// second (never a stall), and one whose TLS handshake is never answered (still
// connecting). Nothing is kept, an earlier file stays, nothing is retried.
TEST_F(DownloadTest, TheDeadlineStopsAFetchUnderWay) {
  fwtest::SilentPort silent;
  const std::vector<std::string> urls = {
      server_.Url("/drip/100?every=1"),
      "https://127.0.0.1:" + std::to_string(silent.Port()) + "/",
  };
  for (const std::string& url : urls) {
    SCOPED_TRACE(url);
    fw::DownloadLimits limits;
    limits.connectTimeout = 300;
    limits.stallTimeout = 300;
    limits.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    fw::DownloadSession session(limits);
    const std::string path = dir_ / "kept.txt";
    fwtest::WriteFile(path, "yesterday's snapshot\n");
    EXPECT_FALSE(session.Fetch(url, path));
    EXPECT_EQ(session.LastError(), "the run's time limit was reached");
    EXPECT_TRUE(session.LastFetch().outOfTime);
    EXPECT_FALSE(session.LastFetch().transient);
    EXPECT_EQ(fw::ReadWholeFile(path), "yesterday's snapshot\n");
    EXPECT_EQ(dir_.Entries(), Names{"kept.txt"});
    unlink(path.c_str());
  }
}

// Once the deadline has passed, a fetch fails at once and asks nothing.
TEST_F(DownloadTest, AfterTheDeadlineNothingIsAsked) {
  fw::DownloadLimits limits;
  limits.deadline = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  fw::DownloadSession session(limits);
  EXPECT_FALSE(session.Fetch(server_.Url("/bytes/10"), dir_ / "a"));
  EXPECT_EQ(session.LastError(), "the run's time limit was reached");
  EXPECT_TRUE(session.LastFetch().outOfTime);
  EXPECT_FALSE(session.LastFetch().transient);
  EXPECT_EQ(session.Transfer(server_.Url("/bytes/10"), dir_ / "b").ticket, 0u);
  EXPECT_EQ(session.LastError(), "the run's time limit was reached");
  EXPECT_EQ(server_.Stats().connections, 0);
  EXPECT_EQ(server_.Stats().requests, 0);
  EXPECT_EQ(dir_.Entries(), Names{});
  // A deadline ahead changes nothing for a fetch that ends before it.
  limits.deadline = std::chrono::steady_clock::now() + std::chrono::hours(1);
  fw::DownloadSession ahead(limits);
  ASSERT_TRUE(ahead.Fetch(server_.Url("/bytes/10"), dir_ / "a")) << ahead.LastError();
  EXPECT_FALSE(ahead.LastFetch().outOfTime);
}

// The test's process allowed `soft` descriptors, and those it has left taken
// on demand; all given back on destruction.
class DescriptorShortage {
 public:
  explicit DescriptorShortage(rlim_t soft) {
    getrlimit(RLIMIT_NOFILE, &before_);
    rlimit few = before_;
    few.rlim_cur = soft;
    limited_ = setrlimit(RLIMIT_NOFILE, &few) == 0;
  }
  ~DescriptorShortage() {
    Release();
    setrlimit(RLIMIT_NOFILE, &before_);
  }
  bool Limited() const { return limited_; }
  // Takes every descriptor left; how many that was.
  size_t TakeAll() {
    for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken_.push_back(fd);
    return taken_.size();
  }
  void Release() {
    for (int fd : taken_) close(fd);
    taken_.clear();
  }

 private:
  rlimit before_{};
  bool limited_ = false;
  std::vector<int> taken_;
};

// A process that has no descriptor left says so, whether a socket, a local
// source or the temporary file could not be opened; such a failure is not
// tried again. Once descriptors are free again, fetches work.
TEST_F(DownloadTest, ADescriptorShortageIsNamed) {
  ASSERT_LT(fwtest::OpenDescriptors(), 12);
  const std::string refused = "http://127.0.0.1:" + std::to_string(fwtest::UnusedPort()) + "/x";
  TempFolder source;
  fwtest::WriteFile(source / "in", "local");
  // Few enough that no file is made ahead.
  DescriptorShortage shortage(15);
  ASSERT_TRUE(shortage.Limited());
  fw::DownloadSession session;
  // A connection to the server, kept alive for the last fetch below.
  ASSERT_TRUE(session.Fetch(server_.Url("/bytes/10"), dir_ / "a")) << session.LastError();
  if (fwtest::kUnderSanitizers) GTEST_SKIP() << "the sanitizers need descriptors of their own";
  ASSERT_GT(shortage.TakeAll(), 0u);
  for (const std::string& url : {refused, "file://" + (source / "in"), server_.Url("/bytes/20")}) {
    SCOPED_TRACE(url);
    EXPECT_FALSE(session.Fetch(url, dir_ / "b"));
    EXPECT_EQ(session.LastError(), "too many open files");
    EXPECT_FALSE(session.LastFetch().transient);
  }
  shortage.Release();
  EXPECT_TRUE(session.Fetch(server_.Url("/bytes/30"), dir_ / "b")) << session.LastError();
  EXPECT_EQ(fw::ReadWholeFile(dir_ / "b"), LoopbackServer::Pattern(30));
  EXPECT_EQ(dir_.Entries(), (Names{"a", "b"}));
}

// SIGINT in the middle of a fetch: the process ends and the temporary file goes
// with it; an existing file of the destination's name is kept as it was.
TEST_F(DownloadTest, InterruptLeavesNoTemporaryFile) {
  const std::string path = dir_ / "snapshot";
  fwtest::WriteFile(path, "old");
  // More than the write buffer arrives first, so part of the body is on disk.
  const std::string url = server_.Url("/stall/20?after=3000000");
  // The child tells through a pipe when part of the body has arrived.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    fw::InstallInterruptCleanup();
    fw::DownloadSession session;
    bool told = false;
    session.OnProgress([&](uint64_t, const fw::DownloadProgress& p) {
      if (!told && p.bytes >= 2000000) told = write(ready[1], "x", 1) == 1;
    });
    session.Fetch(url, path);
    _exit(0);
  }
  close(ready[1]);
  pollfd wait{ready[0], POLLIN, 0};
  EXPECT_EQ(poll(&wait, 1, 10000), 1);
  close(ready[0]);
  kill(child, SIGINT);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGINT);
  EXPECT_EQ(dir_.Entries(), Names{"snapshot"});
  EXPECT_EQ(fw::ReadWholeFile(path), "old");
}

}  // namespace
