// Tests of the window on Qt's offscreen platform: the lattice view's painting,
// the form's layout, clicks driving the core through the real handlers, the
// host services, nested Starts as deep as the stack allows, closing the
// window during a run and the failure guards.
//
// Clicks are posted as mouse events to the buttons, so they wait in the event
// queue and are handled by the run's PumpMessages like a user's clicks. A
// script says which clicks arrive before which call of PumpMessages. The
// one-second pauses are recorded instead of slept, except in the test of the
// real SleepMs.

#include <QCloseEvent>
#include <QFontInfo>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "Application.h"
#include "Dynamics.h"
#include "Lattice.h"
#include "LatticeView.h"
#include "Random.h"
#include "NestingLimit.h"
#include "Unit1.h"
#include "WindowHost.h"
#include "WindowRun.h"

// Readable values in failure messages.
void PrintTo(const QPoint& p, std::ostream* os) { *os << "(" << p.x() << ", " << p.y() << ")"; }
void PrintTo(const QSize& s, std::ostream* os) { *os << s.width() << " x " << s.height(); }
void PrintTo(const QRect& r, std::ostream* os)
{
    *os << r.width() << " x " << r.height() << " at (" << r.x() << ", " << r.y() << ")";
}
void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

constexpr QRgb Black = 0xFF000000;
constexpr QRgb White = 0xFFFFFFFF;

// What reaches the window from outside.
enum class Action { Start, StopContinue, Exit, Close };

using Script = std::map<int, std::vector<Action>>;  // PumpMessages call (from 1) -> arrivals

std::vector<QString> Shown;  // messages given to ShowException
Script PumpScript;
int PumpCalls = 0;
int SleepCalls = 0;
int DrawCalls = 0;
int ThrowAtDraw = 0;  // DrawCell call that throws; 0 for none
bool ThrowStdException = true;
int MaxDrawnX = -1;
int MaxDrawnY = -1;
std::uintptr_t DeepestPump = 0;  // lowest frame of any PumpMessages call

// The stack the storm of Starts works with: a slice of the real one, or with
// --real-stack the whole of it.
bool StormOnRealStack = false;
constexpr std::uintptr_t StormStackSize = 1024 * 1024;
constexpr int StormLimitKiB = 1024;  // stack limit of the process running the storm on its real stack
StackExtent StormStack;

void RecordException(const QString& message) { Shown.push_back(message); }

void PostClick(QPushButton* button)
{
    const QPointF local(button->width() / 2.0, button->height() / 2.0);
    const QPointF global = button->mapToGlobal(local);
    QCoreApplication::postEvent(button, new QMouseEvent(QEvent::MouseButtonPress, local, global,
                                                        Qt::LeftButton, Qt::LeftButton,
                                                        Qt::NoModifier));
    QCoreApplication::postEvent(button, new QMouseEvent(QEvent::MouseButtonRelease, local, global,
                                                        Qt::LeftButton, Qt::NoButton,
                                                        Qt::NoModifier));
}

void Post(Action action)
{
    switch (action) {
    case Action::Start: PostClick(Form1->Start); break;
    case Action::StopContinue: PostClick(Form1->StopContinue); break;
    case Action::Exit: PostClick(Form1->Exit); break;
    // As the window system delivers it: to the native window.
    case Action::Close: QCoreApplication::postEvent(Form1->windowHandle(), new QCloseEvent); break;
    }
}

void PostAll(const std::vector<Action>& actions)
{
    for (Action action : actions)
        Post(action);
}

void ScriptedPump()
{
    const auto frame = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    if (DeepestPump == 0 || frame < DeepestPump)
        DeepestPump = frame;
    ++PumpCalls;
    if (auto arrivals = PumpScript.find(PumpCalls); arrivals != PumpScript.end())
        PostAll(arrivals->second);
    WindowPumpMessages();
}

void RecordedSleep(int ms)
{
    EXPECT_EQ(ms, 1000);
    ++SleepCalls;
}

void CountingDraw(int x, int y, int strategy)
{
    ++DrawCalls;
    if (DrawCalls == ThrowAtDraw) {
        if (ThrowStdException)
            throw std::runtime_error("paint failed");
        throw 42;
    }
    if (x > MaxDrawnX) MaxDrawnX = x;
    if (y > MaxDrawnY) MaxDrawnY = y;
    WindowDrawCell(x, y, strategy);
}

// What the form's window shows, as rendered into its backing store.
QImage Screen()
{
    return Form1->screen()->grabWindow(Form1->winId()).toImage().convertToFormat(
        QImage::Format_RGB32);
}

QRgb CellPixel(const QImage& image, int x, int y)
{
    return image.pixel(CellPixels * x + 1, CellPixels * y + 1);
}

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        WindowRun = Simulation();  // as a fresh process has it
        Shown.clear();
        ShowException = RecordException;
        PumpScript.clear();
        PumpCalls = SleepCalls = DrawCalls = ThrowAtDraw = 0;
        ThrowStdException = true;
        MaxDrawnX = MaxDrawnY = -1;
        DeepestPump = 0;

        form = std::make_unique<TForm1>();
        Form1 = form.get();
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        QCoreApplication::processEvents();
        // The window's PumpMessages and DrawCell stay in the path; the pauses
        // are only counted.
        WindowRun.Host.PumpMessages = ScriptedPump;
        WindowRun.Host.SleepMs = RecordedSleep;
        WindowRun.Host.DrawCell = CountingDraw;

        QObject::connect(form->Start, &QPushButton::clicked, [this] { ++startsCompleted; });
    }

    void TearDown() override
    {
        form.reset();
        ShowException = ShowExceptionInMessageBox;
        ThreadStack = SystemThreadStack;
    }

    // Clicks Start for real and returns when its run is over.
    void ClickStart() { QTest::mouseClick(form->Start, Qt::LeftButton); }

    // Runs the event loop as the program does, until it quits; a watchdog
    // ends a run and the loop with 99 should the quit never come.
    int RunEventLoop(const std::vector<Action>& before)
    {
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, [] {
            RequestExit(WindowRun);
            QCoreApplication::exit(99);
        });
        return RunApplication([&] {
            watchdog.start(300000);
            PostAll(before);
        });
    }

    std::unique_ptr<TForm1> form;
    int startsCompleted = 0;  // Start clicks whose handler returned
};

struct NamedCase {
    template <class Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& param) const
    {
        return param.param.name;
    }
};
constexpr NamedCase CaseName;

// ---------------------------------------------------------------------------
// Painting

struct PaintCase {
    const char* name;
    int x;
    int y;
    int before;  // strategy painted first, or -1
    int strategy;
    QRgb colour;
};
void PrintTo(const PaintCase& c, std::ostream* os) { *os << c.name; }

class Painting : public WindowTest, public ::testing::WithParamInterface<PaintCase> {};

TEST_P(Painting, DrawCellChangesExactlyTheSitesSquare)
{
    const PaintCase& c = GetParam();
    if (c.before >= 0)
        WindowDrawCell(c.x, c.y, c.before);
    const QImage before = form->View->Pixels().copy();
    WindowDrawCell(c.x, c.y, c.strategy);
    const QImage& after = form->View->Pixels();

    int changed = 0;
    for (int row = 0; row < PicturePixels; ++row) {
        for (int col = 0; col < PicturePixels; ++col) {
            const bool inSquare = col / CellPixels == c.x && row / CellPixels == c.y;
            if (inSquare) {
                ASSERT_EQ(after.pixel(col, row), c.colour) << col << "," << row;
            }
            if (after.pixel(col, row) != before.pixel(col, row)) {
                ASSERT_TRUE(inSquare) << "changed outside the square: " << col << "," << row;
                ++changed;
            }
        }
    }
    EXPECT_EQ(changed, CellPixels * CellPixels);
}

INSTANTIATE_TEST_SUITE_P(
    Window, Painting,
    ::testing::Values(PaintCase{"CornerWhite", 0, 0, -1, 1, White},
                      PaintCase{"SwitchFromOneToZero", 5, 7, 1, 0, Black},
                      PaintCase{"LastVisibleSite", 199, 199, -1, 0, Black},
                      PaintCase{"PaletteDarkBlue", 10, 20, -1, 2, qRgb(0, 0, 136)},
                      PaintCase{"PaletteYellow", 11, 21, -1, 3, qRgb(255, 255, 0)}),
    CaseName);

TEST_F(WindowTest, RunPaintsOnlyVisibleSitesAndThePictureFollowsTheLattice)
{
    PumpScript = {{2, {Action::Exit}}};
    ClickStart();
    ASSERT_EQ(PumpCalls, 2);  // the initial configuration and one sweep were painted

    EXPECT_EQ(MaxDrawnX, ViewSize - 1);
    EXPECT_EQ(MaxDrawnY, ViewSize - 1);
    EXPECT_GT(DrawCalls, ViewSize * ViewSize);
    const QImage& picture = form->View->Pixels();
    for (int x = 0; x < ViewSize; ++x) {
        for (int y = 0; y < ViewSize; ++y) {
            ASSERT_EQ(CellPixel(picture, x, y), StrategyAt(WindowRun.Lattice, x, y) == 1 ? White : Black)
                << "site " << x << "," << y;
        }
    }
}

TEST_F(WindowTest, PictureIsKeptThroughRepaintsAndShowsMoreWhenEnlarged)
{
    const QRgb background = form->palette().color(QPalette::Button).rgb();
    EXPECT_EQ(Screen().pixel(2, 2), background);  // nothing painted yet

    WindowDrawCell(0, 0, 1);
    WindowDrawCell(5, 7, 0);
    WindowDrawCell(0, 199, 1);
    form->hide();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    QCoreApplication::processEvents();
    QImage screen = Screen();
    EXPECT_EQ(CellPixel(screen, 0, 0), White);
    EXPECT_EQ(CellPixel(screen, 5, 7), Black);
    EXPECT_EQ(CellPixel(screen, 1, 0), background);  // never painted

    form->resize(1000, 820);
    QCoreApplication::processEvents();
    screen = Screen();
    ASSERT_EQ(screen.height(), 820);
    EXPECT_EQ(CellPixel(screen, 0, 199), White);  // below the default height
    EXPECT_EQ(CellPixel(screen, 0, 0), White);
}

// ---------------------------------------------------------------------------
// The form

TEST_F(WindowTest, LayoutCaptionsFontAndTabOrder)
{
    EXPECT_EQ(form->windowTitle().toStdString(),
              "Coordination game with Glauber dynamics for T=0.5,  S=-0.5,  K=0.2");
    EXPECT_EQ(form->pos(), QPoint(10, 10));  // the frame's top-left corner
    EXPECT_EQ(form->size(), QSize(1000, 746));  // the client area
    EXPECT_EQ(form->backgroundRole(), QPalette::Button);
    EXPECT_TRUE(form->autoFillBackground());
    EXPECT_EQ(form->font().family(), QStringLiteral("Tahoma"));
    EXPECT_EQ(form->font().pixelSize(), 11);
    // The font really drawn with is Tahoma too: installed, or registered from
    // fonts-wine.
    EXPECT_EQ(QFontInfo(form->font()).family(), QStringLiteral("Tahoma"));

    struct Expected {
        QPushButton* button;
        const char* caption;
        int top;
    };
    const Expected buttons[] = {{form->Start, "Start", 32},
                                {form->StopContinue, "StopContinue", 88},
                                {form->Exit, "Exit", 144}};
    for (const Expected& e : buttons) {
        EXPECT_EQ(e.button->text().toStdString(), e.caption);
        EXPECT_EQ(e.button->geometry(), QRect(917, e.top, 75, 25)) << e.caption;
    }

    // Tab goes Start, StopContinue, Exit and back round.
    std::vector<QWidget*> order;
    QWidget* w = form->Start;
    do {
        if (w->focusPolicy() & Qt::TabFocus)
            order.push_back(w);
        w = w->nextInFocusChain();
    } while (w != form->Start);
    EXPECT_EQ(order, (std::vector<QWidget*>{form->Start, form->StopContinue, form->Exit}));
}

// ---------------------------------------------------------------------------
// Clicks driving the core

struct ClickCase {
    const char* name;
    bool exitWhileIdle;  // Exit clicked before the first Start
    int starts;          // Start clicked one after another
    Script script;
    int pumps;
    int startsCompleted;
    int sweeps;
    int sleeps;
    int iteration;
    int runFlag;
    int exitFlag;
};
void PrintTo(const ClickCase& c, std::ostream* os) { *os << c.name; }

class Clicks : public WindowTest, public ::testing::WithParamInterface<ClickCase> {};

TEST_P(Clicks, DriveTheRunThroughTheHandlers)
{
    const ClickCase& c = GetParam();
    PumpScript = c.script;
    if (c.exitWhileIdle) {
        QTest::mouseClick(form->Exit, Qt::LeftButton);
        ASSERT_EQ(WindowRun.ExitFlag, 1);
    }
    if (auto arrivals = PumpScript.find(0); arrivals != PumpScript.end())
        PostAll(arrivals->second);  // waiting before Start is clicked
    for (int i = 0; i < c.starts; ++i)
        ClickStart();

    EXPECT_EQ(PumpCalls, c.pumps);
    EXPECT_EQ(startsCompleted, c.startsCompleted);
    // Each initial configuration draws 360000 numbers, each sweep 1080000.
    const std::uint32_t draws =
        WindowRun.Random.RandomPosition - 360000u * static_cast<std::uint32_t>(c.startsCompleted);
    EXPECT_EQ(draws % 1080000u, 0u);
    EXPECT_EQ(draws / 1080000u, static_cast<std::uint32_t>(c.sweeps));
    EXPECT_EQ(SleepCalls, c.sleeps);
    EXPECT_EQ(WindowRun.Iteration, c.iteration);
    EXPECT_EQ(WindowRun.RunFlag, c.runFlag);
    EXPECT_EQ(WindowRun.ExitFlag, c.exitFlag);

    // Once the run is over the screen shows the whole picture.
    QCoreApplication::processEvents();
    EXPECT_EQ(Screen().copy(0, 0, PicturePixels, 746),
              form->View->Pixels().copy(0, 0, PicturePixels, 746).convertToFormat(
                  QImage::Format_RGB32));
}

using A = Action;
INSTANTIATE_TEST_SUITE_P(
    Window, Clicks,
    ::testing::Values(
        // name, exit while idle, starts, script, pumps, completed, sweeps, sleeps, t, run, exit
        ClickCase{"ExitWaitingBeforeStartEndsTheFirstIteration", false, 1, {{0, {A::Exit}}},
                  1, 1, 0, 1, 1, 1, 1},
        ClickCase{"StopContinuePausesAndExitWhilePausedEnds", false, 1,
                  {{0, {A::StopContinue}}, {2, {A::Exit}}}, 2, 1, 0, 2, 2, 0, 1},
        ClickCase{"StopContinueTwiceKeepsRunning", false, 1,
                  {{1, {A::StopContinue, A::StopContinue}}, {2, {A::Exit}}}, 2, 1, 1, 1, 2, 1, 1},
        ClickCase{"PauseThenContinue", false, 1,
                  {{1, {A::StopContinue}}, {2, {A::StopContinue}}, {3, {A::Exit}}}, 3, 1, 1, 2, 3,
                  1, 1},
        ClickCase{"StartDuringARunNestsARunThatExitEndsWithTheOuter", false, 1,
                  {{1, {A::Start}}, {2, {A::Exit}}}, 2, 2, 0, 2, 1, 1, 1},
        ClickCase{"StartAfterExitRunsAgain", false, 2, {{1, {A::Exit}}, {3, {A::Exit}}}, 3, 2, 1,
                  2, 2, 1, 1},
        ClickCase{"StartAfterExitWhileIdleRuns", true, 1, {{2, {A::Exit}}}, 2, 1, 1, 1, 2, 1, 1}),
    CaseName);

// ---------------------------------------------------------------------------
// Nesting

// A storm of Start clicks, one arriving at each PumpMessages call: each nests
// a run inside the runs under way while the stack has room below it; the
// Starts beyond that do nothing, so the deepest run sweeps on, and the Exit
// after the last Start ends every run. The window is told that its stack ends
// StormStackSize below the test, or with --real-stack works with the stack
// the system reports (see the small-stack test below).
TEST_F(WindowTest, StartStormNestsRunsOnlyWhileTheStackHasRoom)
{
    constexpr int Starts = 600;
    const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    StormStack = StormOnRealStack ? SystemThreadStack() : StackExtent{here - StormStackSize, here};
    ThreadStack = [] { return StormStack; };
    for (int pump = 1; pump <= Starts; ++pump)
        PumpScript[pump] = {A::Start};
    PumpScript[Starts + 1] = {A::Exit};

    ClickStart();

    const int runs = SleepCalls;  // one pause after each run's initial picture
    EXPECT_GE(runs, 2);
    EXPECT_LE(runs, Starts);
    EXPECT_EQ(startsCompleted, Starts + 1);
    EXPECT_EQ(PumpCalls, Starts + 1);
    // An initial configuration for each run and a sweep after each Start that
    // did nothing; no other run began.
    const auto sweeps = static_cast<std::uint32_t>(Starts + 1 - runs);
    EXPECT_EQ(WindowRun.Random.RandomPosition, 360000u * static_cast<std::uint32_t>(runs) + 1080000u * sweeps);
    EXPECT_EQ(WindowRun.ExitFlag, 1);
    // The runs nested until about a quarter of the stack was left, not much
    // further and not much sooner.
    const std::uintptr_t size = StormStack.High - StormStack.Low;
    EXPECT_GT(DeepestPump, StormStack.Low + size / 8);
    EXPECT_LT(DeepestPump, StormStack.Low + size / 2);
}

// The storm on a stack of StormLimitKiB, the window asking the system for the
// stack's extent: the process running it ends normally. Nested without a
// limit, the runs would overflow that stack a few hundred deep.
TEST(WindowStack, StartStormOnASmallStackEndsNormally)
{
    const std::string command = "ulimit -s " + std::to_string(StormLimitKiB) + " && exec '" +
                                std::filesystem::read_symlink("/proc/self/exe").string() +
                                "' --gtest_filter=WindowTest.StartStormNestsRunsOnlyWhileTheStackHasRoom"
                                " --real-stack 2>&1";
    FILE* child = popen(command.c_str(), "r");
    ASSERT_NE(child, nullptr);
    std::string output;
    char buffer[4096];
    while (const std::size_t got = std::fread(buffer, 1, sizeof buffer, child))
        output.append(buffer, got);
    const int status = pclose(child);

    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << "\n" << output;
    EXPECT_EQ(WEXITSTATUS(status), 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
}

// ---------------------------------------------------------------------------
// Host services

TEST_F(WindowTest, PumpMessagesPutsThePaintingOnScreenAndHandlesPendingClicks)
{
    WindowDrawCell(3, 4, 1);
    PostClick(form->Exit);
    EXPECT_NE(CellPixel(Screen(), 3, 4), White);
    EXPECT_EQ(WindowRun.ExitFlag, 0);

    WindowPumpMessages();

    EXPECT_EQ(CellPixel(Screen(), 3, 4), White);
    EXPECT_EQ(WindowRun.ExitFlag, 1);
}

TEST_F(WindowTest, SleepMsShowsThePictureThenBlocksWithoutHandlingEvents)
{
    WindowDrawCell(3, 4, 1);
    PostClick(form->Exit);
    EXPECT_NE(CellPixel(Screen(), 3, 4), White);

    const auto begin = std::chrono::steady_clock::now();
    WindowSleepMs(30);
    const auto slept = std::chrono::steady_clock::now() - begin;

    EXPECT_GE(slept, std::chrono::milliseconds(30));
    EXPECT_EQ(CellPixel(Screen(), 3, 4), White);
    EXPECT_EQ(WindowRun.ExitFlag, 0);  // the click still waits
    QCoreApplication::processEvents();
    EXPECT_EQ(WindowRun.ExitFlag, 1);
}

// ---------------------------------------------------------------------------
// Closing the window

struct CloseCase {
    const char* name;
    std::vector<Action> before;  // waiting when the event loop starts
    Script script;
    int pumps;
    int runs;  // initial configurations made
};
void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.name; }

class Closing : public WindowTest, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(Closing, EndsTheRunAndTheProgramWithCodeZero)
{
    const CloseCase& c = GetParam();
    PumpScript = c.script;

    EXPECT_EQ(RunEventLoop(c.before), 0);

    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(PumpCalls, c.pumps);
    // No sweep: each run ended at the first test of the flags after the close.
    EXPECT_EQ(WindowRun.Random.RandomPosition, 360000u * static_cast<std::uint32_t>(c.runs));
    if (c.runs > 0) {
        EXPECT_EQ(WindowRun.Iteration, 1);
        EXPECT_EQ(WindowRun.ExitFlag, 1);
    }
    EXPECT_TRUE(Shown.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Window, Closing,
    ::testing::Values(
        CloseCase{"WhileIdle", {A::Close}, {}, 0, 0},
        CloseCase{"DuringARun", {A::Start}, {{1, {A::Close}}}, 1, 1},
        CloseCase{"DuringANestedRun", {A::Start}, {{1, {A::Start}}, {2, {A::Close}}}, 2, 2},
        CloseCase{"WithAStartStillWaiting", {A::Start}, {{1, {A::Close, A::Start}}}, 1, 1}),
    CaseName);

// ---------------------------------------------------------------------------
// Failures

struct FailureCase {
    const char* name;
    int throwAtDraw;
    bool stdException;
    Script script;
    const char* message;
    int pumps;
    int startsCompleted;
    int runFlag;
    int exitFlag;
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class Failures : public WindowTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(Failures, AreShownAtTheClicksDispatchAndEventsGoOn)
{
    const FailureCase& c = GetParam();
    PumpScript = c.script;
    ThrowAtDraw = c.throwAtDraw;
    ThrowStdException = c.stdException;

    ClickStart();

    EXPECT_EQ(Shown, std::vector<QString>{QString::fromLatin1(c.message)});
    EXPECT_EQ(PumpCalls, c.pumps);
    EXPECT_EQ(startsCompleted, c.startsCompleted);
    EXPECT_EQ(WindowRun.RunFlag, c.runFlag);
    EXPECT_EQ(WindowRun.ExitFlag, c.exitFlag);

    // Painted sites show their strategy; only a site whose painting failed
    // (and those never reached) differs from the lattice.
    const QImage& picture = form->View->Pixels();
    int differing = 0;
    for (int x = 0; x < ViewSize; ++x)
        for (int y = 0; y < ViewSize; ++y)
            if (CellPixel(picture, x, y) != (StrategyAt(WindowRun.Lattice, x, y) == 1 ? White : Black))
                ++differing;
    if (c.throwAtDraw <= ViewSize * ViewSize) {
        EXPECT_EQ(differing, ViewSize * ViewSize - (c.throwAtDraw - 1));
    } else if (c.startsCompleted == 1) {  // the only run failed in a sweep
        EXPECT_EQ(differing, 1);
    }

    PostClick(form->StopContinue);
    const int runFlag = WindowRun.RunFlag;
    QCoreApplication::processEvents();
    EXPECT_EQ(WindowRun.RunFlag, 1 - runFlag);
}

INSTANTIATE_TEST_SUITE_P(
    Window, Failures,
    ::testing::Values(
        // Exit arrives at the second pump, should the failure not come.
        FailureCase{"InTheInitialPicture", 100, true, {{2, {A::Exit}}}, "paint failed", 0, 1, 0, 0},
        FailureCase{"InASweepNotAnException", ViewSize * ViewSize + 50, false, {{2, {A::Exit}}}, "",
                    1, 1, 1, 0},
        // The nested run fails in its initial picture; the outer run goes on.
        FailureCase{"InANestedRun", ViewSize * ViewSize + 10, true,
                    {{1, {A::Start}}, {2, {A::Exit}}}, "paint failed", 2, 2, 1, 1}),
    CaseName);

struct StartUpCase {
    const char* name;
    void (*startUp)();
    int exitCode;
    std::vector<QString> shown;
};
void PrintTo(const StartUpCase& c, std::ostream* os) { *os << c.name; }

class StartUp : public ::testing::TestWithParam<StartUpCase> {};

TEST_P(StartUp, FailureIsShownAndGivesExitCodeOne)
{
    const StartUpCase& c = GetParam();
    Shown.clear();
    ShowException = RecordException;
    const int code = RunApplication(c.startUp);
    ShowException = ShowExceptionInMessageBox;
    EXPECT_EQ(code, c.exitCode);
    EXPECT_EQ(Shown, c.shown);
}

INSTANTIATE_TEST_SUITE_P(
    Window, StartUp,
    ::testing::Values(
        StartUpCase{"Exception", [] { throw std::runtime_error("no window"); }, 1,
                    {QStringLiteral("no window")}},
        StartUpCase{"NotAnException", [] { throw 7; }, 1, {QString()}},
        StartUpCase{"Success",
                    [] { QTimer::singleShot(0, qApp, &QCoreApplication::quit); }, 0, {}}),
    CaseName);

}  // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "--real-stack")
            StormOnRealStack = true;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    GuardedApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
