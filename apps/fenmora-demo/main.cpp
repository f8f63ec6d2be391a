// The main job until the program exists: one machine, one emulated box, the driver bringing it
// from a bare USB bridge to the running device with its encoder firmware, and a client reading
// the device information through the stream class port once the device is ready.
//
//   fenmora-demo [--product 0x3070|0x3071|...] [--full-speed]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "boxsim/box.h"
#include "common/avbox.h"
#include "driver/adapter.h"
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

  // The encoder firmware file the install data names, "\\SystemRoot\\System32\\drivers\\fenmora.fw":
  // the project's own image (the box checks only its size and 16-bit sum).
  const std::string drivers = machine.DriveRoot('c') + "/Windows/System32/drivers";
  std::filesystem::create_directories(drivers);
  {
    std::ofstream fw(drivers + "/fenmora.fw", std::ios::binary);
    for (unsigned i = 0; i < 200000; ++i) fw.put(static_cast<char>((i * 29 + 11) ^ (i >> 8)));
  }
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

  // The readiness probe a client makes: device requests answer "not ready" until the
  // bring-up thread has downloaded the encoder firmware and set up the inputs.
  plat::ks::FilterPtr filter;
  if (plat::ks::OpenFilter(running.Id, &filter) != STATUS_SUCCESS) return Fail("cannot open the filter");
  DeviceInfo info{};
  ULONG returned = 0;
  int probes = 0;
  NTSTATUS status = STATUS_DEVICE_NOT_READY;
  for (LONGLONG waited = 0; status == STATUS_DEVICE_NOT_READY && waited < kWait;
       waited += 100 * plat::clock::kUnitsPerMs) {
    ++probes;
    status = plat::ks::GetProperty(*filter, PROPSETID_AvBoxDevice, KSPROPERTY_AVBOX_DEVICEINFO,
                                   &info, sizeof info, &returned);
    if (status == STATUS_DEVICE_NOT_READY) plat::clock::Sleep(100 * plat::clock::kUnitsPerMs);
  }
  if (!NT_SUCCESS(status)) return Fail("the device never became ready");
  std::printf("[%8.3f s] device ready after %d probes: encoder firmware downloaded %u time(s),"
              " %zu bytes, firmware state %u\n",
              Seconds(plat::clock::Now() - start), probes, box->firmwareDownloads(),
              box->firmwareImage().size(), box->firmwareState());
  auto part = [](ULONG v, int shift) { return static_cast<unsigned>((v >> shift) & 0xFF); };
  ULONG fw = info.FirmwareVersion;
  std::printf("             driver %u.%u.%u.%u, box firmware %lu.%lu.%lu.%lu, %s speed\n",
              part(info.DriverVersion, 24), part(info.DriverVersion, 16),
              part(info.DriverVersion, 8), part(info.DriverVersion, 0),
              static_cast<unsigned long>(fw / 1000000), static_cast<unsigned long>(fw / 10000 % 100),
              static_cast<unsigned long>(fw / 100 % 100), static_cast<unsigned long>(fw % 100),
              info.BusSpeed == 2 ? "high" : "full");
  filter.reset();

  box->Unplug();
  machine.WaitIdle();
  Step(start, "box unplugged: the driver instance was removed");
  std::printf("             devices present %d, driver threads running %d, driver pool blocks %zu\n",
              plat::test::pnp::PresentCount(), plat::test::kernel::RunningSystemThreads(),
              plat::test::kernel::PoolAllocations(kDriverPoolTag));
  return 0;
}
