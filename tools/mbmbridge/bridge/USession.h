// The bridges of a session (Windows) or of a user (POSIX) as a whole: how a
// running bridge hears `mbmbridge --stop`, beside the signals and console
// events of the stop service; what --stop does; and how a bridge that finds
// the block taken names the bridge that holds it. Each OS's side is a file
// of its own (USessionWin32.cpp, USessionPosix.cpp), the rest USession.cpp.
//
// Windows: a bridge may have no console (mbmbridgew), so it also watches the
// end of the session (USessionWin32.h). POSIX: each running bridge keeps a
// mark of its own in /dev/shm beside the block, locked while it runs, which
// --stop finds and through which it asks that bridge to stop.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/USlotMap.h"

namespace mbmbridge {

// What a running bridge holds for its session: POSIX its mark and the
// thread that waits in it, which go when this goes (before the process ends
// by a signal, which runs no destructor of a static). Nothing on Windows.
class SessionHold {
 public:
  struct Held;  // each OS's own
  SessionHold();
  explicit SessionHold(std::unique_ptr<Held> held);
  ~SessionHold();
  SessionHold(SessionHold&& other) noexcept;
  SessionHold& operator=(SessionHold&&) = delete;

 private:
  std::unique_ptr<Held> held_;
};

// Starts the watches of this OS (a --stop request ends the bridge as
// tools::RequestStop("--stop")); `say` is told, a line each, what cannot be
// watched, and `note` (the log alone) that the bridge runs elevated
// (Windows; under Wine every program does).
SessionHold WatchSession(void (*say)(const std::string& line), void (*note)(const std::string& line));

struct StopOutcome {
  enum Result { NoBridge, Stopped, TimedOut } result = NoBridge;
  unsigned bridges = 0;  // how many were told to stop
  std::string why;       // TimedOut: what was still there
};

// Tells every running bridge of this session (POSIX: of this user) to stop,
// then waits up to `timeoutMs` until they have ended and their sensor block
// is gone.
StopOutcome StopBridges(int timeoutMs);

// `mbmbridge --stop`: StopBridges for 30 s, said on standard output (stopped)
// or error; the exit code (ExitOk, ExitNoBridge, ExitStillRunning).
int StopCommand();

// The stamp in the block there now; false without a block or a stamp
// (mbmpublish's block, a monitor's).
bool ReadBlockStamp(tools::PublisherStamp& stamp);

// The process id of the bridge that publishes the block now, as the block's
// stamp names it, while that process runs; 0 when there is no block, or it
// is another program's (mbmpublish's, a monitor's).
std::uint32_t PublishingBridge();

// What a bridge whose first publication finds the block's name taken says
// instead of `reason`: the running bridge and its pid, and how to stop it;
// for a block of another program, `reason` and that another bridge may
// hold it.
std::string NameTakenMessage(const std::string& reason);

// What a second bridge says where it ends because `pid` runs already.
std::string BridgeRunsAlready(std::uint32_t pid);

}  // namespace mbmbridge
