#pragma once
// One event filter of a kind for the whole program.

#include <QCoreApplication>
#include <QPointer>

// Makes one T (a QObject that filters events, made with the application as
// its parent) and installs it on the application; later calls, and calls
// before the application exists, do nothing.
template <typename T>
void InstallApplicationFilterOnce()
{
    static QPointer<T> installed;
    if (installed || !QCoreApplication::instance()) return;
    installed = new T(QCoreApplication::instance());
    QCoreApplication::instance()->installEventFilter(installed);
}
