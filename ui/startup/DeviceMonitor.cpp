/*
 * Turns raw udev events into two debounced Qt signals. Start() opens the monitor and hangs a
 * notifier on its socket; OnReadable() drains the queue into NoteEvent(), which sets a flag and
 * restarts the timer. When the timer runs out, OnQuiet() reports what was collected.
 */
#include "ui/startup/DeviceMonitor.h"

#include <QSocketNotifier>
#include <libudev.h>

DeviceMonitor::DeviceMonitor(QObject* parent) : QObject(parent)
{
    quiet_.setSingleShot(true);
    connect(&quiet_, &QTimer::timeout, this, &DeviceMonitor::OnQuiet);
}

DeviceMonitor::~DeviceMonitor()
{
    // The notifier watches the monitor's descriptor, so it goes before the monitor that owns it.
    delete notifier_;
    if (monitor_) udev_monitor_unref(monitor_);
    if (udev_) udev_unref(udev_);
}

bool DeviceMonitor::Start()
{
    if (monitor_) return true;
    udev_ = udev_new();
    if (!udev_) return false;
    monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
    if (!monitor_ || udev_monitor_filter_add_match_subsystem_devtype(monitor_, "block", nullptr) < 0 ||
        udev_monitor_enable_receiving(monitor_) < 0) {
        // A failed start undoes everything, so Listening() stays false and Start() can be tried
        // again.
        if (monitor_) udev_monitor_unref(monitor_);
        monitor_ = nullptr;
        udev_unref(udev_);
        udev_ = nullptr;
        return false;
    }
    notifier_ = new QSocketNotifier(udev_monitor_get_fd(monitor_), QSocketNotifier::Read);
    connect(notifier_, &QSocketNotifier::activated, this, &DeviceMonitor::OnReadable);
    return true;
}

void DeviceMonitor::OnReadable()
{
    // Take every queued event; the socket is non-blocking.
    while (udev_device* device = udev_monitor_receive_device(monitor_)) {
        const char* action = udev_device_get_action(device);
        NoteEvent(action ? QString::fromLatin1(action) : QString());
        udev_device_unref(device);
    }
}

void DeviceMonitor::NoteEvent(const QString& action)
{
    if (action == QLatin1String("remove"))
        removed_ = true;
    else if (action == QLatin1String("add") || action == QLatin1String("change") || action == QLatin1String("move"))
        arrived_ = true;
    else
        return;
    // Each counted event restarts the wait: with 700 ms, events at 0, 300 and 600 ms are told
    // once, at 1300 ms.
    quiet_.start(DebounceMs);
}

void DeviceMonitor::OnQuiet()
{
    const bool arrived = arrived_;
    const bool removed = removed_;
    // Cleared before the signals go out, so an event noted by a receiver counts towards the next
    // burst.
    arrived_ = removed_ = false;
    if (arrived) emit DevicesArrived();
    if (removed) emit VolumesRemoved();
}
