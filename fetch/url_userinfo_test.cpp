#include "fetch/url_userinfo.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// The user information FindUserInfo finds in `url`, nullopt for none.
std::optional<std::string> UserInfoOf(const std::string& url) {
  const fw::UserInfo info = fw::FindUserInfo(url);
  if (info.at == std::string::npos) return std::nullopt;
  EXPECT_EQ(url[info.at], '@') << url;
  EXPECT_LE(info.start, info.at) << url;
  return url.substr(info.start, info.at - info.start);
}

struct Case {
  std::string url;
  std::optional<std::string> userinfo;
};

// Where the authority itself holds the "@", it ends there, whatever "@"s the
// path or query hold.
TEST(FindUserInfoTest, AnAtInTheAuthorityEndsIt) {
  const std::vector<Case> cases = {
      {"http://user:secret@host/a.pdf", "user:secret"},
      {"http://user:secret@host:8080/dir/a@b.pdf", "user:secret"},
      {"ftp://us:p@ss@host/x", "us:p@ss"},
      {"http://user@host/x", "user"},
      {"http://@host/x", ""},
      {"user:secret@host/x", "user:secret"},
      {"http://user:@host/", "user:"},
      {"@", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(UserInfoOf(c.url), c.userinfo) << c.url;
}

// A password holding an unencoded "/", "?" or "#" ends the authority early;
// the user information then runs to the URL's last "@".
TEST(FindUserInfoTest, APasswordCutShortRunsToTheLastAt) {
  const std::vector<Case> cases = {
      {"http://user:pa/ss@host/x", "user:pa/ss"},
      {"http://user:pa/ss@host", "user:pa/ss"},
      {"http://user:pa?ss@host/x", "user:pa?ss"},
      {"http://user:pa#ss@host/x", "user:pa#ss"},
      {"http://user:a/b?c#d@host:81/x", "user:a/b?c#d"},
      {"http://user:/secret@host/x", "user:/secret"},
      {"user:pa/ss@host/x", "user:pa/ss"},
      // A login that is a mail address, its "@" unencoded too.
      {"http://me@example.com:pa/ss@host/x", "me@example.com:pa/ss"},
      {"http://user:pa/ss@[::1]:8080/x", "user:pa/ss"},
  };
  for (const Case& c : cases) EXPECT_EQ(UserInfoOf(c.url), c.userinfo) << c.url;
}

// An "@" past the authority of a URL whose authority is whole belongs to the
// path, query or fragment.
TEST(FindUserInfoTest, AnAtAfterAWholeAuthorityIsNone) {
  const std::vector<Case> cases = {
      {"https://host:8443/api?mail=a@b.com", std::nullopt},
      {"https://host:8443?mail=a@b.com", std::nullopt},
      {"https://host:8443#a@b", std::nullopt},
      {"http://host/a@b", std::nullopt},
      {"http://host/a:b@c", std::nullopt},
      {"http://host?x=a:b@c", std::nullopt},
      {"http://[::1]/a@b", std::nullopt},
      {"http://[::1]:8080/a:b@c", std::nullopt},
      {"http://host:8080/a", std::nullopt},
      {"plainname", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(UserInfoOf(c.url), c.userinfo) << c.url;
  // With the login in the authority, the query's "@" stays where it is.
  EXPECT_EQ(UserInfoOf("https://u:p@host:8443/api?mail=a@b.com"), "u:p");
}

}  // namespace
