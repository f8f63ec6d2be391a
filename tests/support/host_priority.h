// The host's scheduling weight of test threads, for the threads the platform raises.
#pragma once
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace hostprio {

inline int NiceOfCallingThread() {
  errno = 0;
  return getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
}

// Whether the host lets this process lower a thread's nice value below 0.
inline bool HostLetsRaise() {
  int result = -1;
  std::thread([&] {
    result = setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), -1);
  }).join();
  return result == 0;
}

}  // namespace hostprio
