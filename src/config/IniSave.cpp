#include "config/IniSave.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <INIReader.h>

#include "config/SettingsLoad.h"
#include "os/Paths.h"
#include "os/os.h"

namespace qm {

namespace {

// The most one write call is asked to take; a file of settings is far
// smaller, but a short write is carried on from where it stopped.
constexpr uint32_t kWriteChunk = 1 << 16;

std::string ErrorText(uint32_t error) {
    switch (error) {
        case os::kErrorAccessDenied: return "access is denied (a read-only file or folder?)";
        case os::kErrorSharingViolation: return "another program holds the file";
        case os::kErrorDiskFull: return "the disk is full";
        default: return "Windows error " + std::to_string(error);
    }
}

enum class Read { kRead, kMissing, kFailed };

Read ReadWholeFile(const std::string& path, std::string& text) {
    FILE* file = OpenPath(path, "rb");
    if (file == nullptr) return errno == ENOENT ? Read::kMissing : Read::kFailed;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    return failed ? Read::kFailed : Read::kRead;
}

bool IsUtf16Text(const std::string& text) {
    if (text.size() >= 2 && ((text[0] == '\xFF' && text[1] == '\xFE') || (text[0] == '\xFE' && text[1] == '\xFF')))
        return true;
    return text.find('\0') != std::string::npos;
}

// Whether the reader takes value as the key's text, or its first line.
bool ReadsAs(const INIReader& reader, const IniEdit& edit) {
    const std::string read = reader.Get(edit.section, edit.name, "\n");
    return read.compare(0, edit.value.size(), edit.value) == 0 &&
           (read.size() == edit.value.size() || read[edit.value.size()] == '\n');
}

}  // namespace

std::string SaveTemporaryPath(const std::string& path) { return path + ".saving"; }

bool ReplaceFileContents(const std::string& path, const std::string& bytes, std::string& failure) {
    const std::string temporary = SaveTemporaryPath(path);
    uint32_t error = 0;
    void* file = os::CreateFileToWrite(Utf16(temporary), error);
    if (file == nullptr) {
        failure = "creating " + temporary + " failed: " + ErrorText(error);
        return false;
    }
    bool ok = true;
    for (size_t at = 0; ok && at < bytes.size();) {
        const auto length = static_cast<uint32_t>(std::min<size_t>(bytes.size() - at, kWriteChunk));
        uint32_t written = 0;
        ok = os::WriteToFile(file, bytes.data() + at, length, written, error);
        // A write that takes nothing and says nothing would go round for ever.
        if (ok && written == 0) ok = false, error = os::kErrorDiskFull;
        at += written;
    }
    if (!ok) failure = "writing " + temporary + " failed: " + ErrorText(error);
    // On the disk before the rename, or a crash could leave the new name on
    // an empty file.
    if (ok && !os::FlushFileToDisk(file, error)) {
        ok = false;
        failure = "writing " + temporary + " to the disk failed: " + ErrorText(error);
    }
    os::CloseFileHandle(file);
    if (ok && !os::MoveFileReplacing(Utf16(temporary), Utf16(path), error)) {
        ok = false;
        failure = "putting " + temporary + " in place of " + path + " failed: " + ErrorText(error);
    }
    if (!ok) os::RemoveFile(Utf16(temporary));
    return ok;
}

bool SaveIniEdits(const std::string& path, const std::vector<IniEdit>& edits, std::string& failure) {
    std::string text;
    if (ReadWholeFile(path, text) == Read::kFailed) {
        failure = FullPath(path) + " cannot be read: another program may hold it";
        return false;
    }
    if (IsUtf16Text(text)) {
        failure = FullPath(path) + " is saved as UTF-16, which the INI reader cannot read; save it as UTF-8 first";
        return false;
    }
    if (const INIReader before(text.data(), text.size()); before.ParseError() != 0) {
        failure = FullPath(path) + " is rejected as it stands (line " + std::to_string(before.ParseError()) +
                  "), so the game would not read what is saved; fix that line first";
        return false;
    }
    const std::string edited = EditIniText(text, edits);
    const INIReader after(edited.data(), edited.size());
    bool readsBack = after.ParseError() == 0;
    for (const IniEdit& edit : edits) readsBack = readsBack && ReadsAs(after, edit);
    // Say, a line that the new value makes too long for the reader.
    if (!readsBack) {
        failure = "the edited " + FullPath(path) + " would not read back as saved (line " +
                  std::to_string(after.ParseError()) + ")";
        return false;
    }
    return ReplaceFileContents(path, edited, failure);
}

}  // namespace qm
