// What the program does before its window exists: the command line, checked
// against this program's options and Qt's own before anything else, and the
// one-line report of a display that cannot be used.
//
// A missing display is found in two ways. DisplayAvailable() is the quick
// check of the environment and the command line before Qt is touched.
// Anything else (a DISPLAY naming no server or malformed, a WAYLAND_DISPLAY
// with no compositor, a QT_QPA_PLATFORM naming no plugin) makes Qt's
// platform set-up fail with a fatal message, which would abort the program;
// StartUpGuard catches that message during start-up, prints one line
// instead of Qt's several and ends the program with exit code 1.
#pragma once

#include <QtGlobal>

#include <optional>
#include <string>

namespace startup {

// Exit codes of the window program.
constexpr int ExitNoDisplay = 1;
constexpr int ExitInfoNotWritten = 1;
constexpr int ExitUsage = 2;

// Handles --help and --version: prints to stdout and returns 0, or, when
// the text cannot be written, says so in one line on stderr and returns
// ExitInfoNotWritten. Returns nothing for any other command line, which is
// left to Qt and then to RejectArguments.
std::optional<int> HandleInfoOptions(int argc, char** argv);

// The command line against this program's options and Qt's own (those of
// QGuiApplication, QApplication and the X11 platform, with one dash or two,
// and their values), before any display is looked for: prints one line
// naming the first argument that is neither, or a Qt option that lacks its
// value, and returns ExitUsage; returns nothing when every argument is known.
std::optional<int> CheckArguments(int argc, char** argv);

// What is left of the command line once QApplication has taken its own
// options: prints one line naming the first argument and returns ExitUsage,
// or returns nothing when there is none. (A platform other than X11 leaves
// X11's options to this.)
std::optional<int> RejectArguments(int argc, char** argv);

// Whether a windowing system may be there to connect to: DISPLAY or
// WAYLAND_DISPLAY set, a Qt platform chosen through QT_QPA_PLATFORM, or a
// platform or an X display named on the command line (-platform, -display).
bool DisplayAvailable(int argc, char** argv);

// The line printed when the window cannot be opened; `reason` says why, and
// `invocation` is the program as it was started (argv[0]), for the hint.
std::string NoDisplayLine(const std::string& reason, const std::string& invocation);

// From construction to Finish(): Qt's messages are held back, and a fatal
// one (the platform could not be set up) prints NoDisplayLine with the
// reasons Qt gave and ends the process with ExitNoDisplay, without
// aborting. Finish() hands the held messages to the previous handler and
// puts it back.
class StartUpGuard {
public:
    explicit StartUpGuard(const char* invocation);
    ~StartUpGuard();
    void Finish();

    StartUpGuard(const StartUpGuard&) = delete;
    StartUpGuard& operator=(const StartUpGuard&) = delete;

private:
    QtMessageHandler previous_ = nullptr;
    bool finished_ = false;
};

}  // namespace startup
