#include "preview/IniReport.h"

#include <string>

#include <INIReader.h>

#include "config/IniWarnings.h"
#include "config/SettingsLoad.h"
#include "config/KeyName.h"
#include "config/SettingKeys.h"

namespace qm {

IniReport CheckIni(const std::string& path) {
    IniReport report;
    // A folder opens for reading on some systems and then reads as an empty
    // file; the game cannot open it at all.
    if (IsFolder(path)) {
        report.verdict = VerdictOf(path, -1);
        return report;
    }
    const IniFileReader reader(path);
    // UTF-16 text that happens to parse still holds none of what the player
    // wrote.
    const int parseError = reader.ParseError();
    report.verdict = VerdictOf(path, parseError == 0 && IsUtf16File(path) ? 1 : parseError);
    if (report.Rejected()) return report;
    report.verdict = NumbersVerdict(reader);
    if (report.Rejected()) return report;

    report.warnings = IniWarnings(path, reader);
    // A key name that is no key: the loader's own line says what stays in
    // force, which only the game knows.
    for (const SettingKey& key : kSettingKeys) {
        if (key.kind != KeyKind::kKeyName) continue;
        const std::string value = reader.Get(key.section, key.name, "");
        if (KeyCodeFromName(value) == kUnknownKey)
            report.warnings.push_back(std::string("[") + key.section + "] " + key.name + " = \"" + Printable(value) +
                                      "\" is no key name: the setting keeps the key it had. Key names: " +
                                      KeyNameList());
    }
    return report;
}

std::string RejectionText(const std::string& path, const IniReport& report) {
    if (!report.Rejected()) return {};
    if (report.verdict.outcome == Verdict::Outcome::kNotOpened)
        return FailureText(path, report.verdict) +
               ": the module would keep its previous settings (the built-in ones at start).";
    return FailureText(path, report.verdict) +
           ". None of the file is applied: the module would keep its previous settings.";
}

}  // namespace qm
