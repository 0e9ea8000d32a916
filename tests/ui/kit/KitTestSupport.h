#pragma once
// Helpers shared by the interface-kit tests.

#include <QApplication>
#include <QEventLoop>
#include <QList>
#include <QObject>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>

#include "devices/GlobalApp.h"
#include "devices/Settings.h"

// Keeps every settings store of the test in a temporary folder.
class ScratchSettings {
public:
    ScratchSettings()
    {
        QStandardPaths::setTestModeEnabled(true);
        RedirectSettings(dir_.path());
        Clear();
    }
    void Clear()
    {
        OpenProgramSettings()->clear();
        OpenMachineSettings()->clear();
    }

private:
    QTemporaryDir dir_;
};

// Runs ACTION once the next modal dialog is up (from inside its exec()).
inline void WhenModal(std::function<void(QWidget*)> action)
{
    QTimer::singleShot(0, [action] {
        if (QWidget* modal = QApplication::activeModalWidget()) action(modal);
    });
}

// True when the program told the event loop to end (QCoreApplication::exit
// outside a running loop makes the next loop return -1 at once). Clears the
// request, so that later dialogs of the test still run.
inline bool TakeExitRequest()
{
    QEventLoop probe;
    QTimer::singleShot(0, &probe, [&probe] { probe.exit(1); });
    if (probe.exec() != -1) return false;
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    QCoreApplication::exec();
    return true;
}

// Sets the scale for the duration of a test.
class ScaleGuard {
public:
    explicit ScaleGuard(float scale) { App().UiScale = scale; }
    ~ScaleGuard() { App().UiScale = 1.0f; }
};
