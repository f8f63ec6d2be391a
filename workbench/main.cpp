// Entry point of the workbench program: the program's machine, then the application.
#include "platform/machine/machine.h"

int LunetkaMain();

int main() {
  plat::Machine machine;
  return LunetkaMain();
}
