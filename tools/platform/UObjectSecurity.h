// The security of the named objects the publishers make and other programs
// of the same user open: the sensor block, the slot map, their publishers'
// marks and the bridge's stop event. Each gets an explicit descriptor that
// lets the token's user do everything with it and nobody else anything.
// Without one an elevated process's objects would take its default
// descriptor, which grants Administrators and SYSTEM only, and the user's
// ordinary host could not open the block. Windows only
// (UObjectSecurityWin32.cpp).
#pragma once

#include <windows.h>

namespace tools {

// The attributes to create such an object with: owner and only entry of the
// DACL the user of this process's token (the same user whether the process
// runs elevated or not), not inherited. Made once per process; null, the
// system's default, when the token's user cannot be read.
SECURITY_ATTRIBUTES* OwnUserOnly();

// True when this process runs with an elevated token (as administrator).
bool RunsElevated();

}  // namespace tools
