// A LibreHardwareMonitor data.json of any size, for the tests and the
// benchmark: hardware nodes of 30 sensors each (8 temperatures, 8 voltages,
// 6 fans, 4 clocks and 4 loads), in an English or a German culture.
#pragma once

#include <algorithm>
#include <string>

namespace testing_support {

inline std::string LhmTree(int hardware, bool german) {
  const char* const groups[] = {"Temperatures", "Voltages", "Fans", "Clocks", "Load"};
  const char* const types[] = {"Temperature", "Voltage", "Fan", "Clock", "Load"};
  const char* const units[] = {" \u00B0C", " V", " RPM", " MHz", " %"};
  const int counts[] = {8, 8, 6, 4, 4};
  int id = 0;
  auto number = [german](int whole, int fraction, int digits) {
    std::string text = std::to_string(whole);
    if (digits > 0) {
      std::string part = std::to_string(fraction);
      part.insert(0, static_cast<std::size_t>(digits) - std::min<std::size_t>(part.size(), digits), '0');
      text += (german ? "," : ".") + part;
    }
    return text;
  };
  auto node = [&id](const std::string& text, const std::string& fields) {
    return "{\"id\":" + std::to_string(id++) + ",\"Text\":\"" + text + "\"," + fields;
  };
  std::string json =
      node("Sensor", "\"Min\":\"Min\",\"Value\":\"Value\",\"Max\":\"Max\",\"ImageURL\":\"\",") +
      "\"Children\":[" + node("BENCH-PC", "\"Min\":\"\",\"Value\":\"\",\"Max\":\"\",") +
      "\"ImageURL\":\"images_icon/computer.png\",\"Children\":[";
  for (int h = 0; h < hardware; ++h) {
    if (h > 0) json += ',';
    const std::string chip = "nct" + std::to_string(6700 + h);
    json +=
        node("Nuvoton NCT" + std::to_string(6700 + h) + "D", "\"Min\":\"\",\"Value\":\"\",\"Max\":\"\",") +
        "\"ImageURL\":\"images_icon/chip.png\",\"Children\":[";
    for (int g = 0; g < 5; ++g) {
      if (g > 0) json += ',';
      json +=
          node(groups[g], "\"Min\":\"\",\"Value\":\"\",\"Max\":\"\",\"ImageURL\":\"images_icon/x.png\",") +
          "\"Children\":[";
      for (int s = 0; s < counts[g]; ++s) {
        if (s > 0) json += ',';
        const int base = g == 1 ? 1 : g == 2 ? 1200 : g == 3 ? 3600 : 40;
        const int digits = g == 1 ? 3 : g == 2 ? 0 : 1;
        const std::string unit = units[g];
        const std::string value = number(base + s, (s * 37) % (digits == 3 ? 1000 : 10), digits) + unit;
        // NOLINTBEGIN(performance-inefficient-string-concatenation): each + appends to the first's string
        json +=
            node("Sensor #" + std::to_string(s + 1),
                 "\"Min\":\"" + number(base, 0, digits) + unit + "\",\"Value\":\"" + value + "\",\"Max\":\"" +
                     number(base + 10 + s, 5, digits) + unit + "\",\"SensorId\":\"/lpc/" + chip + "/" +
                     types[g] + "/" + std::to_string(s) + "\",\"Type\":\"" + types[g] +
                     "\",\"ImageURL\":\"images/transparent.png\",\"Children\":[]}");
        // NOLINTEND(performance-inefficient-string-concatenation)
      }
      json += "]}";
    }
    json += "]}";
  }
  json += "]}]}";
  return json;
}

}  // namespace testing_support
