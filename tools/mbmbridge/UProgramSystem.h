// What mbmbridge's command line is on each OS, a file for each
// (UProgramSystemPosix.cpp, UProgramSystemWin32.cpp): the lines of the usage
// that differ and the option that only Windows has (--hwinfo).
#pragma once

namespace mbmbridge {

// The usage's lines that differ by OS, each whole lines or empty.
struct SystemUsage {
  const char* defaultSource;  // what SOURCE is when none is given
  const char* hwinfo;         // --hwinfo
  const char* log;            // --log FILE, with its default
  const char* stop;           // --stop and --startup
  const char* exits;          // the end of the exit codes, after "7 (--stop) no bridge runs"
};
extern const SystemUsage ThisSystemUsage;

// Why --hwinfo is a usage error here; null where it is taken.
extern const char* const HwinfoRefused;

}  // namespace mbmbridge
