// How a Windows host catches its own structured exceptions around a call into
// a plug-in, without the compiler's help: an SEH frame whose handler takes
// every exception, unwinds the frames above it with the system's unwinder
// (which calls their unwind handlers) and resumes in the guard.
// UHostGuardX86.cpp: a registration record on fs:[0] and RtlUnwind;
// UHostGuardX64.cpp: a function with an exception handler and RtlUnwindEx.
#pragma once

#include <windows.h>

namespace seh_host {

// The exception as the host's handler saw it.
struct CaughtException {
  DWORD code = 0;
  DWORD flags = 0;
  DWORD parameterCount = 0;
  ULONG_PTR parameters[EXCEPTION_MAXIMUM_PARAMETERS] = {};
};

// Runs call(context); true when a structured exception came out of it,
// caught and described in `caught`.
bool CallCatching(void (*call)(void*), void* context, CaughtException& caught);

// The handler's copy of the exception.
inline void Describe(const EXCEPTION_RECORD& record, CaughtException& caught) {
  caught.code = record.ExceptionCode;
  caught.flags = record.ExceptionFlags;
  caught.parameterCount = record.NumberParameters;
  for (DWORD i = 0; i < record.NumberParameters && i < EXCEPTION_MAXIMUM_PARAMETERS; ++i)
    caught.parameters[i] = record.ExceptionInformation[i];
}

}  // namespace seh_host
