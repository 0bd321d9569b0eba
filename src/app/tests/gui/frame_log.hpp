#pragma once
// The program's frame log as the window tests read it: one line a frame, with
// what asked for it and how much it drew.

#include <regex>
#include <string>
#include <vector>

namespace tallowin::gui_test {

struct FrameLine {
    std::string asked_by;
    int width = 0, height = 0;  // 0 when nothing was drawn
    double at = 0;              // seconds into the log's day
};

inline std::vector<FrameLine> frames_in(const std::string& log) {
    static const std::regex kLine(
        R"(T(\d\d):(\d\d):(\d\d\.\d+)Z trace tallowin::frames: frame :: built for ([^;]*); (?:drew (\d+)x(\d+) pixels|nothing changed))");
    std::vector<FrameLine> out;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), kLine); it != std::sregex_iterator(); ++it) {
        const std::smatch& m = *it;
        out.push_back({m[4], m[5].matched ? std::stoi(m[5]) : 0, m[6].matched ? std::stoi(m[6]) : 0,
                       std::stoi(m[1]) * 3600.0 + std::stoi(m[2]) * 60.0 + std::stod(m[3])});
    }
    return out;
}

inline std::string listed(const std::vector<FrameLine>& frames) {
    std::string out;
    for (const FrameLine& f : frames) out += f.asked_by + " (" + std::to_string(f.width) + "x" + std::to_string(f.height) + ")\n";
    return out;
}

} // namespace tallowin::gui_test
