// What README.md and INSTALL.txt tell players about their set-ups: the ASI
// loader most of them have, its proxy names each with the launch option Wine
// needs for it, games whose executable lies in a subfolder, and every file
// the module writes, for uninstalling. The log lines of these set-ups are
// checked against README's table where the cases produce them (EntryTest,
// ConfigWatchTest).

#include <gtest/gtest.h>

#include <string>

#include "PlayerDocs.h"
#include "log/Logger.h"

namespace qm {

namespace {

struct Doc {
    const char* name;
    const char* path;
    const char* uninstallHeading;
};

void PrintTo(const Doc& doc, std::ostream* out) { *out << doc.name; }

const Doc kDocs[] = {
    {"Readme", "README.md", "## Uninstalling"},
    {"Install", "dist/INSTALL.txt", "Uninstalling"},
};

// The names Ultimate ASI Loader is given most.
const char* const kProxyNames[] = {"dinput8", "dsound", "version", "winmm", "winhttp", "d3d9", "d3d11", "xinput1_3"};

class PlayerDocs : public testing::TestWithParam<Doc> {
protected:
    std::string text = docs::Read(GetParam().path);
};

TEST_P(PlayerDocs, NameTheAsiLoaderItsFoldersAndEachProxyNameWithItsLaunchOption) {
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text.find("Ultimate ASI Loader"), std::string::npos);
    for (const char* folder : {"scripts", "plugins", "game's folder"})
        EXPECT_NE(text.find(folder), std::string::npos) << folder;
    for (const char* name : kProxyNames) {
        SCOPED_TRACE(name);
        EXPECT_NE(text.find(std::string(name) + ".dll"), std::string::npos);
        EXPECT_NE(text.find(std::string("WINEDLLOVERRIDES=\"") + name + "=n,b\" %command%"), std::string::npos);
    }
}

TEST_P(PlayerDocs, SayWhereThingsGoForAGameWhoseExecutableIsInASubfolder) {
    EXPECT_NE(text.find("bin\\x64\\scripts\\Quillmoor.asi"), std::string::npos);
}

TEST_P(PlayerDocs, UninstallingNamesEveryFileTheModuleWritesAndWhere) {
    const std::string uninstall = docs::Section(text, GetParam().uninstallHeading);
    ASSERT_FALSE(uninstall.empty());
    for (const std::string file : {std::string("Quillmoor.dll"), std::string("Quillmoor.asi"),
                                   std::string("Quillmoor.ini"), std::string("Quillmoor.log"),
                                   PreviousLogName("Quillmoor.log")})
        EXPECT_NE(uninstall.find(file), std::string::npos) << file;
    // Under an ASI loader the log is beside the plugin.
    EXPECT_NE(uninstall.find("scripts"), std::string::npos);
    EXPECT_NE(uninstall.find("plugins"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Docs, PlayerDocs, testing::ValuesIn(kDocs),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace qm
