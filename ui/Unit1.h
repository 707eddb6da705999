// The main window: the lattice view and the three buttons that drive the
// simulation.
//
// StartClick runs a whole run (StartRun) and returns only when it is over,
// showing the failure if the run ends in one. StopContinue and Exit, clicked
// during a run, are handled inside the run's PumpMessages and only flip the
// core's flags. A Start clicked during a run starts a nested run inside the
// current one, as deep as the stack has room for (see NestingLimit); a Start
// beyond that does nothing. Closing the window during a run ends the run at
// its next test of the flags, as Exit does; the application then quits once
// the outermost StartClick has returned. A window that another X11 client
// destroys counts as closed (see X11DestroyWatch).
#pragma once

#include <QPushButton>
#include <QWidget>

#include "NestingLimit.h"
#include "X11DestroyWatch.h"

class LatticeView;

class TForm1 : public QWidget {
    Q_OBJECT

public:
    QPushButton* Start;
    QPushButton* StopContinue;
    QPushButton* Exit;
    LatticeView* View;

    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

public slots:
    void StartClick();
    void StopContinueClick();
    void ExitClick();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    int RunDepth = 0;     // StartClick activations under way (more than one when nested)
    NestingLimit Nesting;
    bool Closed = false;  // closed and not shown again: a Start still queued starts nothing
    X11DestroyWatch DestroyWatch{[this] { close(); }};
};

extern TForm1* Form1;

extern const char* const FormCaption;
