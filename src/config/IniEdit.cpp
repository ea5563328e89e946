#include "config/IniEdit.h"

#include <cctype>
#include <cstring>
#include <optional>

namespace qm {

namespace {

// isspace in the C locale, as the INI reader's trimming sees it.
bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool SameText(const std::string& text, size_t from, size_t to, const std::string& name) {
    if (to - from != name.size()) return false;
    for (size_t i = 0; i < name.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[from + i])) !=
            std::tolower(static_cast<unsigned char>(name[i])))
            return false;
    return true;
}

enum class Kind { kOther, kSection, kKey, kContinuation };

struct Line {
    size_t begin = 0;    // first byte (after a byte-order mark)
    size_t end = 0;      // before the line feed
    size_t next = 0;     // after the line feed, or end when there is none
    Kind kind = Kind::kOther;
    size_t nameBegin = 0, nameEnd = 0;    // kSection, kKey
    size_t valueBegin = 0, valueEnd = 0;  // kKey: the value as the reader takes it
    size_t separator = 0;                 // kKey: the '=' or ':'
    int block = -1;                       // the section block the line is in
};

struct Block {
    std::string name;  // as written between the brackets
    size_t header = 0;
    size_t lastKey = 0;  // the header, or the block's last key or continuation line
};

// The reader's search: the first of chars, or the start of an inline comment
// (";" after a blank), or to.
size_t FindCharsOrComment(const std::string& text, size_t from, size_t to, const char* chars) {
    bool wasBlank = false;
    for (size_t i = from; i < to; ++i) {
        if (chars != nullptr && std::strchr(chars, text[i]) != nullptr) return i;
        if (wasBlank && text[i] == ';') return i;
        wasBlank = IsBlank(text[i]);
    }
    return to;
}

size_t SkipBlanks(const std::string& text, size_t from, size_t to) {
    while (from < to && IsBlank(text[from])) ++from;
    return from;
}

size_t TrimEnd(const std::string& text, size_t from, size_t to) {
    while (to > from && IsBlank(text[to - 1])) --to;
    return to;
}

struct Parsed {
    std::vector<Line> lines;
    std::vector<Block> blocks;
};

// Line by line as the reader goes: comments first, then continuations of the
// key above, then sections and keys. A line the reader would reject is
// kOther, left alone (the file is rejected whatever is saved into it).
Parsed Parse(const std::string& text) {
    Parsed parsed;
    bool afterKey = false;
    for (size_t at = 0; at < text.size();) {
        Line line;
        line.begin = at;
        const size_t feed = text.find('\n', at);
        line.end = feed == std::string::npos ? text.size() : feed;
        line.next = feed == std::string::npos ? text.size() : feed + 1;
        at = line.next;
        if (parsed.lines.empty() && text.compare(0, 3, "\xEF\xBB\xBF") == 0) line.begin = 3;
        line.block = static_cast<int>(parsed.blocks.size()) - 1;

        const size_t start = SkipBlanks(text, line.begin, line.end);
        const size_t stop = TrimEnd(text, start, line.end);
        if (start == stop || text[start] == ';' || text[start] == '#') {
            // A comment or a blank line.
        } else if (afterKey && start > line.begin) {
            line.kind = Kind::kContinuation;
        } else if (text[start] == '[') {
            const size_t close = FindCharsOrComment(text, start + 1, stop, "]");
            if (close < stop && text[close] == ']') {
                line.kind = Kind::kSection;
                line.nameBegin = start + 1;
                line.nameEnd = close;
                afterKey = false;
                line.block = static_cast<int>(parsed.blocks.size());
                parsed.blocks.push_back({text.substr(start + 1, close - start - 1), parsed.lines.size(),
                                         parsed.lines.size()});
            }
        } else {
            const size_t separator = FindCharsOrComment(text, start, stop, "=:");
            if (separator < stop && (text[separator] == '=' || text[separator] == ':')) {
                line.kind = Kind::kKey;
                line.nameBegin = start;
                line.nameEnd = TrimEnd(text, start, separator);
                line.separator = separator;
                const size_t comment = FindCharsOrComment(text, separator + 1, stop, nullptr);
                line.valueEnd = TrimEnd(text, separator + 1, comment);
                line.valueBegin = SkipBlanks(text, separator + 1, line.valueEnd);
                afterKey = true;
            }
        }
        if ((line.kind == Kind::kKey || line.kind == Kind::kContinuation) && line.block >= 0)
            parsed.blocks[line.block].lastKey = parsed.lines.size();
        parsed.lines.push_back(line);
    }
    return parsed;
}

std::string LineEnd(const std::string& text) { return text.find("\r\n") != std::string::npos ? "\r\n" : "\n"; }

std::string KeyLine(const IniEdit& edit) { return edit.name + " = " + edit.value; }

}  // namespace

std::string EditIniText(const std::string& text, const std::vector<IniEdit>& edits) {
    const Parsed parsed = Parse(text);
    const std::string eol = LineEnd(text);
    // Per line: a new value in place of the old, and lines added after it.
    std::vector<std::optional<std::string>> values(parsed.lines.size());
    std::vector<std::vector<std::string>> added(parsed.lines.size());
    std::vector<std::pair<std::string, std::vector<std::string>>> newSections;

    for (const IniEdit& edit : edits) {
        std::optional<size_t> keyLine;
        std::optional<size_t> firstBlock;
        for (size_t i = 0; i < parsed.lines.size() && !keyLine; ++i) {
            const Line& line = parsed.lines[i];
            if (line.block < 0 || !SameText(parsed.blocks[line.block].name, 0, parsed.blocks[line.block].name.size(),
                                            edit.section))
                continue;
            if (!firstBlock) firstBlock = static_cast<size_t>(line.block);
            if (line.kind == Kind::kKey && SameText(text, line.nameBegin, line.nameEnd, edit.name)) keyLine = i;
        }
        if (keyLine) {
            values[*keyLine] = edit.value;
        } else if (firstBlock) {
            added[parsed.blocks[*firstBlock].lastKey].push_back(KeyLine(edit));
        } else {
            auto section = newSections.begin();
            while (section != newSections.end() && section->first != edit.section) ++section;
            if (section == newSections.end()) section = newSections.insert(section, {edit.section, {}});
            section->second.push_back(KeyLine(edit));
        }
    }

    std::string out;
    out.reserve(text.size() + 64);
    for (size_t i = 0; i < parsed.lines.size(); ++i) {
        const Line& line = parsed.lines[i];
        const size_t from = i == 0 ? 0 : line.begin;
        if (values[i]) {
            out.append(text, from, line.valueBegin - from);
            // "key =" gets "key = value", "key=" gets "key=value".
            if (line.valueBegin == line.valueEnd && line.valueBegin == line.separator + 1 && line.separator > 0 &&
                IsBlank(text[line.separator - 1]))
                out += ' ';
            out += *values[i];
            out.append(text, line.valueEnd, line.next - line.valueEnd);
        } else {
            out.append(text, from, line.next - from);
        }
        // After the file's last line, when it has no line feed, the feed
        // goes before each added line, so the file still ends as it did.
        const bool fed = line.next > line.end;
        for (const std::string& key : added[i]) out += fed ? key + eol : eol + key;
    }
    for (const auto& [section, keys] : newSections) {
        if (!out.empty() && out.back() != '\n') out += eol;
        if (!out.empty()) out += eol;
        out += "[" + section + "]" + eol;
        for (const std::string& key : keys) out += key + eol;
    }
    return out;
}

}  // namespace qm
