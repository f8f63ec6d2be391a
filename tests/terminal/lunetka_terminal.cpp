/*
 * Runs the Lunetka executable for one test, on a pseudo-terminal or without any, and fails the
 * test on a sanitizer report. SetUp makes one temporary folder, from which the paths of the
 * machine, the box's record and the reports derive, so it has to come before Start and
 * RunWithoutTerminal. Clicks and waits go through screen_, which exists from Start on. TearDown
 * ends a program that still runs before it reads the reports.
 */
#include "tests/terminal/lunetka_terminal.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#ifndef LUNETKA_EXE
#error "LUNETKA_EXE: the program under test"
#endif

namespace lunetka_terminal {
namespace {

// The sanitizer options of the test's environment, with the reports going to files of their own.
std::string WithLogPath(const char* name, const std::string& folder) {
  const char* given = std::getenv(name);
  std::string options = given ? given : "";
  // Sanitizer options are joined by colons: "a=1" given and the folder "/t/reports" make
  // "a=1:log_path=/t/reports/ASAN_OPTIONS".
  if (!options.empty()) options += ':';
  return options + "log_path=" + folder + "/" + name;
}

}  // namespace

std::optional<std::size_t> FindInRecord(const Bytes& file, const Bytes& record) {
  if (file.empty() || file.size() > record.size()) return std::nullopt;
  // Every capture starts alike, so the first bytes may stand at each start: try them all.
  const std::size_t head = std::min<std::size_t>(file.size(), 4096);
  for (auto at = record.begin();;) {
    at = std::search(at, record.end(), file.begin(), file.begin() + static_cast<std::ptrdiff_t>(head));
    if (at == record.end()) return std::nullopt;
    const auto offset = static_cast<std::size_t>(at - record.begin());
    // The length check has to come first, since std::equal reads file.size() bytes from `at`: a
    // file of 10,000 bytes whose head matches at 2,500 in a record of 12,000 has only 9,500 left
    // there.
    if (record.size() - offset >= file.size() && std::equal(file.begin(), file.end(), at)) return offset;
    ++at;
  }
}

void LunetkaTerminal::SetUp() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/lunetka-terminal-XXXXXX";
  ASSERT_NE(mkdtemp(pattern.data()), nullptr) << pattern;
  // mkdtemp has put the real name in place of the Xs. After its failure dir_ stays empty, and
  // TearDown then removes nothing.
  dir_ = pattern;
  std::filesystem::create_directories(ReportsFolder());
}

void LunetkaTerminal::TearDown() {
  if (screen_ && HasFailure()) std::fprintf(stderr, "The screen:\n%s\n", screen_->Text().c_str());
  // Kills and reaps a program that still runs, so that it writes no report while they are read.
  // The screen's text has to be printed before this.
  screen_.reset();
  ExpectNoReports();
  std::error_code ec;
  if (!dir_.empty() && !std::getenv("FENMORA_KEEP_MACHINE")) std::filesystem::remove_all(dir_, ec);
}

std::vector<std::pair<std::string, std::string>> LunetkaTerminal::Environment() const {
  return {
      {"TERM", "xterm-256color"},
      {"LANG", "C.UTF-8"},
      {"LC_ALL", "C.UTF-8"},
      {"LUNETKA_BOX_RECORD", RecordFile()},
      {"ASAN_OPTIONS", WithLogPath("ASAN_OPTIONS", ReportsFolder())},
      {"UBSAN_OPTIONS", WithLogPath("UBSAN_OPTIONS", ReportsFolder())},
      {"TSAN_OPTIONS", WithLogPath("TSAN_OPTIONS", ReportsFolder())},
  };
}

void LunetkaTerminal::Start() {
  // The old program has to go first: the assignment alone would destroy it only after the new one
  // had started on the same machine folder.
  screen_.reset();
  screen_ = std::make_unique<ptyterm::PtyScreen>(ptyterm::Launch{
      .program = LUNETKA_EXE, .args = {"--machine", MachineFolder()}, .env = Environment(), .rows = 50, .cols = 132});
  ASSERT_TRUE(screen_->Started());
  ASSERT_TRUE(WaitForText("Step 1: Select Source")) << "the main dialog is not drawn";
}

bool LunetkaTerminal::WaitForText(const std::string& text, LONGLONG units) {
  const bool shown = screen_->WaitForText(text, units);
  if (!shown) ADD_FAILURE() << "never on the screen: \"" << text << "\"";
  return shown;
}

// Unlike WaitForText, this adds no failure when the time runs out: the caller has to check the
// result.
bool LunetkaTerminal::WaitUntil(const std::function<bool()>& done, LONGLONG units) {
  return screen_->WaitUntil(done, units);
}

bool LunetkaTerminal::ClickOn(const std::string& text, std::size_t nth) {
  std::vector<ptyterm::Pos> places;
  const bool shown = screen_->WaitUntil([&] { return (places = screen_->FindAll(text)).size() > nth; }, kLongWait);
  if (!shown) {
    ADD_FAILURE() << "nothing to click: \"" << text << "\" (" << nth << ") is not on the screen";
    return false;
  }
  ptyterm::Pos at = places[nth];
  // Counted in code points, one a cell, rather than in bytes: "Exit" found at column 10 is clicked
  // at 10 + 4 / 2 = 12.
  at.col += static_cast<int>(ptyterm::DecodeUtf8(text).size() / 2);
  const bool clicked = screen_->Click(at);
  if (!clicked) ADD_FAILURE() << "the program does not take the mouse";
  return clicked;
}

int LunetkaTerminal::Quit() {
  if (!ClickOn("Exit")) return -1;
  const std::optional<int> status = screen_->WaitForExit(kLongWait);
  if (!status) ADD_FAILURE() << "the program did not end after Exit";
  return status.value_or(-1);
}

LunetkaTerminal::Unattended LunetkaTerminal::RunWithoutTerminal() {
  const std::string outputFile = dir_ + "/unattended.out";
  std::vector<std::string> args{LUNETKA_EXE, "--machine", MachineFolder()};
  // Both lists are built before the fork: in the child of a process with threads, allocating could
  // wait for a lock that no thread is left to release.
  std::vector<char*> argv = ptyterm::ExecList(args);
  std::vector<std::string> envStrings = ptyterm::ChildEnvironment(Environment());
  std::vector<char*> envp = ptyterm::ExecList(envStrings);
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    setsid();  // no controlling terminal either
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  Unattended result;
  if (pid < 0) return result;
  int status = 0;
  const LONGLONG end = plat::clock::Now() + kLongWait;
  pid_t ended = 0;
  while ((ended = waitpid(pid, &status, WNOHANG)) == 0 && plat::clock::Now() < end)
    plat::clock::Sleep(20 * plat::clock::kUnitsPerMs);
  if (ended != pid) {
    // Out of time: the status of the killed program is collected, so that no zombie stays, but not
    // passed on, and result.status keeps its -1.
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  } else {
    result.status = status;
  }
  const Bytes output = ReadFile(outputFile);
  result.output.assign(output.begin(), output.end());
  return result;
}

void LunetkaTerminal::ExpectNoReports() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(ReportsFolder(), ec)) {
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    if (!text.str().empty()) ADD_FAILURE() << "the program's sanitizer report " << entry.path() << ":\n" << text.str();
  }
}

}  // namespace lunetka_terminal
