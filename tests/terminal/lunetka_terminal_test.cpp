// Lunetka as a person runs it in a terminal: keys and clicks in, the screen read back, on the real
// stack with the emulated box that the program plugs in at start.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include "tests/terminal/lunetka_terminal.h"

namespace lunetka_terminal {
namespace {

using LunetkaWithoutTerminal = LunetkaTerminal;

TEST_F(LunetkaWithoutTerminal, SaysSoAndExitsWithAFailure) {
  const Unattended run = RunWithoutTerminal();
  ASSERT_NE(run.status, -1) << "the program did not end:\n" << run.output;
  ASSERT_TRUE(WIFEXITED(run.status)) << run.output;
  EXPECT_NE(WEXITSTATUS(run.status), 0) << run.output;
  EXPECT_NE(run.output.find("terminal"), std::string::npos) << run.output;
}

}  // namespace
}  // namespace lunetka_terminal
