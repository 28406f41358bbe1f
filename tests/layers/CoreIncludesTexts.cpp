// Must not compile: the core sees nothing of the plug-in edge.
#include "plugin/UPluginTexts.h"
