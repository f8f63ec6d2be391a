// The main job until the program exists: one machine, one emulated box, the driver bringing it
// from a bare USB bridge to the running device, the filter library registered through its own
// DllRegisterServer, and a capture as any DirectShow client makes it: the device from the
// system device enumerator, readiness through IKsPropertySet, the encoder settings through
// IAvBoxDevice, the composite input through IAMCrossbar, capture pin -> Infinite Pin Tee -> the
// library's file writer. A write that fails (a full disk) fails the job.
//
//   fenmora-demo [--product 0x3070|0x3071|...] [--full-speed] [--seconds N] [--disk-room BYTES]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "apps/graphjob/capture_graph.h"
#include "boxsim/box.h"
#include "boxsim/firmware_image.h"
#include "platform/base/strings.h"
#include "platform/com/objbase.h"
#include "platform/filters/stock.h"
#include "platform/machine/machine.h"
#include "platform/usb/host.h"
#include "platform/win32/msgbox.h"
#include "platform/win32/testing.h"

namespace {

// Bounds two waits: the box leaving the bus and coming back, and the whole of CaptureGraph::Open,
// whose two probing loops share the one deadline.
constexpr LONGLONG kWait = 30 * plat::clock::kUnitsPerSecond;
// The longest a single NextEvent call may block, so the capture loop looks at its end time again
// about every 100 ms.
constexpr LONGLONG kEventPoll = 100 * plat::clock::kUnitsPerMs;

// Set once in main, right after the machine is built and before the first stamped line; all the
// printed times count from it.
LONGLONG g_start = 0;

double Seconds(LONGLONG units) { return static_cast<double>(units) / plat::clock::kUnitsPerSecond; }

void Step(const char* what) { std::printf("[%8.3f s] %s\n", Seconds(plat::clock::Now() - g_start), what); }

// Returns 1 so that a failing step can end with `return Fail(...)` in CaptureJob and main alike.
// Bad arguments exit with 2 instead.
int Fail(const std::string& why) {
  std::fprintf(stderr, "fenmora-demo: %s\n", why.c_str());
  return 1;
}

// With no person to ask, a message box is printed and answered with its default button.
std::mutex g_boxLock;
// Guarded by g_boxLock. The texts are kept because CaptureJob treats a message box as a failed
// capture and quotes it.
std::vector<std::string> g_boxes;
int PrintMessageBox(const plat::win32::MessageBoxRequest& box) {
  std::fprintf(stderr, "[%8.3f s] message box \"%s\": %s\n", Seconds(plat::clock::Now() - g_start),
               box.caption.c_str(), box.text.c_str());
  std::lock_guard lock(g_boxLock);
  g_boxes.push_back(box.text);
  return plat::win32::DefaultButton(box.type);
}

// Joins the box texts into one line for the failure message: "Disk full\nStopped" and "Retry"
// become "Disk full Stopped; Retry". With no box shown the result is empty, which CaptureJob reads
// as "nothing reported".
std::string BoxTexts() {
  std::lock_guard lock(g_boxLock);
  std::string all;
  for (const auto& text : g_boxes) all += (all.empty() ? "" : "; ") + text;
  std::replace(all.begin(), all.end(), '\n', ' ');
  return all;
}

struct Options {
  boxsim::Config box;
  LONGLONG seconds = 3;
  long long diskRoom = -1;  // bytes the capture folder's disk still takes; < 0: no limit
};

// Captures `options.seconds` into `path`; 0 on success.
int CaptureJob(const Options& options, const std::string& path) {
  // Local to this function, so that its destructor stops the graph on an early return and its
  // interfaces are released before main calls CoUninitialize.
  graphjob::CaptureGraph graph;
  DeviceInfo info{};
  if (FAILED(graph.Open(kWait, &info))) return Fail(graph.error());
  // Takes one byte out of a version packed eight bits to a part: 0x01020304 gives 1, 2, 3 and 4 at
  // shifts 24, 16, 8 and 0.
  auto part = [](ULONG v, int shift) { return static_cast<unsigned>((v >> shift) & 0xFF); };
  const ULONG fw = info.FirmwareVersion;
  std::printf("[%8.3f s] device ready: driver %u.%u.%u.%u, box firmware %lu.%lu.%lu.%lu, %s speed\n",
              Seconds(plat::clock::Now() - g_start), part(info.DriverVersion, 24),
              part(info.DriverVersion, 16), part(info.DriverVersion, 8), part(info.DriverVersion, 0),
              static_cast<unsigned long>(fw / 1000000), static_cast<unsigned long>(fw / 10000 % 100),
              static_cast<unsigned long>(fw / 100 % 100), static_cast<unsigned long>(fw % 100),
              info.BusSpeed == 2 ? "high" : "full");

  // MPEG-2 program stream, 720x480 (576 lines on a 625-line signal), 6 Mbit/s.
  EncoderConfig config{};
  config.StreamType = 2;
  config.BitRate = 6'000'000;
  config.Width = 720;
  config.Height = 480;
  // The flags name the fields filled in above, with width and height under the one SIZE flag; the
  // rest of `config` stays zero and has no flag.
  HRESULT hr = graph.Device()->SetEncoderConfig(
      ENCODER_FIELD_STREAMTYPE | ENCODER_FIELD_BITRATE | ENCODER_FIELD_SIZE, &config);
  if (FAILED(hr)) return Fail("the encoder settings were refused");
  std::printf("             encoder settings written: MPEG-2 program stream, %ldx%ld, %ld bit/s\n",
              static_cast<long>(config.Width), static_cast<long>(config.Height),
              static_cast<long>(config.BitRate));
  if (FAILED(graph.RouteVideoInput(PhysConn_Video_Composite)) ||
      FAILED(graph.BuildFileBranch(u"MPEG Out", path)))
    return Fail(graph.error());
  Step("graph built: Capture -> Tee -> File Writer, composite input routed");

  // Set after the graph is built and before it runs, so that the limit meets the capture's own
  // writes and not the building. Zero is a real limit, a disk that takes nothing more; only a
  // negative value leaves the disk alone.
  if (options.diskRoom >= 0)
    plat::test::win32::FillDiskAt(std::filesystem::path(path).parent_path().string(),
                                  static_cast<ULONGLONG>(options.diskRoom));
  if (FAILED(graph.Run())) return Fail(graph.error());
  Step("capture running");
  // A capture ends only when stopped: any event that ends the stream early is a failure.
  LONG ended = 0;
  // Counted from after Run has returned, so the time spent on opening and building does not
  // shorten the capture.
  const LONGLONG until = plat::clock::Now() + options.seconds * plat::clock::kUnitsPerSecond;
  // `ended` doubles as the flag and the code to report, which works because the four codes tested
  // are all nonzero. A timeout or another event just leads back to the clock test.
  while (ended == 0 && plat::clock::Now() < until) {
    LONG code = 0;
    if (graph.NextEvent(kEventPoll, &code) &&
        (code == EC_COMPLETE || code == EC_ERRORABORT || code == EC_DEVICE_LOST ||
         code == EC_USERABORT))
      ended = code;
  }
  // Also reached after an early end. The graph must stop before the file is measured and read, or
  // the writer could still be adding to it.
  if (FAILED(graph.Stop())) return Fail(graph.error());

  std::error_code ec;
  // The error_code overload reports a missing file through `ec`, where the plain one would throw.
  const auto bytes = std::filesystem::file_size(path, ec);
  if (ec) return Fail("the capture file is missing: " + path);
  std::printf("[%8.3f s] capture stopped: the file holds %llu bytes: %s\n",
              Seconds(plat::clock::Now() - g_start), static_cast<unsigned long long>(bytes),
              path.c_str());
  const std::string boxes = BoxTexts();
  // A failed write can show itself as an event, as a message box or as both. The box's text is
  // preferred because it says more; the event code is printed only when there was no box.
  if (ended != 0 || !boxes.empty()) {
    char why[64];
    std::snprintf(why, sizeof why, "event 0x%lX", static_cast<unsigned long>(ended));
    return Fail("the capture's write failed (" + (boxes.empty() ? std::string(why) : boxes) +
                "); the file keeps the " + std::to_string(bytes) + " bytes written before");
  }
  // Only the first 65536 bytes are searched. A shorter file makes the read stop early, so
  // gcount(), not the buffer's size, tells the search how many bytes are real.
  std::vector<unsigned char> head(1 << 16);
  std::ifstream in(path, std::ios::binary);
  in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
  graphjob::SequenceHeader sequence;
  if (!graphjob::FindSequenceHeader(head.data(), static_cast<std::size_t>(in.gcount()), &sequence))
    return Fail("no MPEG sequence header in the capture file");
  // The rate divides by the requested seconds, not by a measured time: 2,250,000 bytes over 3 s
  // are 18 Mbit, printed as 6.00 Mbit/s.
  std::printf("             stream: video %ux%u at %lu bit/s, %.2f Mbit/s over the run\n",
              sequence.width, sequence.height, sequence.bitRate,
              static_cast<double>(bytes) * 8 / 1e6 / static_cast<double>(options.seconds));
  return 0;
}

}  // namespace

// Exit codes: 0 for a good capture, 1 for a failed step, 2 for bad arguments. The order of the
// setup matters: the library is registered and the firmware file written before the box is plugged
// in, since plugging starts the driver's work.
int main(int argc, char** argv) {
  // Line buffering makes each step appear as it happens even when the output goes to a pipe, in
  // step with the messages on stderr.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  Options options;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--product") && i + 1 < argc) {
      // Base 0 takes hexadecimal with a 0x prefix as well as decimal, so 0x3070 and 12400 are the
      // same product. An option that lacks its value fails the `i + 1 < argc` test and ends in the
      // usage text.
      options.box.productId = static_cast<std::uint16_t>(std::strtoul(argv[++i], nullptr, 0));
    } else if (!std::strcmp(argv[i], "--full-speed")) {
      options.box.speed = plat::usb::Speed::Full;
    } else if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc) {
      // At least one second, also for 0, a negative number or text that is no number; CaptureJob
      // divides by this value.
      options.seconds = std::max(1L, std::strtol(argv[++i], nullptr, 0));
    } else if (!std::strcmp(argv[i], "--disk-room") && i + 1 < argc) {
      options.diskRoom = std::strtoll(argv[++i], nullptr, 0);
    } else {
      std::fprintf(stderr,
                   "usage: fenmora-demo [--product ID] [--full-speed] [--seconds N] [--disk-room BYTES]\n");
      return 2;
    }
  }

  plat::Machine machine;
  g_start = plat::clock::Now();
  std::printf("machine folder %s, install data %s\n", machine.Folder().c_str(),
              machine.DriverInf().empty() ? "(none)" : machine.DriverInf().c_str());
  if (machine.DriverInf().empty()) return Fail("the driver's install data was not found");
  // Installed before the library is loaded for registration, so that a message box raised from
  // then on is printed and recorded.
  plat::win32::SetMessageBoxPresenter(PrintMessageBox);
  plat::filters::RegisterStockFilters();
  if (FAILED(CoInitialize(nullptr))) return Fail("COM does not start");
  // Without this step the class of the library's file writer is not registered, and
  // BuildFileBranch could not create it.
  const HRESULT registered = graphjob::CallServerExport(FENMORAIF_AX, "DllRegisterServer");
  if (FAILED(registered)) return Fail(std::string("cannot register ") + FENMORAIF_AX);
  std::printf("[%8.3f s] filter library registered: %s\n", Seconds(plat::clock::Now() - g_start),
              FENMORAIF_AX);

  // The encoder firmware file the install data names, "\\SystemRoot\\System32\\drivers\\fenmora.fw":
  // the project's own image, with the header and check the box runs it by.
  const std::string drivers = machine.DriveRoot('c') + "/Windows/System32/drivers";
  std::filesystem::create_directories(drivers);
  {
    // The stream is a temporary that closes at the end of its statement, so the file is complete
    // before the box is plugged in.
    const std::vector<std::uint8_t> image = boxsim::EncoderFirmwareImage(200000);
    std::ofstream(drivers + "/fenmora.fw", std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  }
  auto box = boxsim::Box::Plug(machine.Bus(), options.box);
  std::printf("[%8.3f s] plugged a bare box: vendor %04X product %04X, %s speed\n",
              Seconds(plat::clock::Now() - g_start), options.box.vendorId, options.box.productId,
              options.box.speed == plat::usb::Speed::High ? "high" : "full");
  // One renumeration is the box leaving the bus and returning with its boot image running. Waiting
  // for it first lets the count below cover the finished download.
  if (!box->WaitForRenumerations(1, kWait)) return Fail("the box never left the bus");
  std::size_t writes = 0, bytes = 0;
  for (auto& r : box->vendorRequests()) {
    // Only these two request codes are counted as boot image writes; the other vendor requests in
    // the log are passed over.
    if (r.request == 0xA0 || r.request == 0xA3) {
      ++writes;
      bytes += r.length;
    }
  }
  std::printf("[%8.3f s] boot image downloaded: %zu vendor writes, %zu bytes; the box came back as"
              " the running device\n",
              Seconds(plat::clock::Now() - g_start), writes, bytes);
  // Lets plug and play finish with the returned device before the capture looks for its filters.
  machine.WaitIdle();

  const int result = CaptureJob(options, machine.Folder() + "/capture.mpg");
  if (result == 0)
    std::printf("             encoder firmware downloaded %u time(s), %zu bytes\n",
                box->firmwareDownloads(), box->firmwareImage().size());
  // Done after a failed capture too. The graph is already gone here, so the removal has no open
  // capture to wait for, and COM is closed only once the machine is idle.
  box->Unplug();
  machine.WaitIdle();
  CoUninitialize();
  if (result == 0) Step("box unplugged");
  return result;
}
