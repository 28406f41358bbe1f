// The board the Windows tests publish through hwinfopublish, as its commands,
// and what of it a reader must see.
#pragma once

#include <string>
#include <vector>

namespace bridgetest {

// Three sensors and readings of every type; a Fahrenheit temperature, a
// negative rail and a user label that is longer than a block name.
inline const std::vector<std::string> HwinfoBoard = {
    "reset",
    R"(sensor 0xF0000100 0 "CPU [#0]: Intel Core i7-9700K")",
    R"(sensor 0xF0004000 1 "Nuvoton NCT6798D" Mainboard)",
    R"(sensor 0xE0002000 0 "GPU [#0]: NVIDIA GeForce")",
    R"(reading usage 0 0x7000000 "Total CPU Usage" "" % 12 0 100)",
    R"(reading temperature 0 0x1000000 "CPU Package" "" "\xB0C" 45.4 30 71)",
    R"(reading voltage 1 0x2000001 Vcore "CPU Vcore" V 1.232 0.7 1.4)",
    R"(reading fan 1 0x3000000 CPU "CPU Fan" RPM 1250 0 2400)",
    R"(reading power 0 0x5000000 "CPU Package Power" "" W 25 5 120)",
    R"(reading clock 0 0x6000000 "Core 0 Clock" "" MHz 4200 800 4700)",
    R"(reading temperature 2 0x1000002 "GPU Temperature" "Graphics card core" "\xB0F" 140 50 194)",
    R"(reading voltage 1 0x2000007 -12V "" V -12.1 -12.3 -11.9)",
};

// Index of the first temperature among the board's readings, for `value`.
inline constexpr int HwinfoBoardCpuTemperature = 1;

}  // namespace bridgetest
