// Must not compile: a tool sees the ABI and the platform, never the core.
#include "macros/UMacroDispatcher.h"
