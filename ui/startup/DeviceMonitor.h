#pragma once
// Tells when block devices come and go: a udev monitor of the "block"
// subsystem, read through a socket notifier in the GUI thread. A burst of
// events (a stick with three partitions gives several) is told once, when
// the events have been quiet for DebounceMs: DevicesArrived() when anything
// was added or changed (a disc put in a drive is a change), VolumesRemoved()
// when anything was removed. Where udev is absent nothing is told.

#include <QObject>
#include <QString>
#include <QTimer>

class QSocketNotifier;
struct udev;
struct udev_monitor;

class DeviceMonitor : public QObject {
    Q_OBJECT
public:
    explicit DeviceMonitor(QObject* parent = nullptr);
    ~DeviceMonitor() override;

    // Starts listening; false when udev cannot be reached.
    bool Start();
    bool Listening() const { return monitor_ != nullptr; }

    // Notes one event by its udev action ("add", "remove", "change",
    // "move", ...) and restarts the quiet period.
    void NoteEvent(const QString& action);

    int DebounceMs = 700;

signals:
    void DevicesArrived();
    void VolumesRemoved();

private slots:
    void OnReadable();
    void OnQuiet();

private:
    udev* udev_ = nullptr;
    udev_monitor* monitor_ = nullptr;
    QSocketNotifier* notifier_ = nullptr;
    QTimer quiet_;
    bool arrived_ = false;
    bool removed_ = false;
};
