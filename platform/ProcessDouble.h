#pragma once
// Test double of the launcher: records what would have been started or opened.
#include "platform/Process.h"

#include <vector>

namespace platform {

/// Records every command line and URL, and answers with the results set beforehand; a blank
/// command line fails, as it does for the real launcher.
class TProcessLauncherDouble final : public IProcessLauncher {
public:
    std::vector<QString> Started; ///< command lines, oldest first
    std::vector<QUrl> Opened;     ///< URLs, oldest first
    bool StartResult = true;      ///< what StartCommandLine answers for a non-blank line
    bool OpenResult = true;       ///< what OpenUrl answers

    bool StartCommandLine(const QString& CommandLine) override {
        Started.push_back(CommandLine);
        return StartResult && !CommandLine.trimmed().isEmpty(); // as the real one: nothing to start
    }
    bool OpenUrl(const QUrl& Url) override {
        Opened.push_back(Url);
        return OpenResult;
    }
};

} // namespace platform
