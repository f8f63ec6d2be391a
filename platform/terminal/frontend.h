// The front end on a given terminal, for tests that run it on a pseudo-terminal.
#pragma once
#include <string>

#include "platform/terminal/terminal.h"

namespace plat::terminal::detail {

// As Start, on the terminal at `inFd` / `outFd` of type `term` (null: $TERM).
bool StartOn(int inFd, int outFd, const char* term, const Options& options, std::string* why = nullptr);

}  // namespace plat::terminal::detail
