// The Lunetka executable under a pseudo-terminal of 132 x 50 cells, as a person runs it: a fresh
// machine folder of its own (kept between the runs of one test), the box's capture record
// written as the program exits, sanitizer reports of the program kept in files that fail the
// test. The screen is printed when a test fails.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/clock.h"
#include "tests/support/files.h"
#include "tests/terminal/pty_screen.h"

namespace lunetka_terminal {

using Bytes = std::vector<std::uint8_t>;

constexpr LONGLONG kSecond = plat::clock::kUnitsPerSecond;
// Bounds of the waits on the program, in clock time: a sanitizer build of the whole stack on a
// loaded machine is slow.
constexpr LONGLONG kLongWait = 180 * kSecond;

using testsupport::FileSize;
using testsupport::ReadFile;

// Where `file` stands in `record` as a run of its bytes, or nullopt: a capture's file is what the
// box sent from one capture start on, and may trail it by the reads still out at the stop.
std::optional<std::size_t> FindInRecord(const Bytes& file, const Bytes& record);

class LunetkaTerminal : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts the program on the machine folder; waits until its main dialog is drawn.
  void Start();
  // The running program's screen.
  ptyterm::PtyScreen& Screen() { return *screen_; }
  bool WaitForText(const std::string& text, LONGLONG units = kLongWait);
  bool WaitUntil(const std::function<bool()>& done, LONGLONG units = kLongWait);
  // Clicks the middle of the `nth` place where `text` shows, once it shows.
  bool ClickOn(const std::string& text, std::size_t nth = 0);
  void Press(VTermKey key, VTermModifier mod = VTERM_MOD_NONE) { screen_->Key(key, mod); }
  void Type(const std::string& text) { screen_->Type(text); }
  // Ends the program with the main dialog's Exit; its exit status as waitpid gives it (-1: it
  // did not end).
  int Quit();

  std::string MachineFolder() const { return dir_ + "/machine"; }
  std::string DriveC() const { return MachineFolder() + "/c"; }
  std::string RecordFile() const { return dir_ + "/box.record"; }
  Bytes Record() const { return ReadFile(RecordFile()); }
  // The folder for the sanitizers' reports of the program.
  std::string ReportsFolder() const { return dir_ + "/reports"; }
  // Runs the program with standard input, output and error that are no terminal (input from
  // /dev/null, the output into a file); its exit status (-1: it did not end in time) and output.
  struct Unattended {
    int status = -1;
    std::string output;
  };
  Unattended RunWithoutTerminal();
  // The program's environment beside the test's own.
  std::vector<std::pair<std::string, std::string>> Environment() const;

 private:
  void ExpectNoReports();

  std::string dir_;
  std::unique_ptr<ptyterm::PtyScreen> screen_;
};

}  // namespace lunetka_terminal
