// The COM object interfaces: streams and storages, persistence, monikers, bind contexts and
// the running-object table.
#pragma once
#include "platform/com/comerror.h"
#include "platform/com/propbag.h"
#include "platform/com/unknwn.h"
#include "platform/com/wtypes.h"

// Declares the contracts through which objects read and write bytes, nest named elements, save
// themselves and are found and bound by name. No behaviour is implemented here: callers hold
// interface pointers, ask for other interfaces by the IDs below and learn the outcome from an
// HRESULT. Binding ties the second half together: a moniker is bound with a bind context, the
// context hands out the running-object table, and that table is looked up by moniker. The order of
// the methods in an interface fixes their places in its virtual table, so separately built modules
// must agree on it.
inline constexpr IID IID_IStorage = MakeGuid("0000000B-0000-0000-C000-000000000046");
inline constexpr IID IID_IStream = MakeGuid("0000000C-0000-0000-C000-000000000046");
inline constexpr IID IID_IEnumSTATSTG = MakeGuid("0000000D-0000-0000-C000-000000000046");
inline constexpr IID IID_IBindCtx = MakeGuid("0000000E-0000-0000-C000-000000000046");
inline constexpr IID IID_IMoniker = MakeGuid("0000000F-0000-0000-C000-000000000046");
inline constexpr IID IID_IRunningObjectTable = MakeGuid("00000010-0000-0000-C000-000000000046");
inline constexpr IID IID_IEnumString = MakeGuid("00000101-0000-0000-C000-000000000046");
inline constexpr IID IID_IEnumMoniker = MakeGuid("00000102-0000-0000-C000-000000000046");
inline constexpr IID IID_IPersistStream = MakeGuid("00000109-0000-0000-C000-000000000046");
inline constexpr IID IID_IPersist = MakeGuid("0000010C-0000-0000-C000-000000000046");
inline constexpr IID IID_ISequentialStream = MakeGuid("0C733A30-2A1C-11CE-ADE5-00AA0044773D");
inline constexpr CLSID CLSID_ItemMoniker = MakeGuid("00000304-0000-0000-C000-000000000046");

// ---- Streams ---------------------------------------------------------------------------------

// Element types of STATSTG.type.
constexpr DWORD STGTY_STORAGE = 1;
constexpr DWORD STGTY_STREAM = 2;
constexpr DWORD STGTY_LOCKBYTES = 3;
constexpr DWORD STGTY_PROPERTY = 4;

// Seek origins.
constexpr DWORD STREAM_SEEK_SET = 0;
// Offsets from the current position or the end may be negative, which is why Seek takes a signed
// move: in a 100-byte stream, -10 from the end gives position 90.
constexpr DWORD STREAM_SEEK_CUR = 1;
constexpr DWORD STREAM_SEEK_END = 2;

// Stat flags: STATFLAG_NONAME leaves pwcsName null; otherwise the caller frees it with
// CoTaskMemFree.
constexpr DWORD STATFLAG_DEFAULT = 0;
constexpr DWORD STATFLAG_NONAME = 1;

// Lock kinds are separate bits, so STATSTG.grfLocksSupported can report several at once:
// LOCK_WRITE | LOCK_EXCLUSIVE is 3.
constexpr DWORD LOCK_WRITE = 1;
constexpr DWORD LOCK_EXCLUSIVE = 2;
constexpr DWORD LOCK_ONLYONCE = 4;

struct STATSTG {
  LPOLESTR pwcsName;
  DWORD type;
  ULARGE_INTEGER cbSize;
  FILETIME mtime;
  FILETIME ctime;
  FILETIME atime;
  DWORD grfMode;
  DWORD grfLocksSupported;
  CLSID clsid;
  DWORD grfStateBits;
  DWORD reserved;
};

struct ISequentialStream : IUnknown {
  // A successful call may still deliver fewer than `cb` bytes, so a reader must go by the count in
  // `pcbRead` and not by the result alone.
  STDMETHOD(Read)(void* pv, ULONG cb, ULONG* pcbRead) PURE;
  STDMETHOD(Write)(const void* pv, ULONG cb, ULONG* pcbWritten) PURE;

 protected:
  // Protected, so outside code cannot delete an object through this pointer; it gives up its
  // reference with Release instead. The other interfaces here follow the same rule.
  ~ISequentialStream() = default;
};

struct IStream : ISequentialStream {
  STDMETHOD(Seek)(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) PURE;
  STDMETHOD(SetSize)(ULARGE_INTEGER newSize) PURE;
  // Copying starts at the current position of both streams and moves both on, so seek first when
  // the whole content is wanted.
  STDMETHOD(CopyTo)(IStream* dest, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead,
                    ULARGE_INTEGER* pcbWritten) PURE;
  STDMETHOD(Commit)(DWORD commitFlags) PURE;
  STDMETHOD(Revert)() PURE;
  STDMETHOD(LockRegion)(ULARGE_INTEGER offset, ULARGE_INTEGER cb, DWORD lockType) PURE;
  // Offset, length and lock type must match the earlier LockRegion call; part of a locked region
  // cannot be released on its own.
  STDMETHOD(UnlockRegion)(ULARGE_INTEGER offset, ULARGE_INTEGER cb, DWORD lockType) PURE;
  STDMETHOD(Stat)(STATSTG* stat, DWORD statFlag) PURE;
  // The clone sees the same bytes but has its own seek position, which starts where this stream's
  // stands.
  STDMETHOD(Clone)(IStream** clone) PURE;

 protected:
  ~IStream() = default;
};
using LPSTREAM = IStream*;

// ---- Storages --------------------------------------------------------------------------------

struct IEnumSTATSTG : IUnknown {
  // The receiver owns the pwcsName of each entry returned and frees it with CoTaskMemFree.
  // `pceltFetched` may be null only when `celt` is 1, since a short result could not be told
  // otherwise.
  STDMETHOD(Next)(ULONG celt, STATSTG* rgelt, ULONG* pceltFetched) PURE;
  STDMETHOD(Skip)(ULONG celt) PURE;
  STDMETHOD(Reset)() PURE;
  STDMETHOD(Clone)(IEnumSTATSTG** clone) PURE;

 protected:
  ~IEnumSTATSTG() = default;
};

// A list of element names to exclude, ending with a null entry.
using SNB = OLECHAR**;

// A storage works like a directory: its named elements are streams or further storages.
struct IStorage : IUnknown {
  STDMETHOD(CreateStream)(const OLECHAR* name, DWORD mode, DWORD reserved1, DWORD reserved2,
                          IStream** stream) PURE;
  STDMETHOD(OpenStream)(const OLECHAR* name, void* reserved1, DWORD mode, DWORD reserved2,
                        IStream** stream) PURE;
  STDMETHOD(CreateStorage)(const OLECHAR* name, DWORD mode, DWORD reserved1, DWORD reserved2,
                           IStorage** storage) PURE;
  STDMETHOD(OpenStorage)(const OLECHAR* name, IStorage* priority, DWORD mode, SNB exclude,
                         DWORD reserved, IStorage** storage) PURE;
  // `ciidExclude` counts the entries of `rgiidExclude`; listing IID_IStream, for example, leaves
  // the streams out of the copy.
  STDMETHOD(CopyTo)(DWORD ciidExclude, const IID* rgiidExclude, SNB snbExclude,
                    IStorage* dest) PURE;
  STDMETHOD(MoveElementTo)(const OLECHAR* name, IStorage* dest, const OLECHAR* newName,
                           DWORD flags) PURE;
  // In a transacted storage this passes changes up one level only, so they last once the enclosing
  // transacted storages are committed too.
  STDMETHOD(Commit)(DWORD commitFlags) PURE;
  STDMETHOD(Revert)() PURE;
  STDMETHOD(EnumElements)(DWORD reserved1, void* reserved2, DWORD reserved3,
                          IEnumSTATSTG** enumerator) PURE;
  STDMETHOD(DestroyElement)(const OLECHAR* name) PURE;
  STDMETHOD(RenameElement)(const OLECHAR* oldName, const OLECHAR* newName) PURE;
  // The times come as creation, access, modification, while STATSTG holds modification first. They
  // share one type, so swapped arguments would compile unnoticed.
  STDMETHOD(SetElementTimes)(const OLECHAR* name, const FILETIME* ctime, const FILETIME* atime,
                             const FILETIME* mtime) PURE;
  STDMETHOD(SetClass)(REFCLSID clsid) PURE;
  // Only bits set in `mask` change: with old bits 0101, `stateBits` 0010 and `mask` 0011, the
  // result is 0110.
  STDMETHOD(SetStateBits)(DWORD stateBits, DWORD mask) PURE;
  STDMETHOD(Stat)(STATSTG* stat, DWORD statFlag) PURE;

 protected:
  ~IStorage() = default;
};
using LPSTORAGE = IStorage*;

// ---- Persistence -----------------------------------------------------------------------------

struct IPersist : IUnknown {
  // Names the class able to read the saved data back; a saver stores this id with the data so that
  // a loader knows what to create.
  STDMETHOD(GetClassID)(CLSID* clsid) PURE;

 protected:
  ~IPersist() = default;
};

struct IPersistStream : IPersist {
  // S_OK when changed since the last save, else S_FALSE.
  STDMETHOD(IsDirty)() PURE;
  STDMETHOD(Load)(IStream* stream) PURE;
  // Passing FALSE for `clearDirty` suits saving a copy: the object still counts as changed against
  // its own file.
  STDMETHOD(Save)(IStream* stream, BOOL clearDirty) PURE;
  // An upper bound in bytes, used to reserve room before Save, so it may exceed what is written.
  STDMETHOD(GetSizeMax)(ULARGE_INTEGER* size) PURE;

 protected:
  ~IPersistStream() = default;
};

// ---- Monikers --------------------------------------------------------------------------------

struct IMoniker;
// Declared ahead because IBindCtx returns this table before its definition, just as the enumerator
// and IMoniker refer to each other.
struct IRunningObjectTable;

struct IEnumString : IUnknown {
  // Each string returned is the caller's, freed with CoTaskMemFree.
  STDMETHOD(Next)(ULONG celt, LPOLESTR* rgelt, ULONG* pceltFetched) PURE;
  STDMETHOD(Skip)(ULONG celt) PURE;
  STDMETHOD(Reset)() PURE;
  STDMETHOD(Clone)(IEnumString** clone) PURE;

 protected:
  ~IEnumString() = default;
};

struct IEnumMoniker : IUnknown {
  // S_OK when `celt` monikers were returned (each with a reference), else S_FALSE.
  STDMETHOD(Next)(ULONG celt, IMoniker** rgelt, ULONG* pceltFetched) PURE;
  STDMETHOD(Skip)(ULONG celt) PURE;
  STDMETHOD(Reset)() PURE;
  STDMETHOD(Clone)(IEnumMoniker** clone) PURE;

 protected:
  ~IEnumMoniker() = default;
};

struct BIND_OPTS {
  // The caller sets this to the size of its structure before passing it, even to GetBindOptions,
  // so that the context knows how much it may fill.
  DWORD cbStruct;
  DWORD grfFlags;
  DWORD grfMode;
  DWORD dwTickCountDeadline;
};

// Carries the state of one binding operation. Objects registered as bound are kept alive by the
// context until they are revoked or released, so that later steps can reuse them; the keyed
// parameters are a separate table.
struct IBindCtx : IUnknown {
  STDMETHOD(RegisterObjectBound)(IUnknown* unk) PURE;
  STDMETHOD(RevokeObjectBound)(IUnknown* unk) PURE;
  STDMETHOD(ReleaseBoundObjects)() PURE;
  STDMETHOD(SetBindOptions)(BIND_OPTS* opts) PURE;
  STDMETHOD(GetBindOptions)(BIND_OPTS* opts) PURE;
  STDMETHOD(GetRunningObjectTable)(IRunningObjectTable** rot) PURE;
  STDMETHOD(RegisterObjectParam)(LPOLESTR key, IUnknown* unk) PURE;
  STDMETHOD(GetObjectParam)(LPOLESTR key, IUnknown** unk) PURE;
  STDMETHOD(EnumObjectParam)(IEnumString** keys) PURE;
  STDMETHOD(RevokeObjectParam)(LPOLESTR key) PURE;

 protected:
  ~IBindCtx() = default;
};
using LPBC = IBindCtx*;

// IMoniker::IsSystemMoniker kinds.
constexpr DWORD MKSYS_NONE = 0;
constexpr DWORD MKSYS_ITEMMONIKER = 4;

// In the binding methods `left` is the moniker standing before this one in a composite, or null
// when there is none.
struct IMoniker : IPersistStream {
  STDMETHOD(BindToObject)(IBindCtx* bc, IMoniker* left, REFIID riid, void** ppv) PURE;
  STDMETHOD(BindToStorage)(IBindCtx* bc, IMoniker* left, REFIID riid, void** ppv) PURE;
  // `toLeft` is both input and output: it brings in the left neighbour and may be replaced by that
  // neighbour's reduced form.
  STDMETHOD(Reduce)(IBindCtx* bc, DWORD howFar, IMoniker** toLeft, IMoniker** reduced) PURE;
  STDMETHOD(ComposeWith)(IMoniker* right, BOOL onlyIfNotGeneric, IMoniker** composite) PURE;
  STDMETHOD(Enum)(BOOL forward, IEnumMoniker** enumerator) PURE;
  // Answers S_OK or S_FALSE. Both are success codes, so compare with S_OK; SUCCEEDED would take
  // unequal monikers for equal ones.
  STDMETHOD(IsEqual)(IMoniker* other) PURE;
  // Monikers that IsEqual calls equal must give the same hash, or tables keyed by it would miss
  // them.
  STDMETHOD(Hash)(DWORD* hash) PURE;
  STDMETHOD(IsRunning)(IBindCtx* bc, IMoniker* left, IMoniker* newlyRunning) PURE;
  STDMETHOD(GetTimeOfLastChange)(IBindCtx* bc, IMoniker* left, FILETIME* time) PURE;
  STDMETHOD(Inverse)(IMoniker** inverse) PURE;
  STDMETHOD(CommonPrefixWith)(IMoniker* other, IMoniker** prefix) PURE;
  STDMETHOD(RelativePathTo)(IMoniker* other, IMoniker** relative) PURE;
  // The name is the caller's, freed with CoTaskMemFree.
  STDMETHOD(GetDisplayName)(IBindCtx* bc, IMoniker* left, LPOLESTR* name) PURE;
  // `eaten` receives how many characters of `name` were understood, so a caller can go on parsing
  // from there.
  STDMETHOD(ParseDisplayName)(IBindCtx* bc, IMoniker* left, LPOLESTR name, ULONG* eaten,
                              IMoniker** out) PURE;
  STDMETHOD(IsSystemMoniker)(DWORD* mksys) PURE;

 protected:
  ~IMoniker() = default;
};
using LPMONIKER = IMoniker*;

// ---- Running-object table --------------------------------------------------------------------

constexpr DWORD ROTFLAGS_REGISTRATIONKEEPSALIVE = 1;
constexpr DWORD ROTFLAGS_ALLOWANYCLIENT = 2;

struct IRunningObjectTable : IUnknown {
  // Registers `unk` under `name` (the table keeps a reference to both) and returns a non-zero
  // cookie; MK_S_MONIKERALREADYREGISTERED when an equal name was registered already.
  STDMETHOD(Register)(DWORD flags, IUnknown* unk, IMoniker* name, DWORD* cookie) PURE;
  // E_INVALIDARG for a cookie that is not registered.
  STDMETHOD(Revoke)(DWORD cookie) PURE;
  // S_FALSE means not running and is a success code too, so test for S_OK.
  STDMETHOD(IsRunning)(IMoniker* name) PURE;
  // MK_E_UNAVAILABLE when nothing runs under the name.
  STDMETHOD(GetObject)(IMoniker* name, IUnknown** unk) PURE;
  // Takes the cookie from Register, as only the registrant reports changes; readers ask by moniker
  // below.
  STDMETHOD(NoteChangeTime)(DWORD cookie, FILETIME* time) PURE;
  STDMETHOD(GetTimeOfLastChange)(IMoniker* name, FILETIME* time) PURE;
  // An entry may be revoked after it was listed, so a later GetObject for its moniker can still
  // fail.
  STDMETHOD(EnumRunning)(IEnumMoniker** enumerator) PURE;

 protected:
  ~IRunningObjectTable() = default;
};
