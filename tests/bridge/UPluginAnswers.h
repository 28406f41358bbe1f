// The plug-in's answers as a host gets them, through tbphost, for the
// bridge's end-to-end tests: several macros in one run, and polling until
// the answers are the expected ones.
#pragma once

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tools/UChildProcess.h"

namespace bridgetest {

using Macros = std::vector<std::vector<std::string>>;  // each: the macro's name and parameters

// How long a test waits for answers that do not come; it bounds a failing
// test only.
inline constexpr int AnswerDeadlineMs = 20000;

// One tbphost run of `plugin`: the macros joined by "+", each answer on a
// line of its own.
inline std::string Ask(const std::string& plugin, const Macros& macros) {
  std::vector<std::string> argv = {TOOLTEST_TBPHOST, "-n", plugin};
  for (std::size_t i = 0; i < macros.size(); ++i) {
    if (i != 0) argv.emplace_back("+");
    argv.emplace_back("exec");
    argv.insert(argv.end(), macros[i].begin(), macros[i].end());
  }
  return tooltest::RunProcess(argv).out;
}

// Asks until the answers are `expected` or the deadline passes; returns the
// last answers.
inline std::string AskUntil(const std::string& plugin, const Macros& macros, const std::string& expected) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(AnswerDeadlineMs);
  std::string answers;
  do {
    answers = Ask(plugin, macros);
    if (answers == expected) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < end);
  return answers;
}

}  // namespace bridgetest
