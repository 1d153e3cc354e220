// The info file's format read the other way round, for tests and fuzzers to
// hold loadInfoText against: cut the text at the end mark, split it at CRs
// (each taking one LF right after it), keep 80 characters a line and the
// first 198 lines.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace reference {

constexpr size_t KEPT_LINES = 198;

inline std::vector<std::string> infoLines(const std::string& file) {
    const std::string text = file.substr(0, file.find('\x1A'));
    std::vector<std::string> lines;
    size_t at = 0;
    do {
        const size_t cr = text.find('\r', at);
        const std::string line = text.substr(at, cr == std::string::npos ? cr : cr - at);
        lines.push_back(line.substr(0, 80));
        if (cr == std::string::npos) {
            break;
        }
        at = cr + 1;
        if (at < text.size() && text[at] == '\n') {
            ++at;
        }
    } while (at < text.size());
    if (lines.size() > KEPT_LINES) {
        lines.resize(KEPT_LINES);
    }
    return lines;
}

}  // namespace reference
