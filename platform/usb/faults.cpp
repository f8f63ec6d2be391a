// The bus's test interface: injected URB faults and the log of URBs seen.
#include <atomic>
#include <cstddef>
#include <mutex>
#include <vector>

#include "platform/usb/bus_internal.h"

namespace plat::usb::detail {
namespace {

struct TestState {
  std::mutex mutex;
  std::vector<test::usb::UrbFault> faults;
  std::atomic<bool> armed{false};  // faults is not empty: the common case takes no lock
  // The newest URBs only: a capture sends thousands a second for as long as it runs.
  static constexpr std::size_t kLogLength = 1 << 16;
  std::vector<USHORT> log;  // a ring once full, `logNext` its oldest entry
  std::size_t logNext = 0;
};

TestState& T() {
  static auto* t = new TestState;  // never destroyed: URBs may arrive during process exit
  return *t;
}

bool Matches(const test::usb::UrbFault& f, USHORT function, UCHAR endpoint, int vendorRequest) {
  return (f.function == 0xFFFF || f.function == function) &&
         (f.endpoint == 0xFF || f.endpoint == endpoint) &&
         (f.vendorRequest == 0xFF || (vendorRequest >= 0 && f.vendorRequest == vendorRequest));
}

}  // namespace

std::optional<FaultHit> MatchFault(USHORT function, UCHAR endpoint, int vendorRequest) {
  if (!T().armed.load(std::memory_order_acquire)) return std::nullopt;
  std::lock_guard<std::mutex> g(T().mutex);
  auto& faults = T().faults;
  for (auto it = faults.begin(); it != faults.end(); ++it) {
    if (!Matches(*it, function, endpoint, vendorRequest)) continue;
    if (it->skip > 0) {
      --it->skip;  // this one goes through; a later fault may still match it
      continue;
    }
    FaultHit hit{it->status, it->irpStatus, it->hang};
    if (it->count > 0 && --it->count == 0) {
      faults.erase(it);
      T().armed = !faults.empty();
    }
    return hit;
  }
  return std::nullopt;
}

void LogUrb(USHORT function) {
  std::lock_guard<std::mutex> g(T().mutex);
  TestState& t = T();
  if (t.log.size() < TestState::kLogLength) {
    t.log.push_back(function);
    return;
  }
  t.log[t.logNext] = function;
  t.logNext = (t.logNext + 1) % TestState::kLogLength;
}

void ResetTestState() {
  std::lock_guard<std::mutex> g(T().mutex);
  T().faults.clear();
  T().armed = false;
  T().log.clear();
  T().logNext = 0;
}

}  // namespace plat::usb::detail

namespace plat::test::usb {

void InjectUrbFault(const UrbFault& fault) {
  if (fault.count == 0) return;
  std::lock_guard<std::mutex> g(plat::usb::detail::T().mutex);
  plat::usb::detail::T().faults.push_back(fault);
  plat::usb::detail::T().armed = true;
}

void ClearUrbFaults() {
  std::lock_guard<std::mutex> g(plat::usb::detail::T().mutex);
  plat::usb::detail::T().faults.clear();
  plat::usb::detail::T().armed = false;
}

std::vector<USHORT> UrbLog() {
  std::lock_guard<std::mutex> g(plat::usb::detail::T().mutex);
  const auto& t = plat::usb::detail::T();
  std::vector<USHORT> log(t.log.begin() + static_cast<std::ptrdiff_t>(t.logNext), t.log.end());
  log.insert(log.end(), t.log.begin(), t.log.begin() + static_cast<std::ptrdiff_t>(t.logNext));
  return log;
}

void ClearUrbLog() {
  std::lock_guard<std::mutex> g(plat::usb::detail::T().mutex);
  plat::usb::detail::T().log.clear();
  plat::usb::detail::T().logNext = 0;
}

}  // namespace plat::test::usb
