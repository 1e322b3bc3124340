#pragma once
// `drelvan --check [--json]`: one check pass and header load for scripts and status bars.
#include "engine/Engine.h"

#include <QStringList>

#include <ostream>
#include <string>

namespace engine {

// Exit codes of the command-line check.
constexpr int CheckExitNothingNew = 0;
constexpr int CheckExitNewMail = 1;
constexpr int CheckExitFailed = 2;
constexpr int ExitUsage = 64;

// The one-line usage text.
std::string CheckUsage();

// What the check found for one account: "new mail", "nothing new", "not checked" or "error".
std::string AccountState(const TAccount& account);
// The text shown for a failed account (its error text, or the general connection message).
std::string AccountErrorText(const TAccount& account);
// 2 when a checked account failed, else 1 when one has new mail, else 0.
int CheckExitCode(const TAccounts& accounts);

// How the account's sessions protected the login: "cleartext" when the password went over a
// connection without TLS in any session of the run, else the last one's "tls" or "stls"; "-"
// when no password was sent (or no session is known).
std::string LoginProtection(const TSessionNote* note);
// One line per account: server, user name, message count, blocked count, state, the
// login's protection (tabs).
std::string FormatCheckText(const TDrelvanEngine& engine);
// The same as one JSON object, with the headers of the waiting messages.
std::string FormatCheckJson(const TDrelvanEngine& engine);

// Loads the accounts of engine.FAccountsFile, runs cmCheck and LoadHeaders, prints the
// report and returns the exit code. Never writes the accounts file.
int RunCheckCommand(TDrelvanEngine& engine, bool json, std::ostream& out, std::ostream& err);

// Handles the program's arguments (the program name first); prints the usage and returns
// ExitUsage for anything but "--check" with an optional "--json".
int RunCommandLine(const QStringList& arguments, std::ostream& out, std::ostream& err);

} // namespace engine
