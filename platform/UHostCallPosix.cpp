// POSIX side of the host call: there are no structured exceptions, and a C++
// exception unwinds the caller's own guards, so this is a plain call.
#include "platform/UHostCall.h"

namespace platform {

void CallHost(HostCallFn call, void* context, HostUnwindFn, void*) {
  call(context);
}

}  // namespace platform
