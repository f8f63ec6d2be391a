// What the host tests read through the program's own road: the devices the system device
// enumerator lists, the capture filter opened as a DirectShow client opens it.
#pragma once
#include <string>

#include "apps/lunetka/host.h"
#include "platform/base/clock.h"

namespace hosttest {

// Bounds every wait of these tests on the clock: a loaded machine or a sanitizer holds
// threads up for long.
constexpr double kWaitSeconds = 120;
constexpr LONGLONG kWait = 120 * plat::clock::kUnitsPerSecond;

// A fresh folder for a machine, removed with the object.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

lunetka::HostOptions Options(const std::string& folder);

// The video capture devices the system device enumerator lists now.
int VideoCaptureDevices();

// A value of HKEY_CLASSES_ROOT\<key> (empty when missing).
std::string ClassesValue(const std::string& key, const std::string& name);

}  // namespace hosttest
