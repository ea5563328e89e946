#pragma once
// quillmoor-preview: reads an INI file through the module's own loader and
// shows what the game would get from it.

#include <ostream>
#include <string>
#include <vector>

namespace qm {

// Exit codes, also documented in the tool's --help.
enum PreviewExit {
    kPreviewOk = 0,
    kPreviewRejected = 1,        // the module would not apply the file at all
    kPreviewBadExpression = 2,   // the distance expression does not compile, fails or gives no number
    kPreviewUsage = 3,
};

// args are the command-line arguments after the program name. The report
// goes to out, problems to err. settings is left holding what the file gave.
int RunPreview(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace qm
