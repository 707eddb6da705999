/*
 * Connects the window's run to one lattice view: installing points the run's host at the three
 * services below and remembers the view they paint into; they expect a view to be installed.
 * Removing undoes this only for that same view.
 */
#include "WindowHost.h"

#include <QCoreApplication>
#include <chrono>
#include <thread>

#include "LatticeView.h"
#include "WindowRun.h"

namespace {

LatticeView* HostView = nullptr;

}  // namespace

void InstallWindowHost(LatticeView* view)
{
    HostView = view;
    WindowRun.Host = HostServices{WindowPumpMessages, WindowSleepMs, WindowDrawCell};
}

void RemoveWindowHost(LatticeView* view)
{
    if (HostView != view)
        return;
    HostView = nullptr;
    WindowRun.Host = QuietHost();
}

void WindowPumpMessages()
{
    if (!HostView->RefreshIfDue()) {
        QCoreApplication::processEvents();
        return;
    }
    // Only a pump that refreshed is timed, so the cost noted is that of showing the picture.
    const auto start = std::chrono::steady_clock::now();
    QCoreApplication::processEvents();
    HostView->NoteRefreshCost(std::chrono::steady_clock::now() - start);
}

void WindowSleepMs(int ms)
{
    HostView->ShowNow();
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void WindowDrawCell(int x, int y, int strategy) { HostView->DrawCell(x, y, strategy); }
