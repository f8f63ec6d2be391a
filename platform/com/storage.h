// Structured storage: storages and streams kept in a compound file (the Compound File Binary
// format, version 3: 512-byte sectors, 64-byte mini sectors below the 4096-byte cutoff).
#pragma once
#include "platform/com/objidl.h"

// Access.
constexpr DWORD STGM_READ = 0x00000000;
constexpr DWORD STGM_WRITE = 0x00000001;
constexpr DWORD STGM_READWRITE = 0x00000002;
// Sharing.
constexpr DWORD STGM_SHARE_DENY_NONE = 0x00000040;
constexpr DWORD STGM_SHARE_DENY_READ = 0x00000030;
constexpr DWORD STGM_SHARE_DENY_WRITE = 0x00000020;
constexpr DWORD STGM_SHARE_EXCLUSIVE = 0x00000010;
// Creation.
constexpr DWORD STGM_FAILIFTHERE = 0x00000000;
constexpr DWORD STGM_CREATE = 0x00001000;
constexpr DWORD STGM_CONVERT = 0x00020000;
// Transactions. A transacted root keeps its changes until Commit; released without a Commit
// it leaves the file as it was. Elements below the root are direct.
constexpr DWORD STGM_DIRECT = 0x00000000;
constexpr DWORD STGM_TRANSACTED = 0x00010000;
constexpr DWORD STGM_PRIORITY = 0x00040000;
constexpr DWORD STGM_NOSCRATCH = 0x00100000;
constexpr DWORD STGM_NOSNAPSHOT = 0x00200000;
constexpr DWORD STGM_DIRECT_SWMR = 0x00400000;
constexpr DWORD STGM_DELETEONRELEASE = 0x04000000;
constexpr DWORD STGM_SIMPLE = 0x08000000;

// Commit flags.
constexpr DWORD STGC_DEFAULT = 0;
constexpr DWORD STGC_OVERWRITE = 1;
constexpr DWORD STGC_ONLYIFCURRENT = 2;
constexpr DWORD STGC_DANGEROUSLYCOMMITMERELYTODISKCACHE = 4;

// IStorage::MoveElementTo.
constexpr DWORD STGMOVE_MOVE = 0;
constexpr DWORD STGMOVE_COPY = 1;

// Streams and storages below a root are opened with STGM_SHARE_EXCLUSIVE (STG_E_INVALIDFLAG
// otherwise) and one at a time (STG_E_ACCESSDENIED while open). A stream's Read answers S_OK
// also when fewer bytes remain; *pcbRead tells how many came.

// Creates a compound file: STG_E_FILEALREADYEXISTS when the file exists and STGM_CREATE is
// not given; a null name is refused (STG_E_INVALIDNAME). Paths go through the module path
// resolver's mapping of the file layer.
HRESULT StgCreateDocfile(const WCHAR* name, DWORD mode, DWORD reserved, IStorage** storage);
// Opens a compound file: STG_E_FILENOTFOUND when missing, STG_E_FILEALREADYEXISTS for a file
// that is not a compound file, STG_E_INVALIDHEADER / STG_E_DOCFILECORRUPT for a damaged one,
// STG_E_SHAREVIOLATION when an open of this process excludes it.
HRESULT StgOpenStorage(const WCHAR* name, IStorage* priority, DWORD mode, SNB exclude,
                       DWORD reserved, IStorage** storage);
// S_OK for a compound file, S_FALSE for another file, STG_E_FILENOTFOUND when missing.
HRESULT StgIsStorageFile(const WCHAR* name);
