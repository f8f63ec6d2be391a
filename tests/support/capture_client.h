// A capture client of the stream class port, for tests: it opens a capture pin the way the
// user-mode proxy does and writes what it reads to a file.
//
//  Open     opens the adapter's filter, finds the first pin of the wanted data flow, category
//           and name (KSPROPSETID_Pin), runs the data intersection on each of the pin's ranges
//           in turn as the proxy does (a size query, then the format) and opens the pin with
//           the first format it gets; then reads the pin's allocator framing
//           (KSPROPERTY_CONNECTION_ALLOCATORFRAMING) for the size of each read.
//  Start    PAUSE, submits `Outstanding` reads of FrameSize bytes, RUN. A reader thread waits
//           for the reads in the order they went out, appends each one's DataUsed bytes to the
//           file, records it, and resubmits while running.
//  Stop     STOP, then waits for every outstanding read (they come back cancelled or with data;
//           data that came is kept), cancelling what is still out after a while; closes the
//           pin and the file.
// When the device goes away (a read cannot be submitted, or FailureLimit reads in a row bring
// nothing), the reader ends by itself: it collects what is still out and keeps the file; Stop still closes.
#pragma once
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/clock.h"
#include "platform/ks/client.h"

namespace capclient {

struct Options {
  KSPIN_DATAFLOW DataFlow = KSPIN_DATAFLOW_OUT;
  GUID Category = GUID_NULL;  // GUID_NULL: any
  std::u16string Name;        // KSPROPERTY_PIN_NAME; empty: any
  GUID SubFormat = GUID_NULL;  // only ranges of this subformat; GUID_NULL: any
  ULONG Outstanding = 4;       // reads kept out
  ULONG FrameSize = 0;         // 0: the allocator framing's
  std::string Path;            // host file the data goes to; empty: none
  // Reads in a row that bring no data (failed, or answered empty) before the reader gives up.
  ULONG FailureLimit = 1000;
  // How long Stop waits (clock units) for the reads before it cancels them.
  LONGLONG StopWait = 10 * plat::clock::kUnitsPerSecond;
};

// One completed read.
struct Record {
  NTSTATUS Status = STATUS_PENDING;
  ULONG DataUsed = 0;
  ULONG OptionsFlags = 0;
  LONGLONG PresentationTime = 0;
  LONGLONG Duration = 0;
};

class CaptureClient {
 public:
  CaptureClient() = default;
  ~CaptureClient();
  CaptureClient(const CaptureClient&) = delete;
  CaptureClient& operator=(const CaptureClient&) = delete;

  NTSTATUS Open(ULONG adapterId, const Options& options);
  NTSTATUS Start();
  // Returns the status of the STOP request (STATUS_DEVICE_NOT_CONNECTED once the device is gone).
  NTSTATUS Stop();

  ULONG Pin() const { return pin_; }
  const std::vector<unsigned char>& Format() const { return format_; }
  const KSALLOCATOR_FRAMING& Framing() const { return framing_; }
  ULONG FrameSize() const { return frameSize_; }
  plat::ks::Stream* Stream() const { return stream_.get(); }

  std::vector<Record> Records();
  ULONGLONG Bytes();
  // Waits (clock units) until at least `bytes` have come, or the reader ended.
  bool WaitForBytes(ULONGLONG bytes, LONGLONG units);
  bool WaitForRecords(std::size_t count, LONGLONG units);
  // The reader ended by itself; EndStatus says why (the failing status).
  bool Ended();
  NTSTATUS EndStatus();
  bool FileFailed();  // a write to the file failed

 private:
  struct Slot {
    std::vector<unsigned char> Buffer;
    KSSTREAM_HEADER Header{};
    plat::ks::DataRequestPtr Request;
  };
  NTSTATUS FindPin(ULONG* pin);
  NTSTATUS Negotiate(ULONG pin);
  bool SubmitSlot(Slot& slot);
  void Reader();
  void Complete(Slot& slot);
  bool Stopping();
  void Finish();

  Options options_;
  plat::ks::FilterPtr filter_;
  plat::ks::StreamPtr stream_;
  ULONG pin_ = 0;
  std::vector<unsigned char> format_;
  KSALLOCATOR_FRAMING framing_{};
  ULONG frameSize_ = 0;
  std::FILE* file_ = nullptr;

  std::deque<Slot> slots_;  // in the order they went out; the reader's alone once started
  std::thread reader_;
  std::mutex m_;
  std::condition_variable cv_;
  bool stopping_ = false;
  bool ended_ = false;
  bool readerDone_ = false;
  bool fileFailed_ = false;
  NTSTATUS endStatus_ = STATUS_SUCCESS;
  ULONGLONG bytes_ = 0;
  std::vector<Record> records_;
};

}  // namespace capclient
