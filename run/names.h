// Name helpers that cut and join the texts of a download's destination path.
//
// Texts are byte strings; every comparison is byte-exact. None of them raises.
// A destination is FixPath(folder) + StripExtension(name) + "-" + date + "." +
// GetExtension(name), where name = GetFileFromURL(url).
#pragma once

#include <cstddef>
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

// `url` with the password of its user information replaced by "***":
// "http://user:pass@host/x" gives "http://user:***@host/x". Other URLs come
// back unchanged.
std::string HidePassword(const std::string& url);

// The part of `n` before its first ".": "" when `n` has no "." or begins with
// one ("README" and ".profile" both give "").
std::string StripExtension(const std::string& n);

// The part of `n` after its last ".": `n` whole when it has none, "" when it
// ends in ".".
std::string GetExtension(const std::string& n);

// The longest start of `s` of at most `most` bytes that does not end inside
// a UTF-8 character (it never ends before a continuation byte).
std::string CutAtCharacter(const std::string& s, size_t most);

// Shortens `stem`, then if need be `extension`, each from its end at a UTF-8
// character boundary, so that stem + "-" + date + "." + extension, with a date
// of `dateBytes` bytes, is at most `limit` bytes. Both are left as they are
// when the name fits, and both end empty when no name of that date fits.
void FitDatedName(std::string& stem, std::string& extension, size_t dateBytes, size_t limit);

// The longest URL a line shows whole.
constexpr size_t kMostShownUrl = 512;

// `url` as a line shows it: whole up to kMostShownUrl bytes; a longer one as
// its start, "…" and its end, kMostShownUrl bytes in all, cut at UTF-8
// character boundaries.
std::string ShownUrl(const std::string& url);

// `text` with every word (a run of bytes without a space) that holds "://"
// and is longer than kMostShownUrl shown as ShownUrl does.
std::string ShownUrlsIn(const std::string& text);

}  // namespace modMain
