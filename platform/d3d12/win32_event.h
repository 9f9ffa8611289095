#pragma once

// The Win32 event calls that Direct3D 12 code uses with fences and the
// frame-latency waitable object, over a mutex and condition variable.

#include <wsl/winadapter.h>
#include <directx/d3d12.h>

#define INFINITE 0xFFFFFFFFu
#define WAIT_OBJECT_0 0u
#define WAIT_TIMEOUT 258u
#define WAIT_FAILED 0xFFFFFFFFu

HANDLE CreateEventW(const SECURITY_ATTRIBUTES* attributes, BOOL manual_reset, BOOL initial_state,
                    LPCWSTR name);
HANDLE CreateEventA(const SECURITY_ATTRIBUTES* attributes, BOOL manual_reset, BOOL initial_state,
                    LPCSTR name);
#ifndef CreateEvent
#define CreateEvent CreateEventW
#endif
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
DWORD WaitForSingleObjectEx(HANDLE handle, DWORD milliseconds, BOOL alertable);
BOOL CloseHandle(HANDLE handle);

namespace d3d12 {

// A counting handle (the frame-latency waitable object): each wait takes one
// count, ReleaseCountedHandle gives one back up to `maximum`.
HANDLE CreateCountedHandle(int initial, int maximum);
void ReleaseCountedHandle(HANDLE handle);
// Another reference to a handle: each holder calls CloseHandle once.
HANDLE ShareHandle(HANDLE handle);
void SetCountedHandleMaximum(HANDLE handle, int maximum);

}  // namespace d3d12
