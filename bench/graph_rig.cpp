#include "bench/graph_rig.h"

#include <filesystem>

#include "platform/com/objbase.h"
#include "platform/filters/stock.h"
// After the platform's headers: the host's lock flags are macros of the same names.
#include <fcntl.h>
#include <unistd.h>

namespace bench {
namespace {

constexpr LONGLONG kWait = 60 * plat::clock::kUnitsPerSecond;

// The sample buffers the writer's input was given: size and count (zero when it has none).
ALLOCATOR_PROPERTIES WriterBuffers(IBaseFilter* writer) {
  for (auto& pin : plat::dshow::PinsOf(writer)) {
    auto input = plat::dshow::QueryAs<IMemInputPin>(pin.Get(), IID_IMemInputPin);
    graphjob::ComPtr<IMemAllocator> allocator;
    ALLOCATOR_PROPERTIES props{};
    if (input && SUCCEEDED(input->GetAllocator(allocator.Put())) &&
        SUCCEEDED(allocator->GetProperties(&props)) && props.cbBuffer > 0)
      return props;
  }
  return {};
}

// Brings the file's first `bytes` to disk, also while the writer still has it open (for
// writing, shared for reading only: this opens it for reading).
bool SyncFile(const std::string& path, std::uint64_t bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  const bool ok = SyncData(fd, bytes);
  ::close(fd);
  return ok;
}

}  // namespace

bool SyncData(int fd, std::uint64_t bytes) {
  return ::sync_file_range(fd, 0, static_cast<off_t>(bytes),
                           SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER) == 0;
}

void SettleDisk(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return;
  ::syncfs(fd);
  ::close(fd);
}

GraphRig::GraphRig(bool paced) : machine_(std::make_unique<plat::Machine>()) {
  plat::filters::RegisterStockFilters();
  com_ = SUCCEEDED(CoInitialize(nullptr));
  if (!com_ || FAILED(graphjob::CallServerExport(FENMORAIF_AX, "DllRegisterServer"))) {
    error_ = "the filter library does not register";
    return;
  }
  boxsim::Config config;
  config.firmwareRunning = true;
  config.pacedCapture = paced;
  box_ = boxsim::Box::Plug(machine_->Bus(), config);
  if (!box_->WaitForRenumerations(1, kWait)) error_ = "the box did not start";
  machine_->WaitIdle();
}

GraphRig::~GraphRig() {
  if (box_) box_->Unplug();
  machine_->WaitIdle();
  if (com_) CoUninitialize();
}

std::string GraphRig::Build(graphjob::CaptureGraph& graph, const std::string& path, LONG bitRate) {
  EncoderConfig config{};
  config.StreamType = 2;
  config.BitRate = bitRate;
  if (FAILED(graph.Open(kWait)) ||
      FAILED(graph.Device()->SetEncoderConfig(ENCODER_FIELD_STREAMTYPE | ENCODER_FIELD_BITRATE, &config)) ||
      FAILED(graph.RouteVideoInput(PhysConn_Video_Composite)) ||
      FAILED(graph.BuildFileBranch(u"MPEG Out", path)))
    return graph.error().empty() ? "the graph does not build" : graph.error();
  return {};
}

GraphCapture GraphRig::Capture(std::uint64_t bytes, const std::function<double()>& cpuNow) {
  GraphCapture run;
  const std::string path = machine_->Folder() + "/graph.mpg";
  {
    // A graph per capture, as a client rebuilds its branch for each job.
    graphjob::CaptureGraph graph;
    run.error = Build(graph, path, 9'500'000);
    if (!run.error.empty()) return run;
    const ALLOCATOR_PROPERTIES buffers = WriterBuffers(graph.Writer());
    run.sampleSize = buffers.cbBuffer;
    run.sampleCount = buffers.cBuffers;
    SettleDisk(machine_->Folder());
    const LONGLONG start = plat::clock::Now();
    if (FAILED(graph.Run())) {
      run.error = graph.error();
      return run;
    }
    const LONGLONG running = plat::clock::Now();
    const double cpu = cpuNow ? cpuNow() : 0;
    run.start = running - start;
    std::error_code ec;
    std::uint64_t held = 0;
    while (!ec && (held = std::filesystem::file_size(path, ec)) < bytes)
      plat::clock::Sleep(plat::clock::kUnitsPerMs);
    const LONGLONG written = plat::clock::Now();
    run.writing = written - running;
    if (cpuNow) run.cpu = cpuNow() - cpu;
    // The box holds its data from here, so that the writer appends no more than the samples
    // already on their way while the bytes counted go to disk: the plain write syncs after its
    // last write too (a writer still appending while the file's start is written back slows
    // both on ext4; and the graph's stop, which closes the file, starts its writeback).
    box_->InjectCaptureStall(kWait);
    const LONGLONG syncing = plat::clock::Now();
    const bool synced = !ec && SyncFile(path, held);
    run.bytes = synced ? held : 0;
    run.spent = run.writing + (plat::clock::Now() - syncing);
    box_->InjectCaptureStall(0);
    const LONGLONG stopping = plat::clock::Now();
    LONG code = 0;
    if (ec || FAILED(graph.Stop()) || graph.NextEvent(0, &code)) {
      run.error = "the capture into the writer failed";
      return run;
    }
    run.stop = plat::clock::Now() - stopping;
    if (!synced) run.error = "cannot bring the capture file to disk";
  }
  std::error_code ec;
  std::filesystem::remove(path, ec);
  return run;
}

}  // namespace bench
