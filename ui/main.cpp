// Entry point: refuses a COORDGAME_SIMD that names no sweep path this
// processor has (and otherwise sweeps the window's run on the path it
// chooses), answers --help and --version without a window, refuses an
// unknown argument before looking for a display; otherwise opens the main
// window Form1 and runs the event loop.

#include <cstdio>
#include <memory>
#include <string>

#include "AppIcon.h"
#include "Application.h"
#include "StartUp.h"
#include "SweepPath.h"
#include "Unit1.h"
#include "WindowRun.h"

int main(int argc, char* argv[])
{
    if (std::string unusable; !ChooseSweepPathFromEnvironment(unusable)) {
        std::fprintf(stderr, "coordgame: %s\n", unusable.c_str());
        return startup::ExitUsage;
    }
    // The window's run was made before the path was chosen.
    WindowRun.Settings.path = ActiveSweepPath;
    if (const auto code = startup::HandleInfoOptions(argc, argv))
        return *code;
    if (const auto code = startup::CheckArguments(argc, argv))
        return *code;
    if (!startup::DisplayAvailable(argc, argv)) {
        std::fprintf(stderr, "%s\n",
                     startup::NoDisplayLine("DISPLAY and WAYLAND_DISPLAY are unset", argv[0]).c_str());
        return startup::ExitNoDisplay;
    }
    startup::StartUpGuard guard(argv[0]);
    GuardedApplication application(argc, argv);
    guard.Finish();
    if (const auto code = startup::RejectArguments(argc, argv))
        return *code;
    QGuiApplication::setDesktopFileName(QStringLiteral(COORDGAME_APP_ID));
    QApplication::setWindowIcon(AppIcon());

    std::unique_ptr<TForm1> form;
    return RunApplication([&form] {
        form = std::make_unique<TForm1>();
        Form1 = form.get();
        form->show();
    });
}
