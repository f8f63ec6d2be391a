// A capture as any DirectShow client makes it: the box's capture filter and crossbar from the
// system device enumerator, the encoder settings through IAvBoxDevice, the input routed through
// IAMCrossbar, and capture pin -> Infinite Pin Tee -> the filter library's file writer.
#pragma once
#include <string>

#include "common/avbox_device.h"
#include "platform/dshow/axextend.h"
#include "platform/dshow/control.h"
#include "platform/dshow/pinutil.h"

namespace graphjob {

using plat::dshow::ComPtr;

// A registration tool's step: loads `module` and calls its export `entry`
// ("DllRegisterServer" or "DllUnregisterServer").
HRESULT CallServerExport(const std::string& module, const char* entry);

// The first MPEG video sequence header of a stream.
struct SequenceHeader {
  unsigned width = 0;
  unsigned height = 0;
  unsigned long bitRate = 0;  // bit/s
};
bool FindSequenceHeader(const unsigned char* data, std::size_t size, SequenceHeader* header);

class CaptureGraph {
 public:
  // COM must be up on the calling thread.
  CaptureGraph() = default;
  ~CaptureGraph();
  CaptureGraph(const CaptureGraph&) = delete;
  CaptureGraph& operator=(const CaptureGraph&) = delete;

  // What the last failing step was, for the user.
  const std::string& error() const { return error_; }

  // Binds the first video capture device and the crossbar, puts both in a new graph and probes
  // the device through IKsPropertySet until it stops answering "not ready" (up to `units`).
  HRESULT Open(LONGLONG units, DeviceInfo* info = nullptr);
  // The capture filter's IAvBoxDevice (the library's handler, aggregated by the proxy).
  IAvBoxDevice* Device() const { return device_.Get(); }
  IBaseFilter* CaptureFilter() const { return capture_.Get(); }
  IBaseFilter* Writer() const { return writer_.Get(); }
  IGraphBuilder* Graph() const { return graph_.Get(); }
  // Connects the crossbar to the capture filter and routes the video decoder's output to the
  // first input of the physical connector type (PhysConn_Video_Composite ...).
  HRESULT RouteVideoInput(LONG physicalType);
  // capture pin `pinName` -> Infinite Pin Tee -> the library's file writer on `path`.
  HRESULT BuildFileBranch(const std::u16string& pinName, const std::string& path);
  HRESULT Run();
  HRESULT Stop();
  // The next graph event within `units` of clock time: false when none came.
  bool NextEvent(LONGLONG units, LONG* code, LONG_PTR* param1 = nullptr);

 private:
  HRESULT Fail(HRESULT hr, const std::string& what);

  std::string error_;
  ComPtr<IGraphBuilder> graph_;
  ComPtr<IBaseFilter> capture_;
  ComPtr<IBaseFilter> crossbar_;
  ComPtr<IBaseFilter> writer_;
  ComPtr<IKsPropertySet> props_;
  ComPtr<IAvBoxDevice> device_;
};

}  // namespace graphjob
