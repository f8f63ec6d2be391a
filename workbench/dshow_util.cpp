/*
 * Holds the COM and DirectShow groundwork that graph building rests on. Text conversion sits at
 * the bottom: property bag reads feed the device search, and converted paths feed module loading
 * and graph saving. Taking a graph apart is a mutual recursion, in which RemoveDownstream goes
 * from a pin to the next filter and RemoveFilterDownstream goes from that filter back to its pins.
 * The pin searches share one template that differs only in its test and its "not found" code. No
 * state is kept between calls; results go out through pointers that the caller then owns.
 */
#include "workbench/dshow_util.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/base/strings.h"
#include "platform/com/storage.h"
#include "platform/dshow/pinutil.h"
#include "platform/dshow/uuids.h"
#include "platform/win32/files.h"
#include "platform/win32/modules.h"
#include "platform/win32/sync.h"
#include "platform/win32/text.h"
#include "platform/win32/win_error.h"

using plat::dshow::ComPtr;

namespace {

// A filter whose pins keep changing while it is taken apart is walked again at most this often.
constexpr int kMaxPinRestarts = 64;
// Extra removals allowed beyond the filters a graph held at the start.
constexpr int kRemovalSlack = 16;
// Temporary names tried beside a graph file before the save gives up.
constexpr int kTempNameTries = 16;

// Frees a heap text on every path out.
struct HeapText {
  // Starts null, so the destructor may run before anything was stored; free accepts null.
  char* text = nullptr;
  ~HeapText() { free(text); }
};

// A variant cleared on every path out.
struct ScopedVariant {
  VARIANT v;
  ScopedVariant() { VariantInit(&v); }
  ~ScopedVariant() { VariantClear(&v); }
};

// Owns a BSTR for one scope and is filled through the address of its text. SysFreeString accepts
// null, so a failed conversion needs no extra cleanup.
struct ScopedBstr {
  BSTR text = nullptr;
  ~ScopedBstr() { SysFreeString(text); }
};

// Independent of the locale: 'Q' becomes 'q', while digits, punctuation and bytes from 0x80 up
// come back unchanged.
char FoldAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Case-insensitive on ASCII letters only: bytes of multibyte characters compare exactly, so no
// lead or trail byte ever folds into another character.
bool EqualNoCase(const char* a, const char* b, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
    // Both bytes are equal here, so a zero ends both texts; without this stop a large n would read
    // past the terminators.
    if (a[i] == '\0') return true;
  }
  return true;
}

// The folder of the running program (Windows-style), without its trailing separator.
std::string ProgramFolder() {
  char path[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  // A return value equal to the buffer size means that the path was cut off, and the folder taken
  // from it could be wrong.
  if (n == 0 || n >= MAX_PATH) return {};
  std::string folder(path, n);
  const std::size_t sep = folder.find_last_of("\\/");
  // "C:\App\tool.exe" gives "C:\App".
  return sep == std::string::npos ? std::string() : folder.substr(0, sep);
}

// Brings different spellings of one path to a single form, so that they can be compared as text.
// The file itself need not exist, since weakly_canonical resolves only the part that does. Any
// failure gives an empty text, which a caller must not take for a match.
std::string CanonicalHostPath(const std::string& name) {
  std::string host;
  if (plat::win32::HostPathA(name.c_str(), &host) != ERROR_SUCCESS) return {};
  std::error_code ec;
  std::filesystem::path p = std::filesystem::weakly_canonical(host, ec);
  return ec ? std::string() : p.string();
}

// The full path of `module` when it lies in the program's folder, else empty.
std::string ModuleInProgramFolder(const char* module) {
  const std::string folder = ProgramFolder();
  if (folder.empty() || !IsNonEmpty(module)) return {};
  const std::string name(module);
  const std::size_t sep = name.find_last_of("\\/");
  const std::string file = sep == std::string::npos ? name : name.substr(sep + 1);
  // Only a plain file name may follow the folder. A name ending in a separator leaves nothing, the
  // dot names stand for folders, and a colon would introduce a drive or a stream name.
  if (file.empty() || file == "." || file == ".." || file.find(':') != std::string::npos) return {};
  const std::string full = folder + "\\" + file;
  // A bare name is simply looked for in the program's folder. A name with a path must resolve to
  // the same file: with the program in C:\App, "C:\App\x.dll" is accepted and "D:\Other\x.dll" is
  // not.
  if (sep != std::string::npos) {
    const std::string given = CanonicalHostPath(name);
    // The emptiness test has to be there because two failed conversions would compare equal.
    if (given.empty() || given != CanonicalHostPath(full)) return {};
  }
  return full;
}

}  // namespace

// ---- Texts -------------------------------------------------------------------------------------

bool ToBstr(const char* text, BSTR* out) {
  if (!out) return false;
  *out = nullptr;
  if (!text) return false;
  const std::size_t length = std::strlen(text);
  // Keeps the casts to int exact and the size of the BSTR within 32 bits: 0x3FFFFFFF characters of
  // two bytes take 0x7FFFFFFE bytes.
  if (length > 0x3FFFFFFF) return false;
  const int n = static_cast<int>(length);
  int wide = 0;
  // An empty text skips the conversion, because MultiByteToWideChar rejects a length of zero. The
  // result is then an allocated BSTR of length 0, not null.
  if (n > 0) {
    wide = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text, n, nullptr, 0);
    if (wide <= 0) return false;
  }
  // The allocation adds room for the terminator and sets it, so the conversion below has to write
  // exactly `wide` characters.
  BSTR s = SysAllocStringLen(nullptr, static_cast<UINT>(wide));
  if (!s) return false;
  if (n > 0 && MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text, n, s, wide) != wide) {
    SysFreeString(s);
    return false;
  }
  *out = s;
  return true;
}

bool ToAnsi(const WCHAR* text, char** out) {
  if (!out) return false;
  *out = nullptr;
  if (!text) return false;
  // The length -1 makes the count include the terminator: an empty text gives 1, so zero can only
  // mean failure.
  const int n = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return false;
  char* s = static_cast<char*>(malloc(static_cast<std::size_t>(n)));
  if (!s) return false;
  if (WideCharToMultiByte(CP_ACP, 0, text, -1, s, n, nullptr, nullptr) != n) {
    free(s);
    return false;
  }
  s[n - 1] = '\0';
  *out = s;
  return true;
}

HRESULT ReadBagString(IPropertyBag* bag, const WCHAR* name, char** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!bag || !name) return E_POINTER;
  ScopedVariant value;
  HRESULT hr = bag->Read(name, &value.v, nullptr);
  // A success code other than S_OK is passed on as well, with *out still null. Callers therefore
  // compare with S_OK instead of using SUCCEEDED.
  if (hr != S_OK) return hr;
  if (value.v.vt != VT_BSTR) return E_FAIL;
  // A null BSTR is by convention an empty string, so it becomes an empty text rather than an
  // error.
  return ToAnsi(value.v.bstrVal ? value.v.bstrVal : u"", out) ? S_OK : E_FAIL;
}

bool BagStringMatches(IPropertyBag* bag, const WCHAR* name, const char* text, int length) {
  if (!text) return false;
  HeapText stored;
  if (ReadBagString(bag, name, &stored.text) != S_OK) return false;
  if (length < 0) {
    const std::size_t n = std::strlen(text);
    // The lengths are compared first, since EqualNoCase looks at n bytes only: "Cam" would
    // otherwise match a stored "Camera".
    return std::strlen(stored.text) == n && EqualNoCase(stored.text, text, n);
  }
  const std::size_t n = static_cast<std::size_t>(length);
  // Both texts must reach the full prefix length, so a stored text of 5 bytes never matches a
  // prefix of 8.
  if (std::strlen(stored.text) < n || std::strlen(text) < n) return false;
  return EqualNoCase(stored.text, text, n);
}

bool ReplaceString(char** slot, const char* text) {
  if (!slot) return false;
  // The old text goes before the copy is made, so `text` must not point into the text held by
  // *slot.
  free(*slot);
  *slot = nullptr;
  if (!text) return false;
  const std::size_t n = std::strlen(text) + 1;
  char* copy = static_cast<char*>(malloc(n));
  if (!copy) return false;
  std::memcpy(copy, text, n);
  *slot = copy;
  // False also follows a successful copy of an empty text. A caller that wants to detect a failed
  // allocation has to check that its own text was not empty, as PlayToDevice does.
  return copy[0] != '\0';
}

bool StringsEqual(const char* a, const char* b) {
  // With at least one null, the pointers are equal only when both are null.
  if (!a || !b) return a == b;
  return std::strcmp(a, b) == 0;
}

bool IsNonEmpty(const char* text) { return text && text[0] != '\0'; }

// ---- Failures ------------------------------------------------------------------------------------

HRESULT ThrowIfFailed(HRESULT hr) {
  // The thrown type is HRESULT, which the builders catch by that type. Success codes such as
  // S_FALSE do not throw, so a step that needs exactly S_OK must test for it.
  if (FAILED(hr)) throw hr;
  return hr;
}

HRESULT LastErrorAsHResult() {
  const DWORD error = GetLastError();
  // HRESULT_FROM_WIN32 turns ERROR_SUCCESS into S_OK, which would make a failed call look
  // successful. Error 2, for instance, becomes 0x80070002.
  return error == ERROR_SUCCESS ? E_FAIL : HRESULT_FROM_WIN32(error);
}

// ---- Devices -------------------------------------------------------------------------------------

HRESULT FindDevice(REFGUID category, const char* friendlyName, const char* devicePath,
                   const IID* iid, DWORD flags, IMoniker** device) {
  if (!device) return E_POINTER;
  *device = nullptr;
  if ((friendlyName && !*friendlyName) || (devicePath && !*devicePath)) return E_INVALIDARG;
  int pathLength = -1;
  if (devicePath && (flags & FIND_DEVICE_PATH_PREFIX)) {
    // The length counts the characters before the brace, so for "ab#{x}" it is 3 and "ab#" is
    // compared. A path without a brace keeps -1 and is compared whole.
    if (const char* brace = std::strchr(devicePath, '{')) pathLength = static_cast<int>(brace - devicePath);
    // A path that starts with its interface class has nothing left to tell devices apart.
    if (pathLength == 0) return E_INVALIDARG;
  }

  ComPtr<ICreateDevEnum> devEnum;
  HRESULT hr = CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_ALL, IID_ICreateDevEnum,
                                devEnum.PutVoid());
  if (FAILED(hr)) return hr;
  ComPtr<IEnumMoniker> monikers;
  hr = devEnum->CreateClassEnumerator(category, monikers.Put(), 0);
  if (FAILED(hr)) return hr;
  // For an empty category CreateClassEnumerator returns S_FALSE, a success code, and a null
  // enumerator, so the FAILED test alone is not enough.
  if (!monikers) return E_UNEXPECTED;

  for (;;) {
    ComPtr<IMoniker> moniker;
    if (monikers->Next(1, moniker.Put(), nullptr) != S_OK) break;
    ComPtr<IPropertyBag> bag;
    // A device whose properties cannot be opened is passed over and does not end the search.
    if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.PutVoid())) || !bag)
      continue;
    if (friendlyName && !BagStringMatches(bag.Get(), u"FriendlyName", friendlyName, -1)) continue;
    if (devicePath && !BagStringMatches(bag.Get(), u"DevicePath", devicePath, pathLength)) continue;
    // The bind is a trial that proves the device can deliver the interface. The object is dropped
    // again and only the moniker is handed out, so FindDeviceFilter binds a second time.
    if (iid) {
      ComPtr<IUnknown> object;
      if (moniker->BindToObject(nullptr, nullptr, *iid, object.PutVoid()) != S_OK) continue;
    }
    *device = moniker.Detach();
    return S_OK;
  }
  return E_UNEXPECTED;
}

HRESULT FindDeviceFilter(REFGUID category, const char* friendlyName, const char* devicePath,
                         const IID* iid, DWORD flags, IBaseFilter** filter) {
  if (!filter) return E_POINTER;
  *filter = nullptr;
  ComPtr<IMoniker> device;
  HRESULT hr = FindDevice(category, friendlyName, devicePath, iid, flags, device.Put());
  if (hr != S_OK) return FAILED(hr) ? hr : E_UNEXPECTED;
  return device->BindToObject(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(filter));
}

// ---- Graphs --------------------------------------------------------------------------------------

HRESULT RemoveDownstream(IFilterGraph* graph, IPin* pin, IBaseFilter* stop) {
  if (!pin) return E_NOINTERFACE;
  if (!graph) return E_POINTER;
  ComPtr<IPin> peer;
  // The recursion ends at a free pin. Pins already cut by an earlier pass land here too.
  if (pin->ConnectedTo(peer.Put()) != S_OK || !peer) return S_OK;
  PIN_INFO info{};
  HRESULT hr = peer->QueryPinInfo(&info);
  if (FAILED(hr)) return hr;
  ComPtr<IBaseFilter> filter(info.pFilter);
  if (!filter) return E_FAIL;
  // Going on from an input pin would lead upstream and remove the source. RemoveFilterDownstream
  // passes every pin without looking at its direction and relies on this test.
  if (info.dir != PINDIR_INPUT) return S_OK;

  const bool isStop = stop && plat::dshow::SameObject(filter.Get(), stop);
  HRESULT result = S_OK;
  // Depth first: in a chain from tee to mux to writer, the writer is removed before the mux.
  if (!isStop) result = RemoveFilterDownstream(graph, filter.Get(), stop);
  // The chain is cut here even when something behind it stayed, so that nothing of it still
  // hangs on the given pin.
  hr = graph->Disconnect(peer.Get());
  if (SUCCEEDED(result) && FAILED(hr)) result = hr;
  // IFilterGraph::Disconnect releases only the pin it is given, so a connection takes one call for
  // each end.
  hr = graph->Disconnect(pin);
  if (SUCCEEDED(result) && FAILED(hr)) result = hr;
  if (!isStop) {
    hr = graph->RemoveFilter(filter.Get());
    if (SUCCEEDED(result) && FAILED(hr)) result = hr;
  }
  return result;
}

HRESULT RemoveFilterDownstream(IFilterGraph* graph, IBaseFilter* filter, IBaseFilter* stop) {
  if (!filter) return E_NOINTERFACE;
  if (stop && plat::dshow::SameObject(filter, stop)) return S_OK;
  ComPtr<IEnumPins> pins;
  HRESULT hr = filter->EnumPins(pins.Put());
  if (FAILED(hr)) return hr;
  if (!pins) return E_FAIL;
  pins->Reset();
  HRESULT result = S_OK;
  int restarts = 0;
  for (;;) {
    ComPtr<IPin> pin;
    hr = pins->Next(1, pin.Put(), nullptr);
    if (hr == VFW_E_ENUM_OUT_OF_SYNC && restarts < kMaxPinRestarts) {
      // A disconnect changed the filter's pins (a tee's or a muxer's): start again; pins
      // already cut are free now and cost nothing.
      ++restarts;
      pins->Reset();
      continue;
    }
    // S_FALSE is the normal end of the list. A failure, including a pin list still out of step
    // after the last permitted restart, is reported unless an earlier one is already held.
    if (hr != S_OK) {
      if (FAILED(hr) && SUCCEEDED(result)) result = hr;
      break;
    }
    hr = RemoveDownstream(graph, pin.Get(), stop);
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
  }
  return result;
}

HRESULT RemoveAllFilters(IFilterGraph* graph) {
  if (!graph) return E_POINTER;
  ComPtr<IEnumFilters> filters;
  HRESULT hr = graph->EnumFilters(filters.Put());
  if (FAILED(hr)) return hr;
  if (!filters) return E_FAIL;
  int held = 0;
  filters->Reset();
  // This pass only counts, to give the loop below its limit: 5 filters allow 5 + 16 = 21 restarts,
  // and the 22nd ends it with E_FAIL.
  for (ComPtr<IBaseFilter> f; filters->Next(1, f.Put(), nullptr) == S_OK;) ++held;

  // Each removal changes the graph's list, so the enumeration starts again after it; a graph
  // that answers S_OK and keeps its filter cannot hold this loop for ever.
  int removals = held + kRemovalSlack;
  filters->Reset();
  for (;;) {
    ComPtr<IBaseFilter> filter;
    hr = filters->Next(1, filter.Put(), nullptr);
    if (hr == VFW_E_ENUM_OUT_OF_SYNC) {
      // Restarts forced by a changed list draw on the same allowance as removals.
      if (--removals < 0) return E_FAIL;
      filters->Reset();
      continue;
    }
    if (hr != S_OK) return FAILED(hr) ? hr : S_OK;
    // After a refused removal the enumeration is not reset, so the walk moves on to the next
    // filter and does not meet the same one for ever.
    if (graph->RemoveFilter(filter.Get()) == S_OK) {
      if (--removals < 0) return E_FAIL;
      filters->Reset();
    }
  }
}

HRESULT RemoveGraphFromRot(DWORD cookie) {
  ComPtr<IRunningObjectTable> rot;
  HRESULT hr = GetRunningObjectTable(0, rot.Put());
  if (FAILED(hr)) return hr;
  return rot->Revoke(cookie);
}

// ---- Pins and media types ------------------------------------------------------------------------

HRESULT FindMediaType(IPin* pin, REFGUID major, REFGUID subtype, AM_MEDIA_TYPE** type) {
  if (type) *type = nullptr;
  if (!pin) return E_POINTER;
  ComPtr<IEnumMediaTypes> types;
  HRESULT hr = pin->EnumMediaTypes(types.Put());
  if (FAILED(hr)) return hr;
  if (!types) return E_FAIL;
  types->Reset();
  for (;;) {
    AM_MEDIA_TYPE* mt = nullptr;
    hr = types->Next(1, &mt, nullptr);
    // S_FALSE at the end of the list goes straight out as "no match"; S_OK without a type is
    // treated the same way.
    if (hr != S_OK || !mt) return hr == S_OK ? S_FALSE : hr;
    const bool matches = (major == GUID_NULL || mt->majortype == major) &&
                         (subtype == GUID_NULL || mt->subtype == subtype);
    if (!matches) {
      // Every type from Next belongs to the receiver, format block included, so a rejected one is
      // freed before the next is fetched.
      DeleteMediaType(mt);
      continue;
    }
    if (type)
      *type = mt;
    else
      DeleteMediaType(mt);
    return S_OK;
  }
}

namespace {

// The first pin of `filter` in `direction` for which `matches` holds, with a reference in *pin
// when `pin` is given; `none` when there is no such pin.
template <class Matches>
HRESULT FirstPin(IBaseFilter* filter, PIN_DIRECTION direction, Matches matches, HRESULT none, IPin** pin) {
  if (pin) *pin = nullptr;
  ComPtr<IEnumPins> pins;
  HRESULT hr = filter->EnumPins(pins.Put());
  if (FAILED(hr)) return hr;
  if (!pins) return E_FAIL;
  pins->Reset();
  for (;;) {
    ComPtr<IPin> candidate;
    hr = pins->Next(1, candidate.Put(), nullptr);
    if (FAILED(hr)) return hr;
    // The caller chooses how "not found" looks: FindPinByType passes S_FALSE, FindMpegStreamPin
    // passes E_FAIL.
    if (hr != S_OK) return none;
    PIN_DIRECTION dir;
    // The cheap direction test comes before `matches`, which may have to enumerate the pin's media
    // types. A pin that cannot tell its direction is skipped.
    if (FAILED(candidate->QueryDirection(&dir)) || dir != direction || !matches(candidate.Get())) continue;
    if (pin) *pin = candidate.Detach();
    return S_OK;
  }
}

}  // namespace

HRESULT FindPinByType(IBaseFilter* filter, PIN_DIRECTION direction, REFGUID major, REFGUID subtype,
                      IPin** pin) {
  if (pin) *pin = nullptr;
  if (!filter) return E_POINTER;
  // One GUID_NULL already switches the type test off, unlike in FindMediaType: video with a null
  // subtype takes the first pin of that direction, even an audio pin.
  const bool any = major == GUID_NULL || subtype == GUID_NULL;
  return FirstPin(
      filter, direction,
      [&](IPin* candidate) { return any || FindMediaType(candidate, major, subtype, nullptr) == S_OK; }, S_FALSE,
      pin);
}

bool HasMpegStreamType(IPin* pin) {
  if (!pin) return false;
  ComPtr<IEnumMediaTypes> types;
  if (FAILED(pin->EnumMediaTypes(types.Put())) || !types) return false;
  types->Reset();
  for (;;) {
    AM_MEDIA_TYPE* mt = nullptr;
    if (types->Next(1, &mt, nullptr) != S_OK || !mt) return false;
    const bool major = mt->majortype == MEDIATYPE_Video || mt->majortype == MEDIATYPE_Stream;
    const bool sub = mt->subtype == MEDIASUBTYPE_MPEG2_VIDEO || mt->subtype == MEDIASUBTYPE_MPEG2_PROGRAM;
    // Both answers are read before this call because the type is gone afterwards.
    DeleteMediaType(mt);
    if (major && sub) return true;
  }
}

HRESULT FindMpegStreamPin(IBaseFilter* filter, PIN_DIRECTION direction, IPin** pin) {
  if (pin) *pin = nullptr;
  if (!filter) return E_POINTER;
  return FirstPin(filter, direction, HasMpegStreamType, E_FAIL, pin);
}

// ---- Modules and files ---------------------------------------------------------------------------

HRESULT CreateObjectFromDll(const char* module, REFCLSID clsid, IUnknown* outer, REFIID iid,
                            void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  // Code is loaded only from where the program itself was installed, never from a folder that
  // someone else may write to.
  const std::string path = ModuleInProgramFolder(module);
  if (path.empty()) return E_ACCESSDENIED;
  ScopedBstr name;
  if (!ToBstr(path.c_str(), &name.text)) return E_INVALIDARG;
  // Clears a stale code, so that a load failing without setting an error is reported as E_FAIL and
  // not as some earlier problem.
  SetLastError(ERROR_SUCCESS);
  // The library stays loaded after the return, since the code of the created object lies in it.
  HINSTANCE library = CoLoadLibrary(name.text, TRUE);
  if (!library) return LastErrorAsHResult();
  auto getClassObject = reinterpret_cast<LPFNGETCLASSOBJECT>(GetProcAddress(library, "DllGetClassObject"));
  if (!getClassObject) return LastErrorAsHResult();
  ComPtr<IClassFactory> factory;
  HRESULT hr = getClassObject(clsid, IID_IClassFactory, factory.PutVoid());
  // An odd success code becomes a failure, as the caller would otherwise see success with a null
  // object.
  if (hr != S_OK) return FAILED(hr) ? hr : E_UNEXPECTED;
  if (!factory) return E_UNEXPECTED;
  // With a non-null `outer` the object is aggregated, and COM then requires `iid` to be
  // IID_IUnknown.
  return factory->CreateInstance(outer, iid, object);
}

namespace {

// The storage is transacted, so nothing counts as written until the final Commit; an early return
// drops the changes.
HRESULT WriteGraphFile(IUnknown* graph, const WCHAR* path) {
  ComPtr<IStorage> storage;
  HRESULT hr = StgCreateDocfile(path, STGM_CREATE | STGM_TRANSACTED | STGM_READWRITE | STGM_SHARE_EXCLUSIVE,
                                0, storage.Put());
  if (FAILED(hr)) return hr;
  ComPtr<IStream> stream;
  hr = storage->CreateStream(u"ActiveMovieGraph", STGM_WRITE | STGM_CREATE | STGM_SHARE_EXCLUSIVE, 0, 0,
                             stream.Put());
  if (FAILED(hr)) return hr;
  ComPtr<IPersistStream> persist;
  hr = graph->QueryInterface(IID_IPersistStream, persist.PutVoid());
  if (FAILED(hr)) return hr;
  hr = persist->Save(stream.Get(), TRUE);
  if (FAILED(hr)) return hr;
  // The stream is closed first, so that none is open in the storage when it is committed.
  stream.Reset();
  return storage->Commit(STGC_DEFAULT);
}

}  // namespace

HRESULT SaveGraphFile(IUnknown* graph, const WCHAR* path) {
  if (!graph) return E_POINTER;
  if (!path || !*path) return E_INVALIDARG;
  const std::u16string target(path);
  // A name of our own beside the target: the same volume, so the final rename is one step.
  for (int attempt = 0; attempt < kTempNameTries; ++attempt) {
    // For "a.grf", process 1234 and the first attempt this gives "a.grf.~1234-0".
    const std::u16string temp = target + u".~" +
                                plat::Widen(std::to_string(GetCurrentProcessId())) + u"-" +
                                plat::Widen(std::to_string(attempt));
    // A taken name is skipped because STGM_CREATE would overwrite that file. This is the only case
    // that leads to another attempt; a failed write returns at once.
    if (GetFileAttributesW(temp.c_str()) != INVALID_FILE_ATTRIBUTES) continue;
    HRESULT hr = WriteGraphFile(graph, temp.c_str());
    if (SUCCEEDED(hr) && !MoveFileExW(temp.c_str(), path, MOVEFILE_REPLACE_EXISTING))
      hr = LastErrorAsHResult();
    // Runs after the error of the move was fetched, as the deletion could overwrite the thread's
    // last error.
    if (FAILED(hr)) DeleteFileW(temp.c_str());
    return hr;
  }
  return HRESULT_FROM_WIN32(ERROR_FILE_EXISTS);
}

HRESULT SaveGraphFile(IUnknown* graph, const char* path) {
  ScopedBstr wide;
  if (!ToBstr(path, &wide.text)) return E_INVALIDARG;
  return SaveGraphFile(graph, static_cast<const WCHAR*>(wide.text));
}
