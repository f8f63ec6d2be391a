// A machine for the program's tests. The machine's own header brings the kernel's names,
// which clash with the Win32 layer's that the program uses, so it stays behind this one.
#pragma once
#include <memory>
#include <string>

class MachineRun {
 public:
  // No folder: a fresh temporary one, removed with the machine. A folder: the machine keeps
  // its hive there, and a later machine on the same folder starts from it.
  explicit MachineRun(const std::string& folder = {});
  ~MachineRun();
  MachineRun(const MachineRun&) = delete;
  MachineRun& operator=(const MachineRun&) = delete;

  std::string Folder() const;
  std::string HiveFile() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
