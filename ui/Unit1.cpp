#include "Unit1.h"

#include <QCloseEvent>
#include <QPalette>

#include <cstdint>

#include "Application.h"
#include "Dynamics.h"
#include "FormFont.h"
#include "LatticeView.h"
#include "WindowHost.h"
#include "WindowRun.h"

TForm1* Form1 = nullptr;

const char* const FormCaption =
    "Coordination game with Glauber dynamics for T=0.5,  S=-0.5,  K=0.2";

namespace {

constexpr int ButtonLeft = 917;
constexpr int ButtonWidth = 75;
constexpr int ButtonHeight = 25;
// Width a caption may take: the button less its frame and a clear pixel or
// two on each side.
constexpr int CaptionRoom = ButtonWidth - 8;

QPushButton* MakeButton(QWidget* parent, const char* caption, int top)
{
    auto* button = new QPushButton(QString::fromLatin1(caption), parent);
    button->setObjectName(QString::fromLatin1(caption));
    button->setGeometry(ButtonLeft, top, ButtonWidth, ButtonHeight);
    return button;
}

}  // namespace

TForm1::TForm1(QWidget* parent) : QWidget(parent)
{
    setWindowTitle(QString::fromLatin1(FormCaption));
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);
    move(10, 10);
    resize(1000, 746);

    View = new LatticeView(this);
    Start = MakeButton(this, "Start", 32);
    StopContinue = MakeButton(this, "StopContinue", 88);
    Exit = MakeButton(this, "Exit", 144);
    setFont(FormFont({Start->text(), StopContinue->text(), Exit->text()}, CaptionRoom));
    setTabOrder(Start, StopContinue);
    setTabOrder(StopContinue, Exit);

    connect(Start, &QPushButton::clicked, this, &TForm1::StartClick);
    connect(StopContinue, &QPushButton::clicked, this, &TForm1::StopContinueClick);
    connect(Exit, &QPushButton::clicked, this, &TForm1::ExitClick);

    InstallWindowHost(View);
}

TForm1::~TForm1()
{
    RemoveWindowHost(View);
    if (Form1 == this)
        Form1 = nullptr;
}

void TForm1::StartClick()
{
    if (Closed)
        return;
    const auto frame = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    if (RunDepth == 0)
        Nesting.Open(frame);
    else if (!Nesting.Admits(frame, RunDepth))
        return;
    // Puts the last of the picture on screen however the run ends, an
    // exception from the painting included.
    struct RunScope {
        TForm1* form;
        explicit RunScope(TForm1* f) : form(f) { ++form->RunDepth; }
        ~RunScope()
        {
            --form->RunDepth;
            form->View->Refresh();
        }
        RunScope(const RunScope&) = delete;
        RunScope& operator=(const RunScope&) = delete;
    };
    // A failure ends the run and is shown here, as the application's guard
    // would show it, rather than unwinding through Qt's delivery of the click.
    try {
        RunScope scope(this);
        StartRun(WindowRun);
    } catch (...) {
        ShowCurrentException(ShowException);
    }
}

void TForm1::StopContinueClick() { ToggleRun(WindowRun); }

void TForm1::ExitClick() { RequestExit(WindowRun); }

void TForm1::closeEvent(QCloseEvent* event)
{
    Closed = true;
    if (RunDepth > 0)
        RequestExit(WindowRun);
    event->accept();
}

void TForm1::showEvent(QShowEvent* event)
{
    Closed = false;
    DestroyWatch.Watch(*this);
    QWidget::showEvent(event);
}
