// How the tools are told to stop, and the command mbmpublish runs meanwhile:
// the signals (POSIX) or console events (Windows) that end a program, taken
// so that it stops through its own cleanup (a publisher removes its block, a
// live view puts its terminal back). One service: the publishers take it for
// the whole run (InstallStopHandlers), tbphost's watch for as long as its view
// lives (ScopedStops); both wait through the same wake-up. UStopSignalsPosix.cpp
// and UStopSignalsWin32.cpp implement it.
#pragma once

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/UPublishedBlock.h"

namespace tools {

// Installs the handlers for every signal whose default ends the process, the
// faults (SIGSEGV, SIGBUS, ...) aside, and ignores SIGPIPE (POSIX), or for Ctrl-C and
// Ctrl-Break (Windows). Call before the block is created so that a stop
// request at any point still leads through the normal cleanup.
void InstallStopHandlers();

// Takes the stops a user gives a view at a terminal or console for as long
// as it lives, and puts back the handling that was there before when it
// goes; a stop taken before it starts does not count. POSIX: SIGINT, SIGTERM
// and SIGHUP, each unless ignored when it starts (nohup), with SIGPIPE
// ignored meanwhile, so that a closed output is a write error, not a death.
// Windows: Ctrl-C, Ctrl-Break and closing the console. One at a time.
class ScopedStops {
 public:
  ScopedStops();
  ~ScopedStops();
  ScopedStops(const ScopedStops&) = delete;
  ScopedStops& operator=(const ScopedStops&) = delete;
};

// True once a stop signal or console event has come in.
bool StopRequested();

// The signal that asked for the stop; 0 while none has, or when the stop
// was RequestStop's. Windows: SIGINT's number for a Ctrl-C, Ctrl-Break or
// console close (which end a program with an interrupt's status), else 0.
int StopSignal();

// Asks for a stop from within the program (a window told that the session
// ends), as a signal would, but without the signal's exit status. `cause`
// (a literal) is what StopCause says.
void RequestStop(const char* cause = "a stop request");

// What asked for the stop: the signal's name ("SIGTERM"), the console event
// ("Ctrl-C", "console close", "logoff", ...) or RequestStop's cause; empty
// while none has come.
std::string StopCause();

// Waits up to `milliseconds` or until a stop request comes, whichever is
// first. Returns StopRequested().
bool WaitForStopFor(int milliseconds);

// What ended WaitForStopOrInput.
enum class Woken { Stop, Input, Timeout, Failed };

// Where input may come from beside a stop: POSIX a descriptor (-1: none),
// Windows a waitable handle such as a console's input (null: none).
#ifdef _WIN32
using InputWaitable = void*;
inline constexpr InputWaitable NoInput = nullptr;
#else
using InputWaitable = int;
inline constexpr InputWaitable NoInput = -1;
#endif

// Waits up to `milliseconds` for a stop request or for `input` to have
// something to read, whichever is first (when both are there, POSIX says
// Input, Windows Stop). Failed when the wait itself fails; a signal that
// interrupts it (POSIX) ends it as a Timeout.
Woken WaitForStopOrInput(InputWaitable input, int milliseconds);

// Windows: waits up to `milliseconds` for FinishExit, so that the program can
// release its block before a console close, logoff or shutdown ends the
// process. Returns at once on POSIX.
void AwaitFinish(int milliseconds);

// Starts `body` on a thread that never takes a stop signal, so the signals
// always interrupt the main thread's waits.
std::thread StartBackgroundThread(std::function<void()> body);

// Runs `command` (PATH searched) and waits for it to end, holding the block
// meanwhile. Returns the command's exit code, 128 + N when a signal N ended it,
// or ExitCannotRunCommand (with a message on stderr) when it cannot be started.
// A stop signal for the publisher is passed on to the command, and the block's
// name is removed at once.
int RunCommand(const std::vector<std::string>& command, PublishedBlock& block);

// Blocks until standard input reaches end of file or a stop request comes.
void WaitForStop();

// Called last, after every resource is released: lets AwaitFinish return;
// when a signal stopped the
// publisher, ends the process by that same signal so the parent sees it; on
// Windows returns the exit code for a console stop (130). Otherwise returns
// `exitCode`.
int FinishExit(int exitCode);

}  // namespace tools
