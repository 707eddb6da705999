/*
 * Catches exceptions at the two places where they can leave the program's code, event dispatch and
 * start-up plus the event loop, and reports them through the replaceable ShowException pointer.
 */
#include "Application.h"

#include <QMessageBox>
#include <cstdio>
#include <exception>

#include "Unit1.h"

void (*ShowException)(const QString& message) = ShowExceptionInMessageBox;

void ShowExceptionInMessageBox(const QString& message)
{
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
        std::fprintf(stderr, "coordgame: %s\n", message.toLocal8Bit().constData());
        return;
    }
    QMessageBox::critical(Form1, QStringLiteral("Coordination game"), message);
}

void ShowCurrentException(void (*show)(const QString& message))
{
    try {
        // Rethrows the exception being handled so that its type can be tested; this must run
        // inside a catch block, or std::terminate ends the program.
        throw;
    } catch (const std::exception& e) {
        show(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        show(QString());
    }
}

GuardedApplication::GuardedApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool GuardedApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        ShowCurrentException(ShowException);
    }
    // Reached only after an exception; the event then counts as not handled.
    return false;
}

int RunApplication(const std::function<void()>& startUp)
{
    try {
        startUp();
        return QApplication::exec();
    } catch (...) {
        ShowCurrentException(ShowException);
    }
    return 1;
}
