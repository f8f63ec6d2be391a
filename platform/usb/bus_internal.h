// The bus driver's own records. Not for drivers.
#pragma once
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/usb/host.h"

namespace plat::usb::detail {

class PendingUrb;

// What a pipe, interface or configuration handle points at. Records are never reused while
// the PDO lives, so a stale handle can never name another configuration's pipe.
struct Handle {
  enum Kind : UCHAR { Configuration, Interface, Pipe } kind;
  UCHAR endpoint = 0;
  USBD_PIPE_TYPE type = UsbdPipeTypeControl;
  ULONG maximumTransferSize = 0;
};

// One device instance on the bus: the state behind a PDO (DEVICE_OBJECT::PlatformData).
struct PdoState : std::enable_shared_from_this<PdoState> {
  PDEVICE_OBJECT pdo = nullptr;
  std::shared_ptr<Device> model;
  Speed speed = Speed::High;
  unsigned portNumber = 0;
  std::u16string instanceId;

  std::mutex mutex;  // guards what follows; never held while calling the model
  bool gone = false;  // off the bus, or removed by the PnP manager
  std::vector<std::unique_ptr<Handle>> handles;
  std::unordered_set<const Handle*> pipes;  // the selected configuration's pipes
  // The transfers started and not yet finished, in the order they started: a list through
  // the transfers themselves (each holds itself alive while it is on it).
  PendingUrb* pendingFirst = nullptr;
  PendingUrb* pendingLast = nullptr;
  void AddPendingLocked(PendingUrb* p);
  void RemovePendingLocked(PendingUrb* p);
  // The pending transfers (all, or those of `endpoint`), referenced for the caller.
  std::vector<std::shared_ptr<PendingUrb>> PendingLocked(std::optional<UCHAR> endpoint = {});

  // The pipe a handle names in the selected configuration.
  std::optional<Handle> PipeOf(USBD_PIPE_HANDLE h);
  // Marks the device gone and hands back what was pending, for the caller to complete.
  std::vector<std::shared_ptr<PendingUrb>> TakeGone();
};

// The state behind a PDO of this bus; null for any other device object.
std::shared_ptr<PdoState> StateOf(PDEVICE_OBJECT pdo);

// NTSTATUS of an IRP whose URB ended with `status` (the mapping usb.h documents).
NTSTATUS IrpStatusFor(USBD_STATUS status);
// Writes an URB's outcome: its status and, for transfers, the bytes moved.
void SetUrbResult(PURB urb, USBD_STATUS status, ULONG moved);

// An URB that pends on the bus: a bulk transfer the device holds, or a request that a fault
// keeps from ever completing (no model). It ends exactly once, by the device, by cancellation
// or by the device leaving the bus; the IRP is then completed at DISPATCH_LEVEL in the order the
// transfers ended, as a host controller's completion DPC completes them (pending_urb.cpp).
//
// Cancellation: the cancel routine and Complete() race for the IRP. Whoever clears the cancel
// routine first decides: if Complete() does, no cancel routine will run and it finishes the IRP;
// otherwise the cancel routine is running and the IRP is finished by whichever of the two ends
// last, so that the cancel routine never touches a completed IRP.
class PendingUrb final : public BulkTransfer, public std::enable_shared_from_this<PendingUrb> {
 public:
  PendingUrb(std::shared_ptr<PdoState> state, PIRP irp, PURB urb, std::shared_ptr<Device> model);
  ~PendingUrb() override = default;

  void Complete(USBD_STATUS status, std::uint32_t actual) override;
  bool Completed() const override { return completed_.load(); }

  // Marks the IRP pending, sets the cancel routine and registers the transfer with the device
  // state. Ends the transfer at once (cancelled, or device gone) when it cannot go on: false.
  bool Start();
  // Hands the transfer to the device model (after Start()).
  void Submit();
  // The host gives up on it: the model's CancelBulk, or at once when no model holds it.
  void RequestCancel();

  // The device state's list of pending transfers (under its mutex).
  PendingUrb* pendingPrev = nullptr;
  PendingUrb* pendingNext = nullptr;
  bool listed = false;

 private:
  friend struct CompletionQueue;
  static void CancelRoutine(PDEVICE_OBJECT device, PIRP irp);
  bool Record(USBD_STATUS status, std::uint32_t actual);
  void QueueFinish();
  void CancelNow(Device* model);
  void Finish();  // at DISPATCH_LEVEL, from the completion queue

  // Neither is owned: a model may keep a transfer after it ended, and must not keep itself or
  // the device state alive through it.
  std::weak_ptr<PdoState> state_;
  PIRP irp_;
  PURB urb_;
  std::weak_ptr<Device> model_;
  const bool hasModel_;
  std::atomic<bool> completed_{false};
  std::atomic<int> shares_{2};  // Complete() and a running cancel routine
  USBD_STATUS status_ = USBD_STATUS_PENDING;
  ULONG moved_ = 0;
  std::mutex mutex_;  // guards the two flags below
  bool submitted_ = false;
  bool cancelRequested_ = false;
  std::shared_ptr<PendingUrb> keepAlive_;  // from Start() until the IRP is finished
};

// Returns once every URB that has ended is completed.
void FlushCompletions();

// Fault injection and the URB log (faults.cpp).
struct FaultHit {
  USBD_STATUS status;
  NTSTATUS irpStatus;
  bool hang;
};
// `vendorRequest` < 0 for URBs that are not vendor requests.
std::optional<FaultHit> MatchFault(USHORT function, UCHAR endpoint, int vendorRequest);
void LogUrb(USHORT function);
void ResetTestState();

// IRP dispatch of the bus driver (pdo.cpp).
NTSTATUS DispatchInternalDeviceControl(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS DispatchPnp(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS DispatchPower(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS DispatchCreateClose(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS DispatchOther(PDEVICE_OBJECT device, PIRP irp);


}  // namespace plat::usb::detail
