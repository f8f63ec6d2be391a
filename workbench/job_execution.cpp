// Job execution: a job record turned into the device graph's branches, the settings sent to the
// device, and the graph run or stopped. Everything stays in the graph between jobs; each call
// keeps what fits and rebuilds the rest.
#include <cstring>

#include "platform/win32/windows.h"
#include "workbench/device_controller.h"
#include "workbench/dshow_util.h"
#include "workbench/utilities.h"

namespace {

// The encoder fields a job sends: stream type, variable bit rate, bit rate, size, audio format,
// sampling-rate index and audio bit-rate index, plus bit 11, which the driver ignores; the peak
// bit rate only with a variable bit rate.
constexpr FieldMask kJobEncoderFields = 0xF4E;
constexpr FieldMask kJobEncoderFieldsVbr = 0xF5E;

constexpr LONG kStreamTypeMpeg2 = 2;
constexpr LONG kSampleRate48k = 2;

// Input types of PlayToDevice, capture types of InsertTee.
constexpr int kInputLive = 1;
constexpr int kInputMpegFile = 2;
constexpr int kInputDvFile = 3;
constexpr int kCaptureMpeg = 2;
constexpr int kCaptureDv = 3;

bool IsLiveKind(int kind) { return kind == KIND_COMPOSITE || kind == KIND_SVIDEO || kind == KIND_DV_CAMERA; }
bool IsFileKind(int kind) { return kind == KIND_MPEG_FILE || kind == KIND_DV_FILE; }

LONG CrossbarInputOf(int kind) {
  switch (kind) {
    case KIND_SVIDEO:
      return PhysConn_Video_SVideo;
    case KIND_DV_CAMERA:
      return PhysConn_Video_1394;
    default:
      return PhysConn_Video_Composite;
  }
}

const char* FormatWord(int kind) { return kind == KIND_MPEG_FILE ? "MPEG" : "DV"; }

// A preview is possible behind the MPEG encoder only for the streams the decoder takes.
bool PreviewAllowed(const JobRequest& job) {
  if (job.Destination == KIND_DV_FILE) return true;
  return job.Destination == KIND_MPEG_FILE &&
         (job.Encoder.StreamType == kStreamTypeMpeg2 || job.Encoder.SampleRateIndex == kSampleRate48k);
}

bool ValidSourceFile(const char* path) {
  ULONGLONG size = 0;
  return IsNonEmpty(path) && GetFileSize64(path, &size) && size > 0;
}

}  // namespace

// The outermost PrepareJob holds back what would run a job inside a job: the graph's events
// wait in their queue and are asked for again once the call is over (a message box inside the
// call runs the message loop), and a failed preview reaches the callback only at the end, so
// that the dialog's answer to it, another PrepareJob, starts from a finished job.
class CDeviceController::JobScope {
 public:
  explicit JobScope(CDeviceController* c) : c_(c), busy_(c) { ++c_->jobDepth_; }
  ~JobScope() {
    if (--c_->jobDepth_ > 0) return;
    if (c_->previewFailed_) {
      c_->previewFailed_ = false;
      if (c_->Callback) c_->Callback->OnGraphEvent(c_, EC_PREVIEW_FAILED, 0, 0);
    }
    if (c_->eventsDeferred_) {
      c_->eventsDeferred_ = false;
      if (c_->NotifyWindow && c_->NotifyWindow->m_hWnd)
        PostMessageA(c_->NotifyWindow->m_hWnd, WM_GRAPHNOTIFY, 0, 0);
    }
  }
  JobScope(const JobScope&) = delete;
  JobScope& operator=(const JobScope&) = delete;

 private:
  CDeviceController* c_;
  BusyScope busy_;
};

HRESULT CDeviceController::ProcessEvents() {
  if (jobDepth_ > 0) {
    eventsDeferred_ = true;
    return S_OK;
  }
  return CGraphManager::ProcessEvents();
}

bool CDeviceController::JobFailed(const char* text) {
  if (Callback) Callback->ShowMessage(text, MB_ICONERROR);
  return false;
}

void CDeviceController::RewindFileSource() {
  if (!MediaSeeking) return;
  LONGLONG start = 0, stop = 0;
  MediaSeeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, &stop, AM_SEEKING_NoPositioning);
}

bool CDeviceController::RunJobGraph() {
  CStatusScope status(this, "Starting graph...");
  if (FAILED(Run())) return JobFailed("Unable to start graph.");
  RunStartTick = GetTickCount();
  return true;
}

bool CDeviceController::PrepareJob(JobRequest* job) {
  if (!job) return false;
  JobScope scope(this);
  RunStartTick = 0;

  // The preview, where the destination allows one; the user's mixer switch comes back
  // when none is shown.
  if (job->Preview) job->Preview = PreviewAllowed(*job);
  if (!job->Preview) {
    MixerLine.Restore();
    TeardownPreview();
  }

  // A conversion set up by the last job goes unless this job is one too.
  if (IsFileToDevice() && !(job->Source == KIND_DV_FILE && job->Destination == KIND_MPEG_FILE)) {
    TeardownSource();
    TeardownDeviceOutput();
  }

  // The input.
  int inputType = kInputLive;
  const char* path = "";
  if (IsFileKind(job->Source)) {
    inputType = job->Source == KIND_MPEG_FILE ? kInputMpegFile : kInputDvFile;
    path = job->SourcePath ? job->SourcePath : "";
    if (!ValidSourceFile(path)) {
      if (IsNonEmpty(path) && job->Running)
        JobFailed(FormatTemp("The file specified is not a valid file for playback:\n\n%s"
                             "\n\nPlease recapture this file or select another one.",
                             path));
      TeardownSource();
      TeardownDeviceOutput();
      // A playback on the computer would otherwise go on with the last file.
      if (PlaybackGraphBuilt) StopAndWait();
      return false;
    }
  }

  // The file played on the computer: the graph becomes a playback graph.
  if (job->Destination == KIND_PC_PREVIEW) {
    if (!PlaybackGraphBuilt) {
      TeardownPlayback();
      PlaybackGraphBuilt = true;
    }
    return StartFilePlayback(job);
  }

  // Back from a playback graph: the device's capture filter returns.
  if (PlaybackGraphBuilt) {
    TeardownPlayback();
    if (!Graph || !CaptureFilter || FAILED(Graph->AddFilter(CaptureFilter.Get(), u"KS Capture")))
      return JobFailed("Unable to initialize playback.");
    Crossbar.Reset();
    FindCrossbar();
    PlaybackGraphBuilt = false;
  }

  CStatusScope inputStatus(this, "Initialize input...");
  // The device's input side.
  if (FAILED(PlayToDevice(inputType, path))) return JobFailed("Unable to initialize input.");
  // A file plays from its start.
  RewindFileSource();

  // The device's output side.
  if (job->Destination == KIND_MPEG_FILE || job->Destination == KIND_DV_FILE) {
    StopAndWait();
    TeardownPreview();
    CStatusScope captureStatus(this, "Initializing capture...");
    if (FAILED(InsertTee(job->Destination == KIND_MPEG_FILE ? kCaptureMpeg : kCaptureDv)))
      return JobFailed("Unable to initialize capture mode.");
    const bool conversion = IsFileToDevice();
    if (!conversion && Decoder) {
      if (SetTvFormat(static_cast<LONG>(job->Standard)) != S_OK)
        return JobFailed("Unable to set analog video standard.");
      if (SetLastResult(Decoder->put_VCRHorizontalLocking(job->SourceIsVcr ? 1 : 0)) != S_OK)
        return JobFailed("Unable to set source signal type.");
    }
    if (job->Destination == KIND_MPEG_FILE && AvBoxDevice) {
      const FieldMask mask = job->Encoder.VbrEnabled == 1 ? kJobEncoderFieldsVbr : kJobEncoderFields;
      if (FAILED(SetLastResult(AvBoxDevice->SetEncoderConfig(mask, &job->Encoder))))
        return JobFailed("Unable to change MPEG settings for device.");
      if (job->Source == KIND_DV_FILE && SupportsConversion) {
        // The same buffer is the instance and the data.
        ULONG noPreview = job->Preview ? 0 : 1;
        const HRESULT hr = KsPropertySet ? KsPropertySet->Set(PROPSETID_AvBoxDevice, KSPROPERTY_AVBOX_CONVERTNOPREVIEW,
                                                              &noPreview, sizeof noPreview, &noPreview, sizeof noPreview)
                                         : E_NOINTERFACE;
        if (FAILED(SetLastResult(hr))) return JobFailed("Unable to change conversion settings.");
      }
    }
    if (Crossbar && IsLiveKind(job->Source)) SelectInput(CrossbarInputOf(job->Source), true);
    // A tee that is not fed would record nothing while the job reports success.
    if (FAILED(ReconnectSourceToTee())) return JobFailed("Unable to initialize capture mode.");
    SplitDvType2 = job->DvType2;
    if (job->Running) {
      // Running without a file would record nothing and still report a recording.
      if (!IsNonEmpty(job->DestinationPath) || FAILED(SetCaptureFile(job->DestinationPath)))
        return JobFailed("Unable to initialize recording.");
    } else {
      TeardownCaptureFile();
    }
  } else {
    TeardownSource();
  }

  // Nothing runs without a tee or a file.
  if (!FileSource && !TeeSourcePin) return true;

  // The preview; a conversion shows one only while it runs.
  if (job->Preview && (!IsFileToDevice() || job->Running)) {
    MixerLine.SwitchOn();
    HRESULT hr;
    {
      CStatusScope previewStatus(this, "Initializing preview...");
      hr = BuildPreview(job->UseVmr9, nullptr);
    }
    if (FAILED(hr)) {
      JobFailed(LoadStringTemp(IDS_NO_MPEG_DECODER));
      MixerLine.Restore();
      previewFailed_ = true;
    }
  }

  // Run for a recording or a preview, else stop.
  if (job->Running || VideoWindow) return RunJobGraph();
  StopAndWait();
  return true;
}

bool CDeviceController::StartFilePlayback(const JobRequest* job) {
  if (!job) return false;
  JobScope scope(this);
  if (FAILED(OpenPlayback(job->UseVmr9, job->SourcePath))) return JobFailed(LoadStringTemp(IDS_NO_MPEG_DECODER));
  RewindFileSource();
  if (!job->Running) {
    StopAndWait();
    return true;
  }
  return RunJobGraph();
}

void CDeviceController::DescribeJob(int source, int destination, CString& text) {
  text.Empty();
  CString sourceName, destinationName;
  if (!KindName(source, sourceName) || !KindName(destination, destinationName)) return;
  if (IsLiveKind(source))
    text.Format("Capture video from %s input to %s file", sourceName.GetString(), FormatWord(destination));
  else if (IsFileKind(destination))
    text.Format("Convert %s file to %s file", FormatWord(source), FormatWord(destination));
  else
    text.Format("Play %s file to %s output", FormatWord(source), destinationName.GetString());
}
