// Must not compile: the base every source of the bridge stands on sees
// nothing above it, not the bridge's table of sources.
#include "mbmbridge/bridge/USources.h"
