#pragma once
// README.md and the players' INSTALL.txt, as the tests hold them to what the
// module does.

#include <fstream>
#include <sstream>
#include <string>

namespace qm::docs {

inline std::string Read(const std::string& relative) {
    std::ifstream in(std::string(QM_SOURCE_DIR) + "/" + relative, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Whether README's log table has a row for this message, written as the
// table writes it: in backquotes, first in its row or after another form of
// the same line (" / ").
inline bool ReadmeLogTableHas(const std::string& message) {
    const std::string readme = Read("README.md");
    const std::string quoted = "`" + message + "`";
    return readme.find("\n| " + quoted + " |") != std::string::npos ||
           readme.find("\n| " + quoted + " / ") != std::string::npos ||
           readme.find(" / " + quoted + " |") != std::string::npos;
}

// The text of a document's section: from the line that is its heading to the
// next heading of the same kind (a "## " line in README, an underlined title
// in INSTALL.txt); empty when there is none.
inline std::string Section(const std::string& text, const std::string& heading) {
    const size_t start = text.find("\n" + heading + "\n");
    if (start == std::string::npos) return {};
    const bool markdown = heading.rfind("## ", 0) == 0;
    size_t end = text.find(markdown ? "\n## " : "\n----", start + heading.size() + 2);
    if (!markdown && end != std::string::npos) end = text.rfind('\n', end - 1);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

}  // namespace qm::docs
