// The JSON lines of the report file: one line per entry of a run, one for the
// run. Each is a single JSON object on one line, ending in "\n", with its
// fields in this order:
//
//   {"event":"entry","time":"2026-12-08T20:41:07Z","url":"http://user:***@host/a.pdf",
//    "file":"/data/a-12-08-26.pdf","ok":true,"http_status":200,"bytes":1000,
//    "attempts":1,"unchanged":false,"reason":null}
//   {"event":"run","started":"2026-12-08T20:41:05Z","ended":"2026-12-08T20:41:09Z",
//    "entries":3,"failed":1,"status":1}
//
// Times are UTC, to the second. "url" has its password shown as "***", as on
// standard error. "file" is the destination's path. "http_status" is the last
// answer's status, null when no HTTP answer came (or for another protocol);
// "bytes" the size of the file put in place; "attempts" the requests made,
// retries included; "unchanged" true when the file was made from the last
// snapshot after the server said "not modified"; "reason" why the entry
// failed, null for one that succeeded. "status" is
// the run's exit status: 1 when an entry failed, else 0.
//
// Strings are always valid JSON and valid UTF-8, whatever their bytes: '"' and
// '\' are escaped, control bytes (below 0x20, and 0x7f) are written as
// \u00XX, and each byte that is not part of a valid UTF-8 sequence (a stray
// continuation byte, a cut or overlong sequence, a surrogate, a code point
// above U+10FFFF) is written as \ufffd, the replacement character. Nothing
// here raises, except std::bad_alloc.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "fetch/snapshot_fetch.h"

namespace modMain {

// `text` as a JSON string, quotes included.
std::string JsonString(const std::string& text);

// `when` as "YYYY-MM-DDThh:mm:ssZ" in UTC.
std::string UtcTime(std::time_t when);

// The line of an entry fetched from `url` into `file`, told at `when`.
std::string EntryLine(std::time_t when, const std::string& url, const std::string& file,
                      const fw::SnapshotResult& result);

// The line of a run from `started` to `ended`, of `entries` non-empty entries
// of which `failed` failed.
std::string RunLine(std::time_t started, std::time_t ended, int entries, int failed);

}  // namespace modMain
