// DirectShow and COM helpers of the program: device lookup in a device category, removal of
// filter chains, pin and media-type searches, objects created straight from a module, the saved
// graph file, text conversion between the program's ANSI texts and wide ones, and ThrowIfFailed.
// All run on the GUI thread.
#pragma once
#include "platform/com/objbase.h"
#include "platform/com/oleauto.h"
#include "platform/dshow/mtype.h"
#include "platform/dshow/strmif.h"

// FindDevice flags: compare the device path only up to its first '{' (the interface-class
// part differs between the capture, crossbar and render interfaces of one device).
constexpr DWORD FIND_DEVICE_PATH_PREFIX = 0x1;

// ---- Texts -------------------------------------------------------------------------------------

// ANSI text (strlen bytes) to a new BSTR (SysFreeString). False, with *out NULL, for a NULL or
// badly encoded text or when the BSTR cannot be allocated.
bool ToBstr(const char* text, BSTR* out);
// Wide text to a new heap text (free). False, with *out NULL, for NULL text or a failed
// conversion or allocation.
bool ToAnsi(const WCHAR* text, char** out);
// The text property `name` of the bag as a heap text (free): S_OK; E_FAIL when it is not text
// or does not convert; any other failure of the read as it came.
HRESULT ReadBagString(IPropertyBag* bag, const WCHAR* name, char** out);
// True when the text property `name` reads and matches `text` case-insensitively: the whole
// text for a negative `length`, else its first `length` bytes (a prefix, asked for explicitly).
bool BagStringMatches(IPropertyBag* bag, const WCHAR* name, const char* text, int length);

// Frees the old heap text of *slot and stores a copy of `text` (or NULL); true when the stored
// text is not empty.
bool ReplaceString(char** slot, const char* text);
// Both NULL, or both texts and equal byte for byte.
bool StringsEqual(const char* a, const char* b);
bool IsNonEmpty(const char* text);

// ---- Failures ------------------------------------------------------------------------------------

// A failed code is thrown as the HRESULT itself; a success is returned.
HRESULT ThrowIfFailed(HRESULT hr);
// The thread's last error as a Win32-facility HRESULT (E_FAIL when there is none).
HRESULT LastErrorAsHResult();

// ---- Devices -------------------------------------------------------------------------------------

// The first device of `category` whose "FriendlyName" equals `friendlyName` (when given), whose
// "DevicePath" equals `devicePath` (when given; with FIND_DEVICE_PATH_PREFIX only up to its first
// '{') and that binds to `iid` (when given). E_UNEXPECTED when none does or the category is
// empty; E_INVALIDARG for an empty name or path, which would match any device.
HRESULT FindDevice(REFGUID category, const char* friendlyName, const char* devicePath,
                   const IID* iid, DWORD flags, IMoniker** device);
// FindDevice, then the device's filter.
HRESULT FindDeviceFilter(REFGUID category, const char* friendlyName, const char* devicePath,
                         const IID* iid, DWORD flags, IBaseFilter** filter);

// ---- Graphs --------------------------------------------------------------------------------------

// Disconnects and removes every filter downstream of the output pin `pin`, up to `stop` (which
// stays in the graph, disconnected from the chain). An input pin or a free pin: S_OK, nothing
// done. The first failure is returned; the rest of the chain is still taken away.
HRESULT RemoveDownstream(IFilterGraph* graph, IPin* pin, IBaseFilter* stop);
// RemoveDownstream for each pin of `filter`; a filter whose pins change meanwhile is walked
// again from its first pin.
HRESULT RemoveFilterDownstream(IFilterGraph* graph, IBaseFilter* filter, IBaseFilter* stop);
// Removes every filter from the graph; E_FAIL when the graph keeps filters it says it removed.
HRESULT RemoveAllFilters(IFilterGraph* graph);
// Revokes a running-object-table registration.
HRESULT RemoveGraphFromRot(DWORD cookie);

// ---- Pins and media types ------------------------------------------------------------------------
// The searches answer S_FALSE (a success code) when nothing matches: test for == S_OK.

// The first media type of `pin` with that major type and subtype (GUID_NULL: any), handed over
// in *type (DeleteMediaType) when `type` is given.
HRESULT FindMediaType(IPin* pin, REFGUID major, REFGUID subtype, AM_MEDIA_TYPE** type);
// The first pin of `filter` in `direction` that offers the media type (GUID_NULL in either place:
// any pin of that direction), with a reference in *pin when `pin` is given.
HRESULT FindPinByType(IBaseFilter* filter, PIN_DIRECTION direction, REFGUID major, REFGUID subtype,
                      IPin** pin);
// The pin offers an MPEG-2 video or program stream (as video or stream major type).
bool HasMpegStreamType(IPin* pin);
// The first pin of `filter` in `direction` that offers an MPEG stream type; E_FAIL when none.
HRESULT FindMpegStreamPin(IBaseFilter* filter, PIN_DIRECTION direction, IPin** pin);

// ---- Modules and files ---------------------------------------------------------------------------

// Creates an object of `clsid` from a module in the program's own folder without COM
// registration. `module` is the module's file name, or its full path in that folder; a module
// anywhere else is refused (E_ACCESSDENIED). E_INVALIDARG for a name that does not convert.
HRESULT CreateObjectFromDll(const char* module, REFCLSID clsid, IUnknown* outer, REFIID iid,
                            void** object);
// Writes the graph (any interface of the filter graph manager) as a graph file: a compound file
// with the stream "ActiveMovieGraph". The file is written under a temporary name and put in
// place only when complete, so that a failed save leaves an existing file as it was.
HRESULT SaveGraphFile(IUnknown* graph, const WCHAR* path);
// The same with an ANSI path; E_INVALIDARG when the path does not convert.
HRESULT SaveGraphFile(IUnknown* graph, const char* path);
