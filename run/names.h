// Name helpers that cut and join the texts of a download's destination path.
//
// Texts are byte strings; every comparison is byte-exact. None of them raises.
// A destination is FixPath(folder) + DatedName(shape, date), the shape being
// NameShapeOf(url, rule) fitted to the folder's limit (FitNameShape). Under
// the url rule, the list's long-standing one, that is StripExtension(name) +
// "-" + date + "." + GetExtension(name), where name = GetFileFromURL(url).
#pragma once

#include <cstddef>
#include <string>

#include "fetch/snapshot_folder.h"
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

// How entries are named (key Names of section "Download").
enum class NameRule {
  kUrl,   // from the URL's text after its last "/" (query and fragment included)
  kPath,  // from the last segment of the URL's path (PathSegmentName)
};

// The last segment of the path of `url` (given without user information),
// without query or fragment, percent-decoded, as a file name a user would
// pick: leading "." and "-" are dropped ("index" when nothing is left), and a
// sequence that would decode to "/", a control character (C0, DEL or C1), or
// bytes that are not valid UTF-8 (overlong forms included) keeps its "%XX"
// form, as does such a byte written raw. So the result is valid UTF-8, never
// empty, holds no "/" and no control character, and never begins with "." or
// "-". "http://h/a/data.tar.gz?v=1.2#p" gives "data.tar.gz", "http://h/dir/"
// and "http://h?from=a/b" give "index", "%C3%AF%20x" gives "ï x".
std::string PathSegmentName(const std::string& url);

// The shape of the names of the snapshots of `url` (without user information)
// under `rule`. kUrl: {StripExtension(n), GetExtension(n)} of n =
// GetFileFromURL(url), dotted. kPath: PathSegmentName(url) cut at its first
// dot into stem and extension; undotted when it has no dot or ends in its
// first ("README" gives README-DATE).
fw::NameShape NameShapeOf(const std::string& url, NameRule rule);

// Fits `shape` to a folder of names of at most `limit` bytes, with a date of
// `dateBytes` bytes. kUrl: FitDatedName. kPath: the stem is cut first but
// keeps its first character, then the extension (a shape whose extension is
// cut to nothing loses its dot too), each at a UTF-8 character boundary, so
// the name never begins with "-"; when not even the stem's first character
// fits, that character alone is left, and the name is too long.
void FitNameShape(fw::NameShape& shape, NameRule rule, size_t dateBytes, size_t limit);

// The file name of `shape` on `date`: stem + "-" + date, then "." + extension
// when the shape is dotted.
std::string DatedName(const fw::NameShape& shape, const std::string& date);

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
