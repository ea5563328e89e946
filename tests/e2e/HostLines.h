#pragma once
// Reading what host.exe prints (testbed/host/README.md) and what the module
// logs, for the end-to-end tests. Header only.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace e2e {

// One host line: its kind (the first word, or the key of a first key=value
// word, so frame lines are "frame") and its key=value fields.
struct HostLine {
    std::string kind;
    std::map<std::string, std::string> fields;
    std::string text;

    bool Has(const std::string& key) const { return fields.count(key) != 0; }
    const std::string& S(const std::string& key) const {
        static const std::string none;
        auto it = fields.find(key);
        if (it == fields.end()) {
            ADD_FAILURE() << "no field " << key << " in: " << text;
            return none;
        }
        return it->second;
    }
    // %.9g reads back as the very float the host printed.
    float F(const std::string& key) const { return std::strtof(S(key).c_str(), nullptr); }
    long I(const std::string& key) const { return std::strtol(S(key).c_str(), nullptr, 10); }
    uint64_t Hex(const std::string& key) const { return std::strtoull(S(key).c_str(), nullptr, 16); }
};

inline HostLine ParseHostLine(const std::string& text) {
    HostLine line;
    line.text = text;
    std::istringstream in(text);
    std::string word;
    bool first = true;
    while (in >> word) {
        auto eq = word.find('=');
        if (eq == std::string::npos) {
            if (first) line.kind = word;
        } else {
            if (first) line.kind = word.substr(0, eq);
            line.fields[word.substr(0, eq)] = word.substr(eq + 1);
        }
        first = false;
    }
    return line;
}

// The lines of one kind, in order.
inline std::vector<HostLine> HostLinesOf(const std::vector<std::string>& output, const std::string& kind) {
    std::vector<HostLine> out;
    for (const auto& text : output) {
        HostLine line = ParseHostLine(text);
        if (line.kind == kind) out.push_back(line);
    }
    return out;
}

// The lines of a file that a process may still be writing, or that a kill
// cut short: a last line without its line feed is left out.
inline std::vector<std::string> CompleteLines(const std::string& text) {
    std::string complete = text.substr(0, text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
    std::vector<std::string> lines;
    std::istringstream in(complete);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// The text after "<prefix>" of the first line that starts with it.
inline std::optional<std::string> AfterPrefix(const std::vector<std::string>& lines, const std::string& prefix) {
    for (const auto& line : lines)
        if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
    return std::nullopt;
}

// "2026-12-22 14:27:52.123" as milliseconds on a count that only needs to be
// consistent with itself (days from the civil calendar).
inline std::optional<int64_t> LocalMs(const std::string& text) {
    int y, mo, d, h, mi, s, ms;
    if (std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d.%d", &y, &mo, &d, &h, &mi, &s, &ms) != 7) return std::nullopt;
    y -= mo <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (mo + (mo > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t days = era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return ((days * 24 + h) * 60 + mi) * 60000 + s * 1000 + ms;
}

struct LogLine {
    int64_t ms;
    std::string message;
};

// The module's log, each line split into its time and message; a line
// without the time prefix fails the test.
inline std::vector<LogLine> ParseLog(const std::vector<std::string>& lines) {
    static const std::regex prefixed(R"(^\[(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3})\] (.*)$)");
    std::vector<LogLine> out;
    for (const auto& line : lines) {
        std::smatch m;
        if (!std::regex_match(line, m, prefixed)) {
            ADD_FAILURE() << "log line without a time prefix: " << line;
            continue;
        }
        out.push_back({*LocalMs(m[1].str()), m[2].str()});
    }
    return out;
}

inline size_t CountMessages(const std::vector<LogLine>& log, const std::string& message) {
    size_t n = 0;
    for (const auto& l : log) n += l.message == message;
    return n;
}

// The module's labels in its installation order.
inline const std::vector<std::string>& HookLabels() {
    static const std::vector<std::string> labels = {"ScalarInterp", "GetInterpResult", "PivotOffset",
                                                    "PivotPosInterp", "CameraTick"};
    return labels;
}

}  // namespace e2e
