// Entry point: opens the main window Form1 and runs the event loop.

#include <cstdio>
#include <memory>

#include "Application.h"
#include "Unit1.h"

int main(int argc, char* argv[])
{
    if (!DisplayAvailable()) {
        std::fprintf(stderr,
                     "coordgame: no display to open the window on (DISPLAY and WAYLAND_DISPLAY "
                     "are unset); to run it under Xvfb: xvfb-run -a %s\n",
                     argv[0]);
        return 1;
    }
    GuardedApplication application(argc, argv);
    std::unique_ptr<TForm1> form;
    return RunApplication([&form] {
        form = std::make_unique<TForm1>();
        Form1 = form.get();
        form->show();
    });
}
