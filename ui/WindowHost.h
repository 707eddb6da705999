// The host services the simulation core calls back, provided by the window.
//
// PumpMessages brings the screen up to date (at display rate at most, less
// often where showing the picture is dear, see LatticeView::NoteRefreshCost)
// and then handles every pending event,
// so the click handlers run inside it. SleepMs first puts the painted picture
// on screen, then blocks the thread without handling events. DrawCell paints
// one site into the lattice view.
#pragma once

class LatticeView;

// Points the window's run's host at these services, painting into `view`.
void InstallWindowHost(LatticeView* view);
// Puts the window's run's host back to doing nothing if it paints into `view`.
void RemoveWindowHost(LatticeView* view);

void WindowPumpMessages();
void WindowSleepMs(int ms);
void WindowDrawCell(int x, int y, int strategy);
