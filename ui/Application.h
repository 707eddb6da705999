// The application object and the guards that show a failure to the user.
//
// GuardedApplication catches an exception escaping the handling of any event
// (a click handler, a whole run started by Start) at that event's dispatch,
// shows it and lets event processing go on. RunApplication does the same for
// start-up and the event loop, and then returns exit code 1.
#pragma once

#include <QApplication>
#include <QString>
#include <functional>

class GuardedApplication : public QApplication {
public:
    GuardedApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

// Shows an exception's message to the user; a thrown object that is not a
// std::exception is shown with an empty message. Tests replace it.
extern void (*ShowException)(const QString& message);

// The default ShowException: a message box, or standard error when there is
// no application object to show one with.
void ShowExceptionInMessageBox(const QString& message);

// Calls the function given with the message of the exception being handled.
void ShowCurrentException(void (*show)(const QString& message));

// Runs startUp, then the event loop, and returns the loop's exit code; an
// exception escaping either is shown and makes the result 1.
int RunApplication(const std::function<void()>& startUp);
