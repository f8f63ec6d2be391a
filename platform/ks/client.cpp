// The client interface: requests become IRPs on the adapter's FDO.
#include "platform/ks/client.h"

#include <cstring>

#include "platform/base/strings.h"
#include "platform/kernel/host_thread.h"
#include "platform/ks/internal.h"

namespace plat::ks {

using port::Adapter;
using port::AdapterState;
using port::PortLock;

// Builds client requests, sends them to the adapter's FDO and carries the results back. A caller
// finds an adapter, opens a Filter on it and opens Streams from that filter; each holds a shared
// reference to the adapter record and the file object that its IRPs name. Synchronous calls fill a
// Call and go through CallAndWait, which hands it to Send and sleeps until OnIrpDone signals. Data
// requests use the same Send, but a DataRequestImpl owns the Pending, so the caller can wait, poll
// or cancel. The adapter list and the stream records are read under PortLock, while the IRP path
// counts itself in IoRefs instead.
class Filter {
 public:
  std::shared_ptr<Adapter> adapter;
  // The port gets this member's address as the IRP's FileObject, so the Filter must stay at one
  // address from create to close; it is made with make_shared and handed out by pointer.
  port::PortFile file;
  ~Filter();
};

// Submit needs shared_from_this so that a data request can hold its stream; a Stream must
// therefore be owned by a shared_ptr before data is submitted on it.
class Stream : public std::enable_shared_from_this<Stream> {
 public:
  std::shared_ptr<Adapter> adapter;
  port::PortFile file;
  ~Stream() {
    // Data requests hold a StreamPtr, so none is left when this runs: the close has no request of
    // this client in flight, and spareIrps needs no lock.
    CloseStream(*this);
    for (PIRP irp : spareIrps) IoFreeIrp(irp);
  }
  // The IRPs of finished data requests, kept for the next ones: a stream of reads allocates
  // none after its first requests.
  PIRP TakeIrp() {
    std::lock_guard<std::mutex> g(spareLock);
    // Null is a normal answer: Send then allocates a new IRP.
    if (spareIrps.empty()) return nullptr;
    PIRP irp = spareIrps.back();
    spareIrps.pop_back();
    return irp;
  }
  void KeepIrp(PIRP irp) {
    {
      std::lock_guard<std::mutex> g(spareLock);
      // With 64 IRPs already kept, the next one is freed. The inner block ends first, so IoFreeIrp
      // runs without spareLock.
      if (spareIrps.size() < kSpareIrps) {
        spareIrps.push_back(irp);
        return;
      }
    }
    IoFreeIrp(irp);
  }

 private:
  static constexpr std::size_t kSpareIrps = 64;
  // Guards spareIrps alone. It is separate from PortLock, so recycling an IRP does not contend
  // with the port.
  std::mutex spareLock;
  std::vector<PIRP> spareIrps;
};

namespace {

// Copies the record, so the result can be used after PortLock is dropped; the callers here hold
// that lock while it runs.
AdapterInfo InfoOf(const Adapter& a) {
  AdapterInfo i;
  i.Id = a.Id;
  i.InstanceId = a.InstanceId;
  i.FriendlyName = a.FriendlyName;
  i.Pdo = a.Pdo;
  i.StreamCount = a.Header.NumberOfStreams;
  i.Categories = a.Categories;
  i.Interfaces = a.Interfaces;
  return i;
}

bool HasPath(const Adapter& a, std::u16string_view path) {
  for (auto& rec : a.Interfaces)
    if (plat::EqualsNoCase(rec.DevicePath, path)) return true;
  return false;
}

// A client inside the FDO's dispatch keeps the FDO from going away (removal waits for it).
// Counted without the port's lock, which the minidriver's completions need at the same time:
// the count goes up before the state is read, so that a removal, which changes the state
// before it waits for the count, either is seen here or waits for this client.
void Release(Adapter* a) {
  // fetch_sub gives the count before the decrement, so 1 means this was the last client. While the
  // adapter is Started no removal waits for the count, and the common path skips the lock. The
  // state is read after the count has dropped, so the caller must still hold its own reference to
  // the adapter record.
  if (a->IoRefs.fetch_sub(1) != 1 || a->State.load() == AdapterState::Started) return;
  std::lock_guard<std::mutex> g(PortLock());  // a removal may wait for the last client
  port::NotifyIfDrainedLocked(a);
}

NTSTATUS Acquire(Adapter* a, bool closing) {
  a->IoRefs.fetch_add(1);
  const AdapterState state = a->State.load();
  // Closes are let through after a surprise removal as well, so that open files can still be
  // closed; other calls need Started.
  if (state == AdapterState::Started || (closing && state == AdapterState::SurpriseRemoved))
    return STATUS_SUCCESS;
  // A refused caller's count is given back here, so Release must be called only after success.
  Release(a);
  // Relies on the order of AdapterState: values below Started mean not ready yet, the other
  // refused ones mean gone.
  return state < AdapterState::Started ? STATUS_DEVICE_NOT_READY : STATUS_DEVICE_NOT_CONNECTED;
}

// One IRP on the FDO, waited for by its sender.
struct Call {
  UCHAR Major = IRP_MJ_DEVICE_CONTROL;
  port::PortFile* File = nullptr;
  ULONG Code = 0;
  void* Input = nullptr;  // Type3InputBuffer, or the create's KSPIN_CONNECT
  ULONG InputLength = 0;
  void* User = nullptr;  // UserBuffer
  ULONG OutputLength = 0;
  // Lets Acquire accept an adapter in SurpriseRemoved.
  bool Closing = false;
};

// The completion routine's context. It must outlive the IRP, so its owner waits for Done before
// letting it go; Status and Information hold the result only once Done is set.
struct Pending {
  PIRP Irp = nullptr;
  port::Signal Done;
  NTSTATUS Status = STATUS_PENDING;
  ULONG Information = 0;
};

NTSTATUS OnIrpDone(PDEVICE_OBJECT, PIRP irp, PVOID context) {
  auto* p = static_cast<Pending*>(context);
  p->Status = irp->IoStatus.Status;
  p->Information = static_cast<ULONG>(irp->IoStatus.Information);
  // Must come last: once Done is set, the waiter may free the IRP and destroy the Pending, so
  // neither is touched afterwards.
  p->Done.Set();
  return STATUS_MORE_PROCESSING_REQUIRED;  // the sender frees the IRP
}

}  // namespace

bool port::IsPortClientIrp(PIRP irp) {
  // The FDO's location is the IRP's top one, so that no other completion routine runs.
  return irp->CurrentLocation == irp->StackCount &&
         IoGetCurrentIrpStackLocation(irp)->CompletionRoutine == OnIrpDone;
}

namespace {

// Sends the call, in `spare` when it is an IRP of the FDO that is done with; on success `p`
// completes later (its IRP is the caller's to free). A spare the call does not take is freed.
NTSTATUS Send(Adapter* a, const Call& c, Pending* p, PIRP spare = nullptr) {
  // This count covers the dispatch call alone: it is given back below even when the IRP is still
  // pending. Each early return after it must call Release.
  NTSTATUS status = Acquire(a, c.Closing);
  if (!NT_SUCCESS(status)) {
    if (spare) IoFreeIrp(spare);
    return status;
  }
  PIRP irp = spare;
  // A spare fits only if it has as many stack locations as the FDO needs now; otherwise it is
  // freed and a new one allocated.
  if (irp != nullptr && irp->StackCount == a->Fdo->StackSize) {
    IoReuseIrp(irp, STATUS_SUCCESS);
  } else {
    if (irp) IoFreeIrp(irp);
    irp = IoAllocateIrp(a->Fdo->StackSize, FALSE);
  }
  if (!irp) {
    Release(a);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  irp->RequestorMode = UserMode;
  irp->UserBuffer = c.User;
  // The result the sender sees if the IRP is completed without a status being set.
  irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
  PIO_STACK_LOCATION s = IoGetNextIrpStackLocation(irp);
  s->MajorFunction = c.Major;
  s->FileObject = c.File;
  if (c.Major == IRP_MJ_CREATE) {
    s->Parameters.Others.Argument1 = c.Input;
    // The length itself travels in the pointer-sized argument; it is not an address.
    s->Parameters.Others.Argument2 = reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(c.InputLength));
  } else if (c.Major == IRP_MJ_DEVICE_CONTROL) {
    s->Parameters.DeviceIoControl.IoControlCode = c.Code;
    s->Parameters.DeviceIoControl.Type3InputBuffer = c.Input;
    s->Parameters.DeviceIoControl.InputBufferLength = c.InputLength;
    s->Parameters.DeviceIoControl.OutputBufferLength = c.OutputLength;
  }
  // The three TRUEs ask for the routine on success, on error and on cancel. Without any one of
  // them, a request ending that way would never set Done and its waiter would hang.
  IoSetCompletionRoutine(irp, OnIrpDone, p, TRUE, TRUE, TRUE);
  // Must be stored before IoCallDriver, which may complete the IRP before it returns.
  p->Irp = irp;
  // The return value is dropped because the outcome arrives through OnIrpDone, whether the IRP
  // completes inside this call or later. Neither irp nor p is used after it.
  IoCallDriver(a->Fdo, irp);
  Release(a);
  // Means that the IRP was sent, not that the request succeeded; that is in p->Status once Done is
  // set.
  return STATUS_SUCCESS;
}

NTSTATUS CallAndWait(Adapter* a, const Call& c, ULONG* returned) {
  Pending p;
  NTSTATUS status = Send(a, c, &p);
  if (NT_SUCCESS(status)) {
    // The Pending and often the call's buffers are on the caller's stack, so this wait has no
    // limit: returning earlier would leave the IRP pointing at dead memory.
    p.Done.Wait();
    IoFreeIrp(p.Irp);
    // The request's own status replaces the send status. When nothing was sent, the send error
    // stays and `returned` becomes 0.
    status = p.Status;
    if (returned) *returned = p.Information;
  } else if (returned) {
    *returned = 0;
  }
  return status;
}

// While sent_ is true the object owns p_.Irp, which is either in flight or done. While it is false
// there is no IRP to cancel or recycle, and a failed send is recorded as a finished request.
class DataRequestImpl : public DataRequest {
 public:
  DataRequestImpl(StreamPtr stream) : stream_(std::move(stream)) {}
  ~DataRequestImpl() override {
    if (!sent_) return;
    if (!p_.Done.IsSet()) {
      Cancel();
      // Cancelling only asks for an early end. The completion still writes into p_, so the object
      // must not go before Done is set.
      p_.Done.Wait();
    }
    // stream_ is released after this body. If it was the stream's last reference, ~Stream then
    // frees the IRP just kept.
    stream_->KeepIrp(p_.Irp);
  }
  Stream* Of() const { return stream_.get(); }
  // Sends the call; a request that is done goes again in its own IRP.
  NTSTATUS Start(const Call& c) {
    // An earlier request in this object must be done before Start, since its IRP and Pending are
    // taken over here; Submit checks that.
    PIRP spare = sent_ ? p_.Irp : stream_->TakeIrp();
    // Send owns the spare from here and frees it on failure, so sent_ is cleared first; otherwise
    // the destructor would put a freed IRP back into the stream's spares.
    sent_ = false;
    p_.Irp = nullptr;
    p_.Status = STATUS_PENDING;
    p_.Information = 0;
    p_.Done.Reset();
    NTSTATUS status = Send(stream_->adapter.get(), c, &p_, spare);
    if (NT_SUCCESS(status)) {
      sent_ = true;
    } else {
      // A request that could not be sent is finished at once with the send error, so Wait returns
      // and callers need no separate error path.
      p_.Status = status;
      p_.Done.Set();
    }
    return status;
  }
  bool Wait(LONGLONG units) override {
    // The reader gets the processor back soon after its request completes, as a satisfied
    // wait is boosted on the platform: a busy machine would otherwise hold it for a whole
    // slice while the capture runs out of requests.
    if (!p_.Done.IsSet()) plat::kernel::host::ShortenCallingThreadSlice();
    return p_.Done.Wait(units);
  }
  bool Done() override { return p_.Done.IsSet(); }
  // OnIrpDone fills in the result before it sets Done, so the fields are read only after Done is
  // seen; until then the answer is STATUS_PENDING.
  NTSTATUS Status() override { return Done() ? p_.Status : STATUS_PENDING; }
  ULONG Information() override { return Done() ? p_.Information : 0; }
  void Cancel() override {
    // The IRP is kept until the object is reused or destroyed, so a completion between this test
    // and IoCancelIrp still leaves p_.Irp pointing at an allocated IRP.
    if (sent_ && !p_.Done.IsSet()) IoCancelIrp(p_.Irp);
  }

 private:
  StreamPtr stream_;
  Pending p_;
  bool sent_ = false;
};

DataRequestPtr Submit(Stream& stream, KSSTREAM_HEADER* headers, ULONG count, ULONG code,
                      DataRequestPtr reuse = nullptr) {
  // The request keeps its stream (and so the stream's adapter record) while it lives.
  std::shared_ptr<DataRequestImpl> r;
  // A use count of 1 means that the caller moved in its only reference, so nobody else can be
  // waiting on the request or reading its result when Start resets it.
  if (reuse && reuse.use_count() == 1 && reuse->Done()) {
    auto* spent = static_cast<DataRequestImpl*>(reuse.get());
    if (spent->Of() == &stream) r = std::static_pointer_cast<DataRequestImpl>(std::move(reuse));
  }
  // Drops a request that did not qualify. If this was the last reference to one still in flight,
  // its destructor cancels it and waits here.
  reuse.reset();
  if (!r) r = std::make_shared<DataRequestImpl>(stream.shared_from_this());
  Call c;
  c.File = &stream.file;
  c.Code = code;
  c.User = headers;
  // The first header's Size stands for all of them: 3 headers of 64 bytes give 192. Null headers
  // or a count of 0 give 0.
  c.OutputLength = headers && count ? count * headers->Size : 0;
  // The status is not lost: the request returned carries it, so callers get a non-null request
  // even when the send failed.
  r->Start(c);
  return r;
}

NTSTATUS PortSrb(Adapter* a, port::PortFile* file, SRB_COMMAND command, SrbCommandData* data,
                 ULONG* returned) {
  port::PortSrbRequest req{};
  req.Command = command;
  if (data) req.CommandData = *data;
  Call c;
  c.File = file;
  c.Code = port::IOCTL_STREAMCLASS_SRB;
  c.Input = &req;
  c.InputLength = sizeof req;
  NTSTATUS status = CallAndWait(a, c, returned);
  // Copied back on failure too, because the port may have put an answer beside an error status. If
  // nothing was sent, the caller gets its own values back.
  if (data) *data = req.CommandData;
  return status;
}

NTSTATUS Property(Adapter* a, port::PortFile* file, KSPROPERTY* property, ULONG propertySize,
                  void* data, ULONG dataSize, ULONG* returned) {
  Call c;
  c.File = file;
  c.Code = IOCTL_KS_PROPERTY;
  c.Input = property;
  c.InputLength = propertySize;
  c.User = data;
  c.OutputLength = dataSize;
  return CallAndWait(a, c, returned);
}

}  // namespace

Filter::~Filter() {
  if (!file.Opened) return;
  Call c;
  c.Major = IRP_MJ_CLOSE;
  c.File = &file;
  c.Closing = true;
  // A destructor has nobody to report to, so the status is dropped. A file that was never opened
  // sends no close.
  CallAndWait(adapter.get(), c, nullptr);
}

std::vector<AdapterInfo> StartedAdapters() {
  std::vector<AdapterInfo> v;
  std::lock_guard<std::mutex> g(PortLock());
  for (auto& a : port::AdapterList())
    if (a->State == AdapterState::Started) v.push_back(InfoOf(*a));
  return v;
}

bool FindAdapter(std::u16string_view devicePath, AdapterInfo* info) {
  std::lock_guard<std::mutex> g(PortLock());
  for (auto& a : port::AdapterList()) {
    if (a->State == AdapterState::Started && HasPath(*a, devicePath)) {
      // Written only on a match; on false the caller's info keeps its old contents.
      if (info) *info = InfoOf(*a);
      return true;
    }
  }
  return false;
}

bool WaitForAdapter(const std::function<bool(const AdapterInfo&)>& match, LONGLONG units,
                    AdapterInfo* found) {
  std::unique_lock<std::mutex> l(PortLock());
  // The test runs with PortLock held and builds a fresh AdapterInfo for each started adapter, so
  // match sees a copy and not the port's record. The first match in list order wins.
  return plat::clock::WaitFor(port::AdaptersCv(), l, units, [&] {
    for (auto& a : port::AdapterList()) {
      if (a->State != AdapterState::Started) continue;
      AdapterInfo i = InfoOf(*a);
      if (!match || match(i)) {
        if (found) *found = std::move(i);
        return true;
      }
    }
    return false;
  });
}

static NTSTATUS OpenFilterOf(std::shared_ptr<Adapter> a, FilterPtr* filter) {
  *filter = nullptr;
  if (!a) return STATUS_OBJECT_NAME_NOT_FOUND;
  auto f = std::make_shared<Filter>();
  // Stored before the create is sent, because the filter's destructor needs the adapter if the
  // file was opened.
  f->adapter = std::move(a);
  Call c;
  c.Major = IRP_MJ_CREATE;
  c.File = &f->file;
  NTSTATUS status = CallAndWait(f->adapter.get(), c, nullptr);
  if (NT_SUCCESS(status)) *filter = std::move(f);
  return status;
}

NTSTATUS OpenFilter(ULONG adapterId, FilterPtr* filter) {
  std::shared_ptr<Adapter> found;
  {
    // The lock covers the search alone. Opening with it held could deadlock, as Release may take
    // the same mutex; the shared_ptr copy keeps the record alive in between. The state is not
    // checked here, so Acquire reports an adapter that is not started as not ready or not
    // connected, rather than not found.
    std::lock_guard<std::mutex> g(PortLock());
    for (auto& a : port::AdapterList())
      if (a->Id == adapterId) found = a;
  }
  return OpenFilterOf(std::move(found), filter);
}

NTSTATUS OpenFilter(std::u16string_view devicePath, FilterPtr* filter) {
  std::shared_ptr<Adapter> found;
  {
    std::lock_guard<std::mutex> g(PortLock());
    // The loop does not stop at a match, so the last adapter in the list with this path is opened,
    // whatever its state; FindAdapter gives the first started one.
    for (auto& a : port::AdapterList())
      if (HasPath(*a, devicePath)) found = a;
  }
  return OpenFilterOf(std::move(found), filter);
}

NTSTATUS PropertyRequest(Filter& filter, KSPROPERTY* property, ULONG propertySize, void* data,
                         ULONG dataSize, ULONG* returned) {
  return Property(filter.adapter.get(), &filter.file, property, propertySize, data, dataSize,
                  returned);
}

NTSTATUS GetProperty(Filter& filter, const GUID& set, ULONG id, void* data, ULONG dataSize,
                     ULONG* returned) {
  KSPROPERTY p{set, id, KSPROPERTY_TYPE_GET};
  return PropertyRequest(filter, &p, sizeof p, data, dataSize, returned);
}

NTSTATUS SetProperty(Filter& filter, const GUID& set, ULONG id, const void* data, ULONG dataSize) {
  KSPROPERTY p{set, id, KSPROPERTY_TYPE_SET};
  return PropertyRequest(filter, &p, sizeof p, const_cast<void*>(data), dataSize, nullptr);
}

NTSTATUS SetPowerState(Filter& filter, DEVICE_POWER_STATE state) {
  SrbCommandData d{};
  d.DeviceState = state;
  return DeviceRequest(filter, SRB_CHANGE_POWER_STATE, &d, nullptr);
}

NTSTATUS DataIntersection(Filter& filter, ULONG streamNumber, const KSDATARANGE* range,
                          void* format, ULONG formatSize, ULONG* returned) {
  // Both info and d live on this stack frame, which is enough because DeviceRequest returns only
  // after the request has completed.
  STREAM_DATA_INTERSECT_INFO info{streamNumber, const_cast<KSDATARANGE*>(range), format,
                                  formatSize};
  SrbCommandData d{};
  d.IntersectInfo = &info;
  return DeviceRequest(filter, SRB_GET_DATA_INTERSECTION, &d, returned);
}

NTSTATUS DeviceRequest(Filter& filter, SRB_COMMAND command, SrbCommandData* data, ULONG* returned) {
  return PortSrb(filter.adapter.get(), &filter.file, command, data, returned);
}

NTSTATUS GetPinProperty(Filter& filter, ULONG id, ULONG pin, void* data, ULONG dataSize,
                        ULONG* returned) {
  // The KSPROPERTY is the first part of the KSP_PIN. The whole size must be passed with it, or the
  // pin number would lie outside the property buffer.
  KSP_PIN p{{KSPROPSETID_Pin, id, KSPROPERTY_TYPE_GET}, pin, 0};
  return PropertyRequest(filter, &p.Property, sizeof p, data, dataSize, returned);
}

NTSTATUS PinCount(Filter& filter, ULONG* count) {
  return GetProperty(filter, KSPROPSETID_Pin, KSPROPERTY_PIN_CTYPES, count, sizeof *count, nullptr);
}

NTSTATUS PinInstances(Filter& filter, ULONG pin, KSPIN_CINSTANCES* instances) {
  return GetPinProperty(filter, KSPROPERTY_PIN_CINSTANCES, pin, instances, sizeof *instances,
                        nullptr);
}

NTSTATUS PinDataFlow(Filter& filter, ULONG pin, KSPIN_DATAFLOW* flow) {
  // Read into a local, so *flow is unchanged when the request fails.
  ULONG v = 0;
  NTSTATUS status = GetPinProperty(filter, KSPROPERTY_PIN_DATAFLOW, pin, &v, sizeof v, nullptr);
  if (NT_SUCCESS(status)) *flow = static_cast<KSPIN_DATAFLOW>(v);
  return status;
}

NTSTATUS PinCategory(Filter& filter, ULONG pin, GUID* category) {
  return GetPinProperty(filter, KSPROPERTY_PIN_CATEGORY, pin, category, sizeof *category, nullptr);
}

// A variable-size pin property: its size, then the whole answer.
static NTSTATUS GetSized(Filter& filter, ULONG id, ULONG pin, std::vector<unsigned char>* out) {
  ULONG size = 0;
  NTSTATUS status = GetPinProperty(filter, id, pin, nullptr, 0, &size);
  // The empty buffer is meant to fail with STATUS_BUFFER_OVERFLOW, which NT_SUCCESS counts as a
  // failure. A success here gives no size to go on, so it is turned into STATUS_UNSUCCESSFUL;
  // other errors pass through.
  if (status != STATUS_BUFFER_OVERFLOW) return NT_SUCCESS(status) ? STATUS_UNSUCCESSFUL : status;
  out->assign(size, 0);
  ULONG returned = 0;
  status = GetPinProperty(filter, id, pin, out->data(), size, &returned);
  // Trims the buffer to the length reported by the second call, which may be less than the first
  // one announced.
  if (NT_SUCCESS(status)) out->resize(returned);
  return status;
}

NTSTATUS PinName(Filter& filter, ULONG pin, std::u16string* name) {
  std::vector<unsigned char> bytes;
  NTSTATUS status = GetSized(filter, KSPROPERTY_PIN_NAME, pin, &bytes);
  if (!NT_SUCCESS(status)) return status;
  // Whole characters only: 7 bytes give 3 characters and the last byte is ignored. The trailing
  // zeros are then removed, so the string's length does not count the terminator.
  name->assign(bytes.size() / sizeof(char16_t), u'\0');
  std::memcpy(name->data(), bytes.data(), name->size() * sizeof(char16_t));
  while (!name->empty() && name->back() == u'\0') name->pop_back();
  return status;
}

// The items of a KSMULTIPLE_ITEM answer; false when it does not hold what it says.
static bool SplitList(const std::vector<unsigned char>& bytes, bool aligned,
                      std::vector<std::vector<unsigned char>>* items, ULONG fixedSize = 0) {
  KSMULTIPLE_ITEM head{};
  if (bytes.size() < sizeof head) return false;
  std::memcpy(&head, bytes.data(), sizeof head);
  if (head.Size > bytes.size()) return false;
  std::size_t at = sizeof head;
  for (ULONG i = 0; i < head.Count; ++i) {
    ULONG size = fixedSize;
    // A fixedSize of 0 means that the items carry their own length in their first ULONG, as data
    // ranges do; mediums have none and pass their size in.
    if (!size) {
      if (head.Size - at < sizeof(KSDATARANGE)) return false;
      std::memcpy(&size, bytes.data() + at, sizeof size);  // FormatSize
    }
    if (size == 0 || head.Size - at < size) return false;
    items->emplace_back(bytes.begin() + at, bytes.begin() + at + size);
    at += size;
    // The padding belongs to no item. With 8-byte alignment, a 70-byte range at offset 8 ends at
    // 78 and the next one starts at 80.
    if (aligned) at = (at + KSLIST_ALIGNMENT - 1) / KSLIST_ALIGNMENT * KSLIST_ALIGNMENT;
  }
  return true;
}

NTSTATUS PinDataRanges(Filter& filter, ULONG pin, std::vector<std::vector<unsigned char>>* ranges) {
  std::vector<unsigned char> bytes;
  NTSTATUS status = GetSized(filter, KSPROPERTY_PIN_DATARANGES, pin, &bytes);
  if (!NT_SUCCESS(status)) return status;
  // Old contents go only after the request has succeeded. If the list then proves malformed, the
  // items split before the bad one remain in *ranges beside the error.
  ranges->clear();
  return SplitList(bytes, true, ranges) ? status : STATUS_INVALID_BUFFER_SIZE;
}

NTSTATUS PinMediums(Filter& filter, ULONG pin, std::vector<KSPIN_MEDIUM>* mediums) {
  std::vector<unsigned char> bytes;
  NTSTATUS status = GetSized(filter, KSPROPERTY_PIN_MEDIUMS, pin, &bytes);
  if (!NT_SUCCESS(status)) return status;
  std::vector<std::vector<unsigned char>> items;
  if (!SplitList(bytes, false, &items, sizeof(KSPIN_MEDIUM))) return STATUS_INVALID_BUFFER_SIZE;
  mediums->resize(items.size());
  for (std::size_t i = 0; i < items.size(); ++i)
    std::memcpy(&(*mediums)[i], items[i].data(), sizeof(KSPIN_MEDIUM));
  return status;
}

NTSTATUS PinIntersection(Filter& filter, ULONG pin, const std::vector<const KSDATARANGE*>& ranges,
                         void* format, ULONG formatSize, ULONG* returned) {
  // Room for the KSP_PIN and the list header comes first, but both are filled in after the loop,
  // when the total size is known.
  std::vector<unsigned char> property(sizeof(KSP_PIN) + sizeof(KSMULTIPLE_ITEM));
  for (const KSDATARANGE* r : ranges) {
    // Pads before each range, not after the last. With the 32-byte KSP_PIN and the 8-byte header,
    // a 70-byte range lies at 40 to 110, and a 64-byte one after it at 112 to 176.
    property.resize((property.size() + KSLIST_ALIGNMENT - 1) / KSLIST_ALIGNMENT * KSLIST_ALIGNMENT);
    auto bytes = reinterpret_cast<const unsigned char*>(r);
    property.insert(property.end(), bytes, bytes + r->FormatSize);
  }
  KSP_PIN p{{KSPROPSETID_Pin, KSPROPERTY_PIN_DATAINTERSECTION, KSPROPERTY_TYPE_GET}, pin, 0};
  // Size counts the header, the ranges and the padding between them, but not the KSP_PIN: in the
  // example above it is 176 - 32 = 144, with a Count of 2.
  KSMULTIPLE_ITEM head{static_cast<ULONG>(property.size() - sizeof p),
                       static_cast<ULONG>(ranges.size())};
  std::memcpy(property.data(), &p, sizeof p);
  std::memcpy(property.data() + sizeof p, &head, sizeof head);
  return PropertyRequest(filter, reinterpret_cast<KSPROPERTY*>(property.data()),
                         static_cast<ULONG>(property.size()), format, formatSize, returned);
}

NTSTATUS PinDataFormat(Filter& filter, ULONG pin, const KSDATARANGE* range,
                       std::vector<unsigned char>* format) {
  ULONG size = 0, returned = 0;
  NTSTATUS status = PinIntersection(filter, pin, {range}, &size, sizeof size, &returned);
  if (!NT_SUCCESS(status)) return status;
  // An answer that is not exactly one ULONG, or a size too small to hold a KSDATAFORMAT, is
  // treated as no match, so the second request never goes out with a buffer below that minimum.
  if (returned != sizeof size || size < sizeof(KSDATAFORMAT)) return STATUS_NO_MATCH;
  format->assign(size, 0);
  status = PinIntersection(filter, pin, {range}, format->data(), size, &returned);
  if (NT_SUCCESS(status)) format->resize(returned);
  return status;
}

NTSTATUS OpenStream(Filter& filter, ULONG streamNumber, const KSDATAFORMAT* format,
                    StreamPtr* stream) {
  *stream = nullptr;
  // FormatSize is used below as the number of bytes to copy, so the caller's memory must really
  // hold that many.
  if (!format || format->FormatSize < sizeof(KSDATAFORMAT)) return STATUS_INVALID_PARAMETER;
  // The create's input is one block, the KSPIN_CONNECT with the format directly behind it. It may
  // be local because CallAndWait returns after the create is done.
  std::vector<unsigned char> connect(sizeof(KSPIN_CONNECT) + format->FormatSize);
  KSPIN_CONNECT pc{};
  pc.Interface = {KSINTERFACESETID_Standard, KSINTERFACE_STANDARD_STREAMING, 0};
  pc.Medium = {KSMEDIUMSETID_Standard, 0, 0};
  pc.PinId = streamNumber;
  pc.Priority = {KSPRIORITY_NORMAL, 1};
  std::memcpy(connect.data(), &pc, sizeof pc);
  std::memcpy(connect.data() + sizeof pc, format, format->FormatSize);

  auto s = std::make_shared<Stream>();
  s->adapter = filter.adapter;
  Call c;
  c.Major = IRP_MJ_CREATE;
  c.File = &s->file;
  c.Input = connect.data();
  c.InputLength = static_cast<ULONG>(connect.size());
  NTSTATUS status = CallAndWait(filter.adapter.get(), c, nullptr);
  // On failure s is destroyed here, and its destructor sends a close only if the port marked the
  // file as opened.
  if (NT_SUCCESS(status)) *stream = std::move(s);
  return status;
}

NTSTATUS CloseStream(Stream& stream) {
  if (!stream.file.Opened) return STATUS_SUCCESS;
  Adapter* a = stream.adapter.get();
  Call c;
  c.Major = IRP_MJ_CLOSE;
  c.File = &stream.file;
  c.Closing = true;
  NTSTATUS status = CallAndWait(a, c, nullptr);
  // Only this status is turned into success; other failures leave the file as it is and go back to
  // the caller.
  if (status == STATUS_DEVICE_NOT_CONNECTED && stream.file.Stream) {
    // The adapter is going or gone: it closes its streams itself; only our reference is left.
    port::UnrefStream(stream.file.Stream);
    stream.file.Stream = nullptr;
    // Clearing both fields makes a later close, such as the one in ~Stream, return at once instead
    // of dropping the reference twice.
    stream.file.Opened = false;
    status = STATUS_SUCCESS;
  }
  return status;
}

NTSTATUS SetStreamState(Stream& stream, KSSTATE state) {
  KSPROPERTY p{KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, KSPROPERTY_TYPE_SET};
  // The address of the parameter is good enough: the call waits for completion before this frame
  // ends.
  return StreamPropertyRequest(stream, &p, sizeof p, &state, sizeof state, nullptr);
}

NTSTATUS GetStreamState(Stream& stream, KSSTATE* state) {
  KSPROPERTY p{KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, KSPROPERTY_TYPE_GET};
  return StreamPropertyRequest(stream, &p, sizeof p, state, sizeof *state, nullptr);
}

NTSTATUS StreamPropertyRequest(Stream& stream, KSPROPERTY* property, ULONG propertySize,
                               void* data, ULONG dataSize, ULONG* returned) {
  return Property(stream.adapter.get(), &stream.file, property, propertySize, data,
                  dataSize, returned);
}

NTSTATUS StreamControl(Stream& stream, SRB_COMMAND command, SrbCommandData* data, ULONG* returned) {
  return PortSrb(stream.adapter.get(), &stream.file, command, data, returned);
}

ULONG StreamEventCount(Stream& stream, const GUID& set, ULONG id) {
  std::lock_guard<std::mutex> g(PortLock());
  const port::StreamRec* s = stream.file.Stream;
  if (s == nullptr) return 0;
  for (const auto& e : s->Events)
    if (e.Set == set && e.Id == id) return e.Count;
  return 0;
}

bool WaitForStreamEvent(Stream& stream, const GUID& set, ULONG id, ULONG count, LONGLONG units) {
  std::unique_lock<std::mutex> l(PortLock());
  return plat::clock::WaitFor(port::StreamEventsCv(), l, units, [&] {
    // Read again at each wake-up, since a close can clear it during the wait. Without a record the
    // test fails, and the wait runs on to its limit.
    const port::StreamRec* s = stream.file.Stream;
    if (s == nullptr) return false;
    for (const auto& e : s->Events)
      if (e.Set == set && e.Id == id) return e.Count >= count;
    return false;
  });
}

NTSTATUS GetStreamTime(Stream& stream, ULONGLONG* time, ULONGLONG* systemTime) {
  HW_STREAM_OBJECT* object = nullptr;
  {
    std::lock_guard<std::mutex> g(PortLock());
    const port::StreamRec* s = stream.file.Stream;
    // Covers both a file without a stream record and a record that is not open.
    if (s == nullptr || !s->Open) return STATUS_INVALID_DEVICE_REQUEST;
    object = s->Object;
  }
  const HW_CLOCK_OBJECT& clock = object->HwClockObject;
  if (clock.HwClockFunction == nullptr ||
      (clock.ClockSupportFlags & CLOCK_SUPPORT_CAN_RETURN_STREAM_TIME) == 0)
    return STATUS_NOT_SUPPORTED;
  HW_TIME_CONTEXT context{};
  context.HwDeviceExtension = object->HwDeviceExtension;
  context.HwStreamObject = object;
  context.Function = TIME_GET_STREAM_TIME;
  // Calls the minidriver's clock routine directly on this thread, with no IRP and without
  // PortLock. The context carries the request in and both times out.
  clock.HwClockFunction(&context);
  if (time) *time = context.Time;
  if (systemTime) *systemTime = context.SystemTime;
  return STATUS_SUCCESS;
}

DataRequestPtr SubmitRead(Stream& stream, KSSTREAM_HEADER* headers, ULONG count,
                          DataRequestPtr reuse) {
  return Submit(stream, headers, count, IOCTL_KS_READ_STREAM, std::move(reuse));
}

DataRequestPtr SubmitWrite(Stream& stream, KSSTREAM_HEADER* headers, ULONG count) {
  return Submit(stream, headers, count, IOCTL_KS_WRITE_STREAM);
}

NTSTATUS Read(Stream& stream, KSSTREAM_HEADER* headers, ULONG count, ULONG* returned) {
  auto r = SubmitRead(stream, headers, count);
  // Waits without limit, so the headers need to live only for this call. When r goes at the end,
  // its IRP returns to the stream's spares for the next request.
  r->Wait();
  if (returned) *returned = r->Information();
  return r->Status();
}

NTSTATUS Write(Stream& stream, KSSTREAM_HEADER* headers, ULONG count, ULONG* returned) {
  auto r = SubmitWrite(stream, headers, count);
  r->Wait();
  if (returned) *returned = r->Information();
  return r->Status();
}

}  // namespace plat::ks
