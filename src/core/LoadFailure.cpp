/*
 * Turns a failed library load into one sentence for the log. LoadFailureReason builds the list of
 * search folders, looks for the file in them, and picks its wording from the error code together
 * with whether the file was found. Paths arrive from the system as UTF-16 and are compared and
 * joined here as UTF-8. No state is kept here between calls.
 */
#include "core/LoadFailure.h"

#include "os/Paths.h"
#include "os/os.h"

namespace qm {

namespace {

// What GetModuleFileNameW is given for the game's executable.
constexpr size_t kExecutablePathChars = 32768;

std::string Joined(const std::vector<std::string>& parts, const char* separator) {
    std::string text;
    for (const std::string& part : parts) text += (text.empty() ? "" : separator) + part;
    return text;
}

// Trims one trailing backslash so that the same folder written both ways compares equal.
// "D:\Games\" becomes "D:\Games", while a root such as "C:\" has three characters and keeps its
// backslash, since "C:" alone means something else.
std::string Folder(const std::u16string& folder) {
    std::string text = Utf8(folder);
    if (!text.empty() && text.back() == '\\' && text.size() > 3) text.pop_back();
    return text;
}

// The first folder of the search that holds the file, or empty.
std::string FoundIn(const std::vector<std::string>& folders, const std::string& fileName) {
    for (const std::string& folder : folders) {
        const std::string path = folder + (!folder.empty() && folder.back() == '\\' ? "" : "\\") + fileName;
        if (PathExists(path) && !IsFolder(path)) return path;
    }
    return {};
}

std::string SystemText(uint32_t error) {
    std::string text = Utf8(os::SystemErrorText(error));
    for (char& c : text)
        if (c == '\r' || c == '\n') c = ' ';
    return text.empty() ? "error " + std::to_string(error) : text + " (error " + std::to_string(error) + ")";
}

std::string GameFolder() { return DirectoryOf(ModulePath(nullptr, kExecutablePathChars)); }

}  // namespace

std::vector<std::string> LibrarySearchFolders() {
    std::vector<std::string> folders;
    const auto add = [&](std::string folder) {
        if (folder.empty()) return;
        // A duplicate keeps its first, earlier place in the order. The comparison is exact, so
        // spellings that differ in case both stay.
        for (const std::string& known : folders)
            if (known == folder) return;
        folders.push_back(std::move(folder));
    };
    add(GameFolder());
    add(Folder(os::SystemDirectory()));
    add(Folder(os::WindowsDirectory()));
    add(Folder(os::CurrentDirectory()));
    const std::string path = Utf8(os::EnvironmentVariable(u"PATH"));
    // The <= lets the piece after the last ';' through. At the end, start becomes size + 1 and the
    // loop stops; an empty PATH gives one empty piece, which add drops.
    for (size_t start = 0; start <= path.size();) {
        size_t end = path.find(';', start);
        if (end == std::string::npos) end = path.size();
        std::string folder = path.substr(start, end - start);
        if (folder.size() >= 2 && folder.front() == '"' && folder.back() == '"') folder = folder.substr(1, folder.size() - 2);
        add(Folder(Utf16(folder)));
        start = end + 1;
    }
    return folders;
}

std::string LoadFailureReason(const std::string& fileName, uint32_t error) {
    const std::vector<std::string> folders = LibrarySearchFolders();
    const std::string found = FoundIn(folders, fileName);
    if (error == os::kErrorBadExeFormat || error == os::kErrorExeMachineTypeMismatch)
        return fileName + (found.empty() ? "" : " (" + found + ")") +
               " is not a 64-bit library: a 32-bit build renamed, or a damaged file. The game is 64-bit and needs "
               "the 64-bit " + fileName + " of the library's release.";
    if (error == os::kErrorModNotFound && found.empty()) {
        const std::string game = GameFolder();
        return fileName + " was not found in any folder Windows looks in for the game's libraries: " +
               Joined(folders, ", ") + ". Put it beside the game's executable" + (game.empty() ? "" : ", in " + game) +
               ".";
    }
    // The file was found if this is reached, because the empty case returned above; the missing
    // module must then be one it depends on.
    if (error == os::kErrorModNotFound)
        return fileName + " is at " + found + " but cannot be loaded: a library it needs is missing (" +
               SystemText(error) + ").";
    return fileName + (found.empty() ? "" : " (" + found + ")") + " cannot be loaded: " + SystemText(error) + ".";
}

}  // namespace qm
