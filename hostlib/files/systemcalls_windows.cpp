// The files layer's system calls on Windows, as the system makes them.
#include "hostlib/files/systemcalls.h"

namespace kuznechik::host {

const systemcalls realcalls = {
    CreateFileW,
    ReadFile,
    WriteFile,
    CloseHandle,
    FlushFileBuffers,
    SetFileInformationByHandle,
    GetFileInformationByHandle,
    GetFileType,
    GetFileSizeEx,
    GetFinalPathNameByHandleW,
    GetFullPathNameW,
    GetFileAttributesW,
    SetFileAttributesW,
    SetFileTime,
    MoveFileExW,
    DeleteFileW,
    GetConsoleMode,
};

const systemcalls *syscalls = &realcalls;

void replacesystemcalls(const systemcalls *table) { syscalls = table != nullptr ? table : &realcalls; }

}  // namespace kuznechik::host
