// The exit codes of the tools, one table: what a user or a script sees when
// a tool ends. The codes every tool gives alike come first; a code above 2
// means what the tool's own line says (tbphost's 3 is not mbmpublish's 3).
#pragma once

namespace tools {

enum ExitCode : int {
  // Every tool.
  ExitOk = 0,
  ExitUsage = 2,

  // mbmpublish and mbmbridge. A command's exit code is passed through
  // unchanged by mbmpublish, so these can also come from the command.
  ExitFailed = 1,         // mbmbridge: out of memory outside a round
  ExitBadSensorFile = 3,  // mbmpublish: the sensor file
  ExitBadSelection = 3,   // mbmbridge: the selection file
  ExitBlockExists = 4,
  ExitBlockFailed = 5,
  ExitNoSource = 6,            // mbmbridge --list: the source is not there
  ExitNoBridge = 7,            // mbmbridge --stop: no bridge runs
  ExitStillRunning = 8,        // mbmbridge --stop: a bridge or the block still there after the wait
  ExitStartupFailed = 9,       // mbmbridge --startup: its entry cannot be made, read or removed
  ExitCannotRunCommand = 127,  // mbmpublish: the command cannot be started

  // tbphost.
  ExitOutputFailed = 1,
  ExitCannotLoad = 3,
  ExitWrongFormat = 4,
  ExitMissingExport = 5,
  ExitContractBroken = 6,
  ExitStackImbalance = 7,
};

}  // namespace tools
