#include "run/names.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>

namespace {

using namespace modMain;

struct Example {
  std::string in, out;
};

TEST(NamesTest, HelpersCutWhereTheyPromise) {
  for (const Example& e :
       {Example{"/data", "/data/"}, {"/data/", "/data/"}, {"", "/"}, {"/", "/"}}) {
    EXPECT_EQ(FixPath(e.in), e.out) << e.in;
  }
  for (const Example& e : {Example{"http://host/a/b/report.pdf", "report.pdf"},
                           {"http://host/dir/", ""},
                           {"plainname", "plainname"},
                           {"", ""}}) {
    EXPECT_EQ(GetFileFromURL(e.in), e.out) << e.in;
  }
  // The stem ends at the first dot, the extension begins after the last; a name
  // without a dot is all extension. UTF-8 bytes are kept as they are.
  for (const auto& [name, stem, extension] :
       {std::tuple<std::string, std::string, std::string>{"report.pdf", "report", "pdf"},
        {"a.b.c", "a", "c"},
        {"README", "", "README"},
        {".profile", "", "profile"},
        {"name.", "name", ""},
        {"", "", ""},
        {"\xC3\xA9t\xC3\xA9.\xE6\x97\xA5", "\xC3\xA9t\xC3\xA9", "\xE6\x97\xA5"}}) {
    EXPECT_EQ(StripExtension(name), stem) << name;
    EXPECT_EQ(GetExtension(name), extension) << name;
  }
}

TEST(NamesTest, DestinationNamesOfADownloadRun) {
  const auto destination = [](const std::string& url) {
    const std::string name = GetFileFromURL(url);
    return FixPath("/reports") + StripExtension(name) + "-" + "06-12-2026" + "." +
           GetExtension(name);
  };
  for (const Example& e : {Example{"http://host/dir/report.pdf", "/reports/report-06-12-2026.pdf"},
                           {"http://host/a/data.tar.gz", "/reports/data-06-12-2026.gz"},
                           {"http://host/README", "/reports/-06-12-2026.README"},
                           {"http://host/dir/", "/reports/-06-12-2026."}}) {
    EXPECT_EQ(destination(e.in), e.out) << e.in;
  }
}

// The user information goes, and with it any password; nothing else changes.
TEST(NamesTest, UserInformationIsCutFromURLs) {
  for (const Example& e : {Example{"http://user:secret@host:8080", "http://host:8080"},
                           {"http://user:secret@host/dir/a@b.pdf", "http://host/dir/a@b.pdf"},
                           {"ftp://us:p@ss@host/x", "ftp://host/x"},
                           {"user:secret@host/x", "host/x"},
                           {"http://host/a@b", "http://host/a@b"},
                           {"http://host?to=a@b", "http://host?to=a@b"},
                           {"http://@host/x", "http://host/x"},
                           {"", ""}}) {
    EXPECT_EQ(WithoutUserInfo(e.in), e.out) << e.in;
  }
}

// A password holding an unencoded "/", "?" or "#" is no part of the name:
// the file is named after what follows the login.
TEST(NamesTest, APasswordCutShortIsNoPartOfTheName) {
  for (const Example& e : {Example{"http://user:pa/ss@host/x", "x"},
                           {"http://user:pa?ss@host/dir/y.bin", "y.bin"},
                           {"http://user:pa#ss@host/z", "z"},
                           {"http://user:pa/ss@host", "host"},
                           {"https://host:8443/api?mail=a@b.com", "api?mail=a@b.com"}}) {
    EXPECT_EQ(GetFileFromURL(WithoutUserInfo(e.in)), e.out) << e.in;
  }
}

}  // namespace

// A dated name is cut to the folder's limit: the stem first, then the
// extension, never inside a UTF-8 character ("é" is two bytes).
TEST(NamesTest, DatedNamesAreCutToTheLimitAtCharacterBoundaries) {
  const std::string e = "\xC3\xA9";
  for (const auto& [stem, extension, limit, fitStem, fitExtension] :
       {std::tuple<std::string, std::string, size_t, std::string, std::string>{
            "report", "pdf", 20, "report", "pdf"},  // 6 + 8 + 3 = 17: fits
        {"report", "pdf", 15, "repo", "pdf"},       // 4 + 8 + 3 = 15
        {"a" + e + e, "pdf", 15, "a" + e, "pdf"},   // the second é would cross 15
        {"a" + e + e, "pdf", 13, "a", "pdf"},       // never half of one
        {"stem", "x" + e + "yz", 10, "", "x"},      // the stem gone, then the extension
        {"stem", "pdf", 7, "", ""}}) {              // not even "-date." fits
    std::string s = stem, x = extension;
    FitDatedName(s, x, 6, limit);  // a date of 6 bytes, "-" and "."
    EXPECT_EQ(s, fitStem) << stem << " " << limit;
    EXPECT_EQ(x, fitExtension) << extension << " " << limit;
    if (!s.empty() || !x.empty()) {
      EXPECT_LE(s.size() + x.size() + 8, limit);
    }
  }
}

// Under the path rule, inputs that try to leave the folder, hide the file,
// pass for an option or put control bytes in a name (the URLs the url rule
// garbles are run end to end).
TEST(NamesTest, PathNamesStayPlainNamesInTheFolder) {
  for (const Example& e :
       {Example{"http://h/x/%2e%2e", "index-D"},
        {"http://h/..%2F..%2Fetc%2fpasswd", "%2F-D..%2Fetc%2fpasswd"},
        {"http://h/%C0%AF%C0%AE%2E.x", "%C0%AF%C0%AE-D..x"},
        {"http://h/a%00b%0a%7F%C2%85%ED%A0%80\x01", "a%00b%0a%7F%C2%85%ED%A0%80%01-D"},
        {"http://h/-rf.%F0%9F%98%80", "rf-D.\xF0\x9F\x98\x80"},
        {"http://h/.profile", "profile-D"},
        {"http://h/%zz%4%", "%zz%4%-D"},
        {"file:///home/me/name.", "name-D"},
        {"host/a?u=http://x/y.pdf", "a-D"}}) {
    EXPECT_EQ(DatedName(NameShapeOf(e.in, NameRule::kPath), "D"), e.out) << e.in;
  }
}

// Cut to the limit, a path name keeps its stem's first character (never a
// leading "-") and drops a dot left with nothing after it.
TEST(NamesTest, PathNamesAreCutKeepingTheirFirstCharacter) {
  const std::string e = "\xC3\xA9";
  for (const auto& [name, limit, fitted] :
       {std::tuple<std::string, size_t, std::string>{e + "t" + e + ".pdf", 13, e + "t-DATE.pdf"},
        {e + "t.tar.gz", 11, e + "-DATE.tar"},
        {e + "t.x", 7, e + "-DATE"},
        {"README.md", 5, "R-DATE"}}) {  // nothing fits: too long, yet no leading "-"
    fw::NameShape shape = NameShapeOf("http://h/" + name, NameRule::kPath);
    FitNameShape(shape, NameRule::kPath, 4, limit);
    EXPECT_EQ(DatedName(shape, "DATE"), fitted) << name << " " << limit;
  }
}
