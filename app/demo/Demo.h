#pragma once
// `drelvan --demo`: a small POP3 server of the project's own on 127.0.0.1 with a handful of
// realistic messages, and an isolated profile whose one account points at it.
#include <QTemporaryDir>

#include <cstdint>
#include <memory>
#include <string>

namespace demo {

class TDemoPop3Server;
class TEnvironmentOverride;

/// Starts the demo server and points this process at a fresh profile (accounts file and
/// preferences) that uses it. Create it before the profile folder is computed and before the
/// application object exists; the server runs, and the profile exists, until it is destroyed.
/// Throws std::runtime_error (the environment left as it was) when it cannot set up.
class TDemo {
public:
    TDemo();
    /// Stops the server, gives the process its environment back and removes the profile.
    ~TDemo();
    TDemo(const TDemo&) = delete;
    TDemo& operator=(const TDemo&) = delete;

    /// The demo server's port on 127.0.0.1.
    std::uint16_t Port() const;
    /// The private profile folder (HOME of the process while the demo runs).
    std::string ProfileFolder() const;
    /// The accounts file written into the profile.
    const std::string& AccountsFile() const { return FAccountsFile; }

private:
    QTemporaryDir FFolder;
    std::unique_ptr<TEnvironmentOverride> FEnvironment;
    std::unique_ptr<TDemoPop3Server> FServer;
    std::string FAccountsFile;
};

} // namespace demo
