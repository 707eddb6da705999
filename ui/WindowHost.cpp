#include "WindowHost.h"

#include <QCoreApplication>
#include <chrono>
#include <thread>

#include "Dynamics.h"
#include "LatticeView.h"

namespace {

LatticeView* HostView = nullptr;

void Nothing() {}
void NoSleep(int) {}
void NoDraw(int, int, int) {}

}  // namespace

void InstallWindowHost(LatticeView* view)
{
    HostView = view;
    Host = HostServices{WindowPumpMessages, WindowSleepMs, WindowDrawCell};
}

void RemoveWindowHost(LatticeView* view)
{
    if (HostView != view)
        return;
    HostView = nullptr;
    Host = HostServices{Nothing, NoSleep, NoDraw};
}

void WindowPumpMessages()
{
    if (!HostView->RefreshIfDue()) {
        QCoreApplication::processEvents();
        return;
    }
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
