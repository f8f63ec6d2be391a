// The main job until the program exists: one machine, one emulated box, the driver bringing it
// from a bare USB bridge to the running device, and a command over its channel.
//
//   fenmora-demo [--product 0x3070|0x3071|...] [--full-speed]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "boxsim/box.h"
#include "driver/command_channel.h"
#include "platform/base/strings.h"
#include "platform/kernel/pnp.h"
#include "platform/kernel/test.h"
#include "platform/ks/client.h"
#include "platform/ks/test.h"
#include "platform/machine/machine.h"
#include "platform/usb/host.h"

namespace {

constexpr LONGLONG kWait = 30 * plat::clock::kUnitsPerSecond;

double Seconds(LONGLONG units) { return static_cast<double>(units) / plat::clock::kUnitsPerSecond; }

void Step(LONGLONG start, const char* what) {
  std::printf("[%8.3f s] %s\n", Seconds(plat::clock::Now() - start), what);
}

AdapterContext* AdapterContextOf(const plat::ks::AdapterInfo& info) {
  return static_cast<AdapterContext*>(plat::test::ks::DeviceExtension(info.Id));
}

int Fail(const char* why) {
  std::fprintf(stderr, "fenmora-demo: %s\n", why);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  boxsim::Config config;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--product") && i + 1 < argc) {
      config.productId = static_cast<std::uint16_t>(std::strtoul(argv[++i], nullptr, 0));
    } else if (!std::strcmp(argv[i], "--full-speed")) {
      config.speed = plat::usb::Speed::Full;
    } else {
      std::fprintf(stderr, "usage: fenmora-demo [--product ID] [--full-speed]\n");
      return 2;
    }
  }

  plat::Machine machine;
  LONGLONG start = plat::clock::Now();
  std::printf("machine folder %s, install data %s\n", machine.Folder().c_str(),
              machine.DriverInf().empty() ? "(none)" : machine.DriverInf().c_str());
  if (machine.DriverInf().empty()) return Fail("the driver's install data was not found");

  auto box = boxsim::Box::Plug(machine.Bus(), config);
  std::printf("[%8.3f s] plugged a bare box: vendor %04X product %04X, %s speed\n",
              Seconds(plat::clock::Now() - start), config.vendorId, config.productId,
              config.speed == plat::usb::Speed::High ? "high" : "full");

  if (!box->WaitForRenumerations(1, kWait)) return Fail("the box never left the bus");
  std::size_t writes = 0, bytes = 0;
  for (auto& r : box->vendorRequests()) {
    if (r.request == 0xA0 || r.request == 0xA3) {
      ++writes;
      bytes += r.length;
    }
  }
  std::printf("[%8.3f s] boot image downloaded: %zu vendor writes, %zu bytes; the box left the bus"
              " and came back as the running device\n",
              Seconds(plat::clock::Now() - start), writes, bytes);

  plat::ks::AdapterInfo running;
  if (!plat::ks::WaitForAdapter(
          [](const plat::ks::AdapterInfo& a) { return a.StreamCount == kStreamCount; }, kWait,
          &running))
    return Fail("no driver instance started on the running device");
  machine.WaitIdle();
  AdapterContext* ctx = AdapterContextOf(running);
  std::printf("[%8.3f s] driver instance %s started: product %04X, %lu pipes, %s, %lu streams\n",
              Seconds(plat::clock::Now() - start), plat::Narrow(running.InstanceId).c_str(),
              ctx->DeviceDescriptor->idProduct,
              static_cast<unsigned long>(ctx->InterfaceInfo->NumberOfPipes),
              ctx->HighSpeed ? "high speed" : "full speed",
              static_cast<unsigned long>(running.StreamCount));
  for (ULONG i = 0; i < ctx->InterfaceInfo->NumberOfPipes; ++i) {
    const auto& pipe = ctx->InterfaceInfo->Pipes[i];
    std::printf("             pipe %lu: endpoint %02X, %u-byte packets\n",
                static_cast<unsigned long>(i), pipe.EndpointAddress, pipe.MaximumPacketSize);
  }

  CommandBlock block{};
  block.Code = CMD_DEVICE_INFO;
  block.ResponseExpected = 1;
  CommandBlock response{};
  ULONG transferred = 0;
  NTSTATUS status = SendCommand(ctx, &block, sizeof block, &response, &transferred);
  if (!NT_SUCCESS(status)) return Fail("the device-information command failed");
  ULONG fw = response.Args[0];
  std::printf("[%8.3f s] command %02lX answered with %lu bytes: firmware %lu.%lu.%lu.%lu\n",
              Seconds(plat::clock::Now() - start), static_cast<unsigned long>(CMD_DEVICE_INFO),
              static_cast<unsigned long>(transferred), static_cast<unsigned long>(fw / 1000000),
              static_cast<unsigned long>(fw / 10000 % 100), static_cast<unsigned long>(fw / 100 % 100),
              static_cast<unsigned long>(fw % 100));

  box->Unplug();
  machine.WaitIdle();
  Step(start, "box unplugged: the driver instance was removed");
  std::printf("             devices present %d, driver threads running %d, driver pool blocks %zu\n",
              plat::test::pnp::PresentCount(), plat::test::kernel::RunningSystemThreads(),
              plat::test::kernel::PoolAllocations(kDriverPoolTag));
  return 0;
}
