// The main of a test or benchmark program that is not a gtest one: what its
// body throws (a fixture that cannot be made, a child that cannot start, a
// file-system error) ends the run with status 1 and its message, under the
// program's name, rather than in std::terminate.
#pragma once

#include <cstdio>
#include <exception>

namespace testing_support {

template <typename Body>
int RunReported(const char* program, int argc, char** argv, Body body) {
  try {
    return body(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s: %s\n", program, error.what());
    return 1;
  }
}

}  // namespace testing_support
