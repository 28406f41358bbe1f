// Must not compile: a source of the bridge (here the web server's, through
// its library) sees the base and its own headers, never another source's.
#include "mbmbridge/sources/hwinfo/UHwinfoSource.h"
