// Name helpers that cut and join the texts of a download's destination path.
//
// Texts are byte strings; every comparison is byte-exact. None of them raises.
// A destination is FixPath(folder) + StripExtension(name) + "-" + date + "." +
// GetExtension(name), where name = GetFileFromURL(url).
#pragma once

#include <string>

#include "fetch/url_userinfo.h"

namespace modMain {

// `p` with "/" appended, unless it already ends in "/". "" gives "/".
std::string FixPath(const std::string& p);

// The part of `u` after its last "/": `u` whole when it has none, "" when it
// ends in "/".
std::string GetFileFromURL(const std::string& u);

// Where the user information of URL `u` lies (see fw::FindUserInfo): from the
// start of the authority (after "://", or the start when there is none) up to
// the "@" at `at`; `at` is npos when `u` has none. The same rule serves names,
// records and printed lines, so none of them ever carries a password.
using UserInfo = fw::UserInfo;
UserInfo FindUserInfo(const std::string& u);

// `u` without its user information: "http://user:pass@host:8080/x" gives
// "http://host:8080/x", "http://user:pa/ss@host/x" gives "http://host/x".
// Other URLs come back unchanged.
std::string WithoutUserInfo(const std::string& u);

// The part of `n` before its first ".": "" when `n` has no "." or begins with
// one ("README" and ".profile" both give "").
std::string StripExtension(const std::string& n);

// The part of `n` after its last ".": `n` whole when it has none, "" when it
// ends in ".".
std::string GetExtension(const std::string& n);

}  // namespace modMain
