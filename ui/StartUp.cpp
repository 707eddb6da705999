/*
 * Handles the command line before and during Qt's start-up. It answers --help and --version, vets
 * arguments against Qt's own options, and checks whether a display is configured. While the
 * application object is built it also holds back Qt's log messages. A fatal message makes
 * HoldOrFail turn the held qt.qpa reasons into one line and exit with ExitNoDisplay; otherwise
 * StartUpGuard::Finish restores the previous handler and replays the held messages in order, Held
 * being shared between them under HeldMutex.
 */
#include "StartUp.h"

#include <QMessageLogContext>
#include <QString>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

#include "Version.h"

namespace startup {

namespace {

constexpr const char* ProgramName = "coordgame";

// Qt's own command-line options as Qt 6 takes them: QGuiApplication's, then
// QApplication's, then the X11 platform's (which other platforms leave on
// the command line). Each may be written with two dashes as well.
struct QtOption {
    std::string_view name;
    bool takesValue;  // the next argument is its value
};
// Searched linearly by FindQtOption; takesValue decides whether CheckArguments and
// DisplayAvailable skip the next argument.
constexpr QtOption QtOptions[] = {
    // QGuiApplication
    {"-platform", true}, {"-platformpluginpath", true}, {"-platformtheme", true}, {"-plugin", true},
    {"-qwindowgeometry", true}, {"-qwindowicon", true}, {"-qwindowtitle", true}, {"-session", true},
    {"-reverse", false}, {"-testability", false},
    // QApplication
    {"-style", true}, {"-stylesheet", true}, {"-widgetcount", false},
    // the X11 platform
    {"-display", true}, {"-geometry", true}, {"-title", true}, {"-icon", true}, {"-name", true},
    {"-visual", true}, {"-nograb", false}, {"-dograb", false},
};
// Options that carry their value after '=' in the same argument.
constexpr std::string_view QtValuePrefixes[] = {"-style=", "-stylesheet=", "-qmljsdebugger="};

// An argument as Qt compares it: a leading "--" stands for "-".
std::string_view QtSpelling(std::string_view arg)
{
    // Only one dash is dropped: "--style" becomes "-style", while "-style" is left as it is.
    if (arg.starts_with("--"))
        arg.remove_prefix(1);
    return arg;
}

const QtOption* FindQtOption(std::string_view arg)
{
    const std::string_view name = QtSpelling(arg);
    for (const QtOption& option : QtOptions)
        if (option.name == name)
            return &option;
    return nullptr;
}

bool IsQtValueOption(std::string_view arg)
{
    const std::string_view name = QtSpelling(arg);
    for (std::string_view prefix : QtValuePrefixes)
        if (name.starts_with(prefix))
            return true;
    return false;
}

void PrintHelp()
{
    std::printf(
        "Usage: %s [OPTION]\n"
        "\n"
        "Opens the window of the coordination game with Glauber dynamics: a\n"
        "600 x 600 periodic lattice of players, the top-left corner of it shown\n"
        "as black (strategy 0) and white (strategy 1) squares. Start begins a run\n"
        "from the random configuration of seed 2593, StopContinue pauses and\n"
        "resumes it, Exit ends the run and leaves the window open; closing the\n"
        "window quits.\n"
        "\n"
        "Options:\n"
        "  --help      show this text and exit\n"
        "  --version   show the program's version and exit\n"
        "\n"
        "Qt's own options, such as -platform NAME or -style NAME, are accepted\n"
        "too; any other argument is an error.\n"
        "\n"
        "The window needs a display. Without one, run it under Xvfb with\n"
        "xvfb-run -a %s, or use coordgame-headless for a run without a window.\n"
        "\n"
        "Exit status:\n"
        "  0   the window was closed\n"
        "  1   no usable display, a failure at start-up (it is shown first), or\n"
        "      this text could not be written\n"
        "  2   an unknown argument, or a Qt option without its value\n",
        ProgramName, ProgramName);
}

// A message held back during start-up, with copies of its context's strings.
struct HeldMessage {
    // The strings are copies, so a held message does not rely on the context's pointers after the
    // handler returns.
    QtMsgType type;
    std::string file;
    int line;
    std::string function;
    std::string category;
    QString text;
};

// Guards Held, since Qt may call the message handler from any thread.
std::mutex HeldMutex;
std::vector<HeldMessage> Held;
std::string Invocation;

bool IsPlatformReason(const HeldMessage& message)
{
    // Qt says which plugin it tried and why it failed under qt.qpa.*; the
    // summary "Could not load ... even though it was found" adds nothing.
    return std::string_view(message.category).starts_with("qt.qpa") &&
           !message.text.contains(QStringLiteral("even though it was found"));
}

// Every message other than a fatal one is stored for Finish. A fatal one ends the process here,
// with the lock still held so that Held cannot change while it is read.
void HoldOrFail(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    std::lock_guard lock(HeldMutex);
    if (type != QtFatalMsg) {
        Held.push_back({type, context.file ? context.file : "", context.line,
                        context.function ? context.function : "",
                        context.category ? context.category : "", text});
        return;
    }
    QString reason;
    // Reasons are joined in arrival order: qt.qpa texts "A" and "B" give "A; B".
    for (const HeldMessage& message : Held) {
        if (!IsPlatformReason(message))
            continue;
        if (!reason.isEmpty())
            reason += QStringLiteral("; ");
        reason += message.text.trimmed();
    }
    if (reason.isEmpty())
        reason = text.section(QLatin1Char('\n'), 0, 0).trimmed();
    const std::string line = NoDisplayLine(reason.toStdString(), Invocation) + "\n";
    // Straight to the file descriptor: this runs inside Qt, and the process
    // ends here without aborting.
    [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, line.data(), line.size());
    // _exit skips atexit handlers, static destructors and stdio flushing, so nothing more is
    // written after this line.
    _exit(ExitNoDisplay);
}

}  // namespace

// The first --help, -h or --version among the arguments decides, and later arguments are not
// looked at. Returns nullopt when none is present, 0 when the text went out, and
// ExitInfoNotWritten when it did not.
std::optional<int> HandleInfoOptions(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const bool help = arg == "--help" || arg == "-h";
        if (!help && arg != "--version")
            continue;
        if (help)
            PrintHelp();
        else
            std::printf("%s %s\n", ProgramName, CoordgameVersion);
        // The text is out only once flushed: a full disk or a closed pipe
        // shows here.
        errno = 0;
        // ferror also catches an error left by the earlier printf that fflush itself would not
        // report.
        if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0)
            return 0;
        std::fprintf(stderr, "%s: cannot write the %s to standard output: %s\n", ProgramName,
                     help ? "help" : "version", errno != 0 ? std::strerror(errno) : "write error");
        return ExitInfoNotWritten;
    }
    return std::nullopt;
}

// Returns ExitUsage for the first argument that is neither an info option nor one of Qt's, or for
// a Qt option that takes a value but comes last; nullopt when every argument passes.
std::optional<int> CheckArguments(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h" || arg == "--version" || IsQtValueOption(arg))
            continue;
        const QtOption* option = FindQtOption(arg);
        if (option == nullptr) {
            std::fprintf(stderr, "%s: unknown argument '%s'; %s --help lists the options\n", ProgramName,
                         argv[i], ProgramName);
            return ExitUsage;
        }
        if (!option->takesValue)
            continue;
        if (i + 1 == argc) {
            std::fprintf(stderr, "%s: Qt's option '%s' needs a value; %s --help lists the options\n",
                         ProgramName, argv[i], ProgramName);
            return ExitUsage;
        }
        // The value is taken whatever it is: in "-style --help", "--help" is the style, not an
        // option.
        ++i;
    }
    return std::nullopt;
}

// Any argument at all is refused; only the first is named in the message.
std::optional<int> RejectArguments(int argc, char** argv)
{
    if (argc <= 1)
        return std::nullopt;
    std::fprintf(stderr, "%s: unknown argument '%s'; %s --help lists the options\n", ProgramName,
                 argv[1], ProgramName);
    return ExitUsage;
}

// True when DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM is non-empty, or when a -platform or
// -display option is given; no display is actually opened.
bool DisplayAvailable(int argc, char** argv)
{
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0')
            return true;
    }
    // The arguments have passed CheckArguments: a value follows each option.
    for (int i = 1; i + 1 < argc; ++i) {
        const std::string_view name = QtSpelling(argv[i]);
        if (name == "-platform" || name == "-display")
            return true;
        // Skipping values keeps "-title -platform" from counting, since "-platform" there is the
        // title.
        if (const QtOption* option = FindQtOption(argv[i]); option != nullptr && option->takesValue)
            ++i;
    }
    return false;
}

std::string NoDisplayLine(const std::string& reason, const std::string& invocation)
{
    return std::string(ProgramName) + ": no usable display to open the window on (" + reason +
           "); for a run without a window use coordgame-headless, or run the window under "
           "Xvfb: xvfb-run -a " +
           invocation;
}

StartUpGuard::StartUpGuard(const char* invocation)
{
    Invocation = invocation != nullptr ? invocation : ProgramName;
    // The previous handler is kept for Finish, which restores it and replays into it.
    previous_ = qInstallMessageHandler(HoldOrFail);
}

// Finishing on destruction replays the held messages even when Finish is never called.
StartUpGuard::~StartUpGuard() { Finish(); }

void StartUpGuard::Finish()
{
    // A second call, including the destructor's after an explicit one, does nothing.
    if (finished_)
        return;
    finished_ = true;
    // Restored before the replay, so the replayed messages and any logged meanwhile go to the
    // previous handler rather than back into Held.
    qInstallMessageHandler(previous_);
    std::vector<HeldMessage> held;
    {
        std::lock_guard lock(HeldMutex);
        held.swap(Held);
    }
    for (const HeldMessage& message : held) {
        // Absent fields were stored as empty strings, so the rebuilt context passes empty strings
        // where Qt had given null pointers.
        const QMessageLogContext context(message.file.c_str(), message.line,
                                         message.function.c_str(), message.category.c_str());
        previous_(message.type, context, message.text);
    }
}

}  // namespace startup
