// One round of watch as a table, or the line said instead when the plug-in
// finds no block: while a bridge runs whose sources are all gone, that it
// runs and none of them is there.
#pragma once

#include <string>

#include "tbphost/UWatch.h"

namespace tbphost {

// What watch says when the plug-in finds no block: where a bridge runs whose
// sources are all gone, that it runs; otherwise NoBlockLine.
std::string NoBlockSaying();

std::string WatchTable(const MacroCall& call);

}  // namespace tbphost
