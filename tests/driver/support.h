// Test support for the driver's unit tests: a recording stand-in for the stream class port's
// notifications, SRBs in IRPs of their own, and a fake USB device below the driver that
// answers URBs as the tests script it.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "driver/adapter.h"

namespace drvtest {

// ---------------------------------------------------------------------------------------------
// The port's side of completions

struct Completion {
  PHW_STREAM_REQUEST_BLOCK srb;
  NTSTATUS status;
  bool stream;  // StreamRequestComplete (else DeviceRequestComplete)
  std::thread::id thread;
};
std::vector<Completion> Completions();
void ClearCompletions();
// HW_INITIALIZATION_DATA given to StreamClassRegisterAdapter, and the crossbar registrations.
std::optional<HW_INITIALIZATION_DATA> RegisteredAdapter();
struct CrossbarRegistration {
  PDEVICE_OBJECT pdo;
  GUID category;
  std::vector<BOOL> directions;
  std::vector<KSPIN_MEDIUM> mediums;
};
std::vector<CrossbarRegistration> CrossbarRegistrations();
void FailCrossbarRegistration(NTSTATUS status);

// An SRB in an IRP of its own, with one stream header.
struct TestSrb {
  explicit TestSrb(AdapterContext* ctx, SRB_COMMAND command = SRB_PAGING_OUT_DRIVER,
                   PHW_STREAM_OBJECT stream = nullptr);
  ~TestSrb();
  TestSrb(const TestSrb&) = delete;
  TestSrb& operator=(const TestSrb&) = delete;
  HW_STREAM_REQUEST_BLOCK srb{};
  KSSTREAM_HEADER header{};
  PHW_STREAM_REQUEST_BLOCK get() { return &srb; }
};

// A stream object with its extension.
struct TestStream {
  TestStream(AdapterContext* ctx, ULONG number);
  HW_STREAM_OBJECT object{};
  StreamContext context{};
};

// A zero-filled device extension, as the stream class hands it over.
struct TestAdapter {
  TestAdapter();
  ~TestAdapter();
  AdapterContext* ctx;
  AdapterContext* operator->() { return ctx; }
};

// ---------------------------------------------------------------------------------------------
// The fake USB device

struct VendorRequest {
  UCHAR request;
  USHORT value;
  USHORT index;
  ULONG flags;
  std::vector<UCHAR> data;
};

struct BulkAction {
  enum Kind { Complete, Pend } kind = Complete;
  USBD_STATUS status = USBD_STATUS_SUCCESS;
  ULONG bytes = 0;       // Complete: bytes moved
  ULONG partial = 0;     // Pend: bytes moved when the host cancels
  NTSTATUS irpStatus = STATUS_UNSUCCESSFUL;  // for a failed URB
};

class FakeUsbDevice {
 public:
  FakeUsbDevice();
  ~FakeUsbDevice();
  PDEVICE_OBJECT device() const { return device_; }

  // The running box's descriptors (two bulk OUT, two bulk IN), or a bare bridge's.
  static std::vector<UCHAR> DeviceDescriptorFor(USHORT productId);
  static std::vector<UCHAR> ConfigurationWith(const std::vector<std::pair<UCHAR, USHORT>>& endpoints);
  void UseRunningBox(USHORT maxPacket = 512);
  void UseBareBridge(USHORT productId);

  std::vector<UCHAR> deviceDescriptor;
  std::vector<UCHAR> configuration;
  // What the first read of the configuration (9 bytes) returns, when it is to differ.
  std::optional<std::vector<UCHAR>> configurationHead;
  // Descriptor reads answered with this status (by read number, from 0).
  std::map<int, USBD_STATUS> descriptorFailures;
  USBD_STATUS selectStatus = USBD_STATUS_SUCCESS;
  // Pipe types reported at selection (default bulk).
  std::optional<USBD_PIPE_TYPE> pipeType;

  // Vendor requests: the answer for request number n (from 0); Pend keeps it until cancelled.
  std::function<BulkAction(const VendorRequest&, int n)> vendorAnswer;
  std::vector<VendorRequest> VendorLog();

  // Bulk transfers: the handler of each endpoint address (default: complete all bytes).
  void OnBulk(UCHAR endpoint, std::function<BulkAction(UCHAR* buffer, ULONG length)> handler);
  // Completes the oldest pending transfer of `endpoint` after `fill` wrote into its buffer;
  // false when none is pending.
  bool CompletePending(UCHAR endpoint, const std::function<ULONG(UCHAR*, ULONG)>& fill,
                       USBD_STATUS status = USBD_STATUS_SUCCESS);
  int PendingCount(UCHAR endpoint);
  // Blocks until a transfer of `endpoint` is pending.
  void WaitPending(UCHAR endpoint);
  ULONG selectedMaximumTransferSize() const { return selectedMaxTransfer_; }
  int descriptorReads() const { return descriptorReads_; }

 private:
  static NTSTATUS Dispatch(PDEVICE_OBJECT device, PIRP irp);
  static void Cancel(PDEVICE_OBJECT device, PIRP irp);
  NTSTATUS Handle(PIRP irp, PURB urb);
  NTSTATUS Finish(PIRP irp, PURB urb, const BulkAction& action, ULONG* length);
  NTSTATUS Pend(PIRP irp, UCHAR endpoint, ULONG partial);
  NTSTATUS Select(PIRP irp, PURB urb);

  struct Pending {
    PIRP irp;
    UCHAR endpoint;
  };
  DRIVER_OBJECT driver_{};
  PDEVICE_OBJECT device_ = nullptr;
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<VendorRequest> vendorLog_;
  std::map<UCHAR, std::function<BulkAction(UCHAR*, ULONG)>> bulk_;
  std::deque<Pending> pending_;
  std::map<PVOID, UCHAR> pipeEndpoints_;
  int descriptorReads_ = 0;
  ULONG selectedMaxTransfer_ = 0;
};

// An adapter whose USB device is `usb`, configured and with its pipes mapped.
void AttachUsb(AdapterContext* ctx, FakeUsbDevice& usb);

}  // namespace drvtest
