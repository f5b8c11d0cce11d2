// The channel of the module's process on Windows: the host's end of the
// duplex pipe, made and connected here and used overlapped, and the
// child's whole messages on its inherited end.
#include "hostlib/module/process/channel_windows.h"

#include <string>

#include "hostlib/module/process/channel.h"
#include "hostlib/module/process/protocol.h"
#include "hostlib/system/platform.h"

namespace kuznechik::host {

// Both ends of one byte-mode pipe: makechannel creates and connects it, transfer moves bytes on
// the host's overlapped end against a total deadline, and sendmessage and receivemessage move
// whole messages on the child's synchronous end. All three movers loop, since a byte pipe may pass
// fewer bytes than asked. The host's transfers share one event, so one runs at a time on a
// hostchannel.
bool transfer(const hostchannel &c, void *data, DWORD length, bool reading, DWORD milliseconds) {
    char *bytes = static_cast<char *>(data);
    const ULONGLONG deadline = GetTickCount64() + milliseconds;
    while (length > 0) {
        OVERLAPPED pending{};
        pending.hEvent = c.event;
        DWORD done = 0;
        const BOOL now = reading ? ReadFile(c.pipe, bytes, length, &done, &pending)
                                 : WriteFile(c.pipe, bytes, length, &done, &pending);
        if (!now && GetLastError() != ERROR_IO_PENDING) return false;
        if (!now) {
            const ULONGLONG at = GetTickCount64();
            const DWORD left = milliseconds == INFINITE ? INFINITE : at >= deadline ? 0 : DWORD(deadline - at);
            // The event comes first because the lowest signaled index is returned: an operation
            // completed as the child ended still counts.
            HANDLE waited[2] = {c.event, c.process};
            // Whatever the child wrote before it ended completes the read
            // first; after its end only the pipe's own end is left.
            if (WaitForMultipleObjects(2, waited, FALSE, left) != WAIT_OBJECT_0) CancelIoEx(c.pipe, &pending);
            // Waits even after a cancel, since the system may use pending and the buffer until the
            // operation has finished. One that completed before the cancel took hold still
            // succeeds here.
            if (!GetOverlappedResult(c.pipe, &pending, &done, TRUE)) return false;
        }
        if (done == 0) return false;
        bytes += done;
        length -= done;
    }
    return true;
}

// On failure, handles already opened stay in host and child, not closed here.
bool makechannel(hostchannel &host, HANDLE &child) {
    std::uint8_t random[16];
    if (!randombytes(random, sizeof random)) return false;
    std::wstring name = L"\\\\.\\pipe\\kuznechik-" + std::to_wstring(GetCurrentProcessId()) + L"-";
    // Two hex digits a byte, high half first: 0xA7 adds "a7", so 16 bytes give 32 digits.
    for (const std::uint8_t byte : random) name += L"0123456789abcdef"[byte >> 4], name += L"0123456789abcdef"[byte & 15];
    // FIRST_PIPE_INSTANCE makes creation fail if the name already exists, rather than join another
    // process's pipe.
    host.pipe = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                 PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                                 sizeof(message) * 64, sizeof(message) * 64, 0, nullptr);
    if (host.pipe == INVALID_HANDLE_VALUE) return false;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    // Opened without the overlapped flag, so the child may read and write with a null OVERLAPPED.
    child = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, &inherit, OPEN_EXISTING, 0, nullptr);
    host.event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (child == INVALID_HANDLE_VALUE || host.event == nullptr) return false;
    OVERLAPPED connecting{};
    connecting.hEvent = host.event;
    // The client is already there, so the usual result is FALSE with ERROR_PIPE_CONNECTED, which
    // counts as success.
    return ConnectNamedPipe(host.pipe, &connecting) || GetLastError() == ERROR_PIPE_CONNECTED;
}

bool sendmessage(std::intptr_t channel, const message &m) {
    const char *bytes = reinterpret_cast<const char *>(&m);
    DWORD length = sizeof m, written = 0;
    while (length > 0 && WriteFile(reinterpret_cast<HANDLE>(channel), bytes, length, &written, nullptr) && written > 0) {
        bytes += written;
        length -= written;
    }
    return length == 0;
}

// Blocks without a deadline; on false, m may be partly overwritten.
bool receivemessage(std::intptr_t channel, message &m) {
    char *bytes = reinterpret_cast<char *>(&m);
    DWORD length = sizeof m, got = 0;
    while (length > 0 && ReadFile(reinterpret_cast<HANDLE>(channel), bytes, length, &got, nullptr) && got > 0) {
        bytes += got;
        length -= got;
    }
    return length == 0;
}

}  // namespace kuznechik::host
