// Sweeps per second of a run in the real window (StartClick with the
// window's host services: painting, refreshing the screen, handling events)
// against the same run with host services that paint nothing, as the headless
// runner's do, in one process, both on the window's run (WindowRun), on the
// path COORDGAME_SIMD names (the best the processor has when it is unset).
// Each run ends through RequestExit once the sweeps are done. Run it on a
// display:
//   xvfb-run -a coordgame_window_bench [sweeps per run, 1000] [rounds, 5]
#include <QApplication>

#include <algorithm>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Dynamics.h"
#include "SweepPath.h"
#include "Unit1.h"
#include "WindowRun.h"

namespace {

using Clock = std::chrono::steady_clock;

int Sweeps = 1000;
void (*InnerPump)() = nullptr;
Clock::time_point FirstPump;
double FirstPumpCpu;

// CPU time of this thread, in seconds.
double ThreadCpu()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Times the run from its first iteration and ends it after `Sweeps` sweeps.
void CountingPump()
{
    if (WindowRun.Iteration == 1) {
        FirstPump = Clock::now();
        FirstPumpCpu = ThreadCpu();
    }
    if (WindowRun.Iteration - 1 == Sweeps)
        RequestExit(WindowRun);
    InnerPump();
}

struct Speed {
    double wall;  // sweeps per second of wall clock time
    double cpu;   // sweeps per second of this thread's CPU time
};

Speed SweepsPerSecond(const HostServices& host, TForm1* form)
{
    WindowRun.Host = host;
    InnerPump = host.PumpMessages;
    WindowRun.Host.PumpMessages = CountingPump;
    if (form != nullptr)
        form->StartClick();
    else
        StartRun(WindowRun);
    const double cpu = ThreadCpu() - FirstPumpCpu;
    return {Sweeps / std::chrono::duration<double>(Clock::now() - FirstPump).count(), Sweeps / cpu};
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    if (std::string unusable; !ChooseSweepPathFromEnvironment(unusable)) {
        std::fprintf(stderr, "%s\n", unusable.c_str());
        return 2;
    }
    // The window's run was made before main, with whatever the path was
    // then; it sweeps on the path chosen now.
    WindowRun.Settings.path = ActiveSweepPath;
    std::printf("sweep path: %s\n", SweepPathName(WindowRun.Settings.path));
    QApplication application(argc, argv);
    if (argc > 1)
        Sweeps = std::max(1, std::atoi(argv[1]));
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    TForm1 form;
    Form1 = &form;
    form.show();
    QApplication::processEvents();
    const HostServices window = WindowRun.Host;  // installed by the form
    const HostServices headless = QuietHost();

    std::vector<double> inWindow, withoutWindow, inWindowCpu, withoutWindowCpu;
    for (int round = 0; round < rounds; ++round) {
        const Speed a = SweepsPerSecond(headless, nullptr);
        const Speed b = SweepsPerSecond(window, &form);
        withoutWindow.push_back(a.wall);
        withoutWindowCpu.push_back(a.cpu);
        inWindow.push_back(b.wall);
        inWindowCpu.push_back(b.cpu);
        std::printf("round %d: %.1f sweeps/s without a window, %.1f in the window "
                    "(per CPU second of the run's thread: %.1f and %.1f)\n",
                    round + 1, a.wall, b.wall, a.cpu, b.cpu);
    }
    const double a = Median(withoutWindow), b = Median(inWindow);
    std::printf("median over %d sweeps: %.1f sweeps/s without a window, %.1f in the window; "
                "the window runs at %.3f of the speed (%.3f in CPU time of the run's thread)\n",
                Sweeps, a, b, b / a, Median(inWindowCpu) / Median(withoutWindowCpu));
    WindowRun.Host = window;
    return 0;
}
