// The main job until the program exists: one machine, one emulated box, the driver bringing it
// from a bare USB bridge to the running device with its encoder firmware, a client reading the
// device information through the stream class port once the device is ready, and a capture of
// the box's MPEG stream into a file through the analog video and MPEG capture pins.
//
//   fenmora-demo [--product 0x3070|0x3071|...] [--full-speed]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "boxsim/box.h"
#include "boxsim/firmware_image.h"
#include "common/avbox.h"
#include "driver/adapter.h"
#include "platform/base/strings.h"
#include "platform/dshow/uuids.h"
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

// The first MPEG video sequence header in `data`: width, height and bit rate (bit/s).
bool SequenceHeader(const std::vector<unsigned char>& data, unsigned* width, unsigned* height,
                    unsigned long* bitRate) {
  for (std::size_t i = 0; i + 12 <= data.size(); ++i) {
    if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1 || data[i + 3] != 0xB3) continue;
    const unsigned char* h = &data[i + 4];
    *width = (h[0] << 4) | (h[1] >> 4);
    *height = ((h[1] & 0x0F) << 8) | h[2];
    *bitRate = ((static_cast<unsigned long>(h[4]) << 10) | (h[5] << 2) | (h[6] >> 6)) * 400;
    return true;
  }
  return false;
}

// Captures `seconds` of clock time from the MPEG capture pin, as a graph would: the analog
// video pin first, the capture pin with the format its intersection gives, the allocator's
// buffer size from the framing, pause, reads kept outstanding, run, stop, close.
int Capture(plat::ks::Filter& filter, const std::string& path, LONGLONG seconds, LONGLONG start) {
  KSDATAFORMAT analog{};
  analog.FormatSize = sizeof analog;
  analog.MajorFormat = MEDIATYPE_AnalogVideo;
  analog.Specifier = FORMAT_AnalogVideo;
  plat::ks::StreamPtr analogIn, capture;
  if (plat::ks::OpenStream(filter, StreamAnalogIn, &analog, &analogIn) != STATUS_SUCCESS)
    return Fail("cannot open the analog video pin");
  KSDATARANGE wanted{};
  wanted.FormatSize = sizeof wanted;
  wanted.MajorFormat = MEDIATYPE_Stream;
  wanted.SubFormat = MEDIASUBTYPE_MPEG2_PROGRAM;
  wanted.Specifier = KSDATAFORMAT_SPECIFIER_NONE;
  std::vector<unsigned char> format;
  if (plat::ks::PinDataFormat(filter, StreamMpegCapture, &wanted, &format) != STATUS_SUCCESS)
    return Fail("the capture pin offers no MPEG-2 program stream");
  if (plat::ks::OpenStream(filter, StreamMpegCapture,
                           reinterpret_cast<const KSDATAFORMAT*>(format.data()), &capture) !=
      STATUS_SUCCESS)
    return Fail("cannot open the MPEG capture pin");
  KSPROPERTY p{KSPROPSETID_Connection, KSPROPERTY_CONNECTION_ALLOCATORFRAMING, KSPROPERTY_TYPE_GET};
  KSALLOCATOR_FRAMING framing{};
  ULONG returned = 0;
  if (plat::ks::StreamPropertyRequest(*capture, &p, sizeof p, &framing, sizeof framing,
                                      &returned) != STATUS_SUCCESS)
    return Fail("the capture pin answers no allocator framing");
  std::printf("[%8.3f s] capture pin open: MPEG-2 program stream, %lu buffers of %lu bytes\n",
              Seconds(plat::clock::Now() - start), static_cast<unsigned long>(framing.Frames),
              static_cast<unsigned long>(framing.FrameSize));

  struct Read {
    std::vector<unsigned char> buffer;
    KSSTREAM_HEADER header{};
    plat::ks::DataRequestPtr request;
  };
  // Each read keeps its address while it is out: the port holds its stream header.
  std::vector<Read> reads(8);
  std::size_t next = 0;
  auto submit = [&](Read& r) {
    r.buffer.resize(framing.FrameSize);
    r.header = KSSTREAM_HEADER{};
    r.header.Size = sizeof r.header;
    r.header.FrameExtent = framing.FrameSize;
    r.header.Data = r.buffer.data();
    r.request = plat::ks::SubmitRead(*capture, &r.header, 1);
  };
  if (plat::ks::SetStreamState(*capture, KSSTATE_PAUSE) != STATUS_SUCCESS)
    return Fail("the capture pin does not pause");
  for (Read& r : reads) submit(r);
  if (plat::ks::SetStreamState(*capture, KSSTATE_RUN) != STATUS_SUCCESS)
    return Fail("the capture pin does not run");
  Step(start, "capture running");

  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return Fail("cannot create the capture file");
  std::vector<unsigned char> head;
  unsigned long long bytes = 0, requests = 0;
  const LONGLONG until = plat::clock::Now() + seconds * plat::clock::kUnitsPerSecond;
  bool failed = false;
  while (plat::clock::Now() < until && !failed) {
    Read& r = reads[next];
    r.request->Wait();
    if (r.request->Status() != STATUS_SUCCESS) {
      failed = true;
      break;
    }
    std::fwrite(r.buffer.data(), 1, r.header.DataUsed, file);
    if (head.size() < 4096) head.insert(head.end(), r.buffer.begin(), r.buffer.begin() + r.header.DataUsed);
    bytes += r.header.DataUsed;
    ++requests;
    submit(r);
    next = (next + 1) % reads.size();
  }
  plat::ks::SetStreamState(*capture, KSSTATE_STOP);
  for (std::size_t i = 0; i < reads.size(); ++i) {
    Read& r = reads[(next + i) % reads.size()];
    r.request->Wait();
    if (r.request->Status() == STATUS_SUCCESS) {
      std::fwrite(r.buffer.data(), 1, r.header.DataUsed, file);
      bytes += r.header.DataUsed;
      ++requests;
    }
  }
  reads.clear();
  std::fclose(file);
  capture.reset();
  analogIn.reset();
  if (failed) return Fail("a capture read failed");
  unsigned width = 0, height = 0;
  unsigned long bitRate = 0;
  if (!SequenceHeader(head, &width, &height, &bitRate)) return Fail("no MPEG sequence header captured");
  std::printf("[%8.3f s] capture stopped and closed: %llu bytes in %llu requests to %s;"
              " video %ux%u at %lu bit/s\n",
              Seconds(plat::clock::Now() - start), bytes, requests, path.c_str(), width, height,
              bitRate);
  return 0;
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
  // the project's own image, with the header and check the box runs it by.
  const std::string drivers = machine.DriveRoot('c') + "/Windows/System32/drivers";
  std::filesystem::create_directories(drivers);
  {
    const std::vector<std::uint8_t> image = boxsim::EncoderFirmwareImage(200000);
    std::ofstream(drivers + "/fenmora.fw", std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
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
  if (const int failed = Capture(*filter, machine.Folder() + "/capture.mpg", 3, start)) return failed;
  filter.reset();

  box->Unplug();
  machine.WaitIdle();
  Step(start, "box unplugged: the driver instance was removed");
  std::printf("             devices present %d, driver threads running %d, driver pool blocks %zu\n",
              plat::test::pnp::PresentCount(), plat::test::kernel::RunningSystemThreads(),
              plat::test::kernel::PoolAllocations(kDriverPoolTag));
  return 0;
}
