// Reports a download run to a person or a log on one file descriptor
// (standard error in the program).
//
// Every failed entry gives one line, "fetchwell: <URL>: <reason>", with any
// password in the URL shown as "***" and control bytes escaped. With progress
// on (standard error is a terminal), one progress line is drawn and rewritten
// in place with "\r" and clear-to-end: the entry's number of the run's count,
// the percentage when the size is known, the bytes so far, the speed and the
// entry's name, cut to the terminal's width. It is redrawn at most ten times
// a second, and cleared before a failure line is printed, at the end of the
// run, by ClearLine() and, through fw::SetLineToClear, by the interrupt handler
// on SIGINT/SIGTERM, so no half-drawn line is left.
// Write errors are ignored; nothing here raises.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "startup/run_observer.h"

namespace modMain {

// `url` with the password of its user information replaced by "***":
// "http://user:pass@host/x" gives "http://user:***@host/x". Other URLs come
// back unchanged.
std::string HidePassword(const std::string& url);

// `text` with control bytes (below 0x20, and 0x7f) written as "\xNN", so that
// printing it cannot move the cursor or change the terminal.
std::string EscapeControls(const std::string& text);

class RunReport : public RunObserver {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // Writes to `fd`; draws the progress line when `progress` is true. `width`
  // is the line's limit in columns, 0 to ask the terminal each time. `now`
  // gives the time used for throttling and speed.
  RunReport(int fd, bool progress, int width = 0, Clock now = std::chrono::steady_clock::now);
  ~RunReport() override;
  RunReport(const RunReport&) = delete;
  RunReport& operator=(const RunReport&) = delete;

  void EntryStarted(int number, int count, const std::string& url,
                    const std::string& destination) override;
  void EntryProgress(int64_t bytes, int64_t total) override;
  void EntryFailed(const std::string& url, const std::string& reason) override;
  void RunEnded() override;

  // Removes the progress line, if one is drawn, so that other output can follow.
  void ClearLine();

  // "12.0 KiB", "3.5 MiB", "512 B": a byte count for people.
  static std::string FormatBytes(int64_t bytes);

 private:
  void Draw();
  void Write(const std::string& text);

  int fd_;
  bool progress_;
  int width_;
  Clock now_;
  bool drawn_ = false;
  int number_ = 0;
  int count_ = 0;
  std::string name_;
  int64_t bytes_ = 0;
  int64_t total_ = -1;
  std::chrono::steady_clock::time_point started_{};
  std::chrono::steady_clock::time_point lastDraw_{};
};

}  // namespace modMain
