#pragma once
// What the Windows halves of the file layer share: the owned kernel handle, the layer's reasons from
// Windows and NT error codes, and the metadata of an open handle. Included only by base/win32/*.cpp; the
// types are spelled as the system defines them (HANDLE is void*, DWORD unsigned long, NTSTATUS long), so
// that this header needs no system header.

#include <cstdint>
#include <utility>

#include "base/error.h"
#include "base/file_io.h"
#include "base/win32/owned_handle.h"

namespace zarvek::win32 {

// The layer's reason for a Windows error code (GetLastError()).
Error reason(unsigned long code);
Error lastReason();
// The Windows error code of an NT status, and the reason for it.
unsigned long codeOfStatus(long status);
Error statusReason(long status);

// A FILETIME (100 ns steps since 1601, in two halves) as nanoseconds since 1970-01-01 UTC.
std::int64_t nanosSince1970(unsigned long low, unsigned long high);

// What an open handle is. Reparse points that stand for another name (symbolic links, junctions) are
// links; other reparse points (deduplicated or cloud files) are the files they hold.
struct HandleInfo {
    FileInfo file;
    unsigned long attributes = 0;
    unsigned long links = 1;  // names the file has
    bool isLink = false;
};
Result<HandleInfo> infoOf(RawHandle handle);

// Clears the read-only attribute of the entry opened with FILE_WRITE_ATTRIBUTES, whose attributes are
// `attributes`; false when the system refused.
bool clearReadOnly(RawHandle handle, unsigned long attributes);

// Deletes the entry the handle was opened on (with DELETE access): the entry itself, a link as a link.
// The name goes at once where the file system can (others may still hold the file open) and a read-only
// file goes like any other, as on POSIX systems.
Status deleteOpened(RawHandle handle);

// Renames the entry the handle was opened on (with DELETE access) to `name` in the folder `folder`,
// replacing a file or a link there. `name` is UTF-16 of `length` characters.
Status renameOpened(RawHandle handle, RawHandle folder, const wchar_t* name, std::size_t length);

// "\\.\C:" style: flushes the volume that holds the open handle. Needs administrator rights on Windows;
// without them there is nothing more this program can do, which is not an error.
Status flushVolumeOf(RawHandle handle);

}  // namespace zarvek::win32
