#pragma once
// The image writer on its own thread: runs one imaging run (ImageCopy.h)
// per start, for the source that is CurrentDrive when the run begins, and
// reports through queued signals. The imaging-progress page owns one.
//
// A run ends with exactly one of OnCreateImageSuccess(),
// OnCreateImageAbort() and OnCreateImageFailed(reason); LastOutcome()
// then tells the details (unreadable sectors, the map beside the image).
// DiskSpaceFullWarning() follows the end signal when a write to the image
// failed.

#include <QMutex>
#include <QString>
#include <QThread>
#include <QWaitCondition>
#include <cstdint>

#include "imaging/ImageCopy.h"

class QCreateImageThread : public QThread {
    Q_OBJECT
public:
    explicit QCreateImageThread(QObject* parent = nullptr);
    // Waits for a running copy to end (it is not stopped).
    ~QCreateImageThread() override;

    // The range [start, end) as decimal texts (an empty text is 0).
    void SetSectorRange(const QString& start, const QString& end);
    // replace: the user agreed to replace an existing file of that name.
    // While a run is still in progress the run is told to stop instead.
    void StartImaging(const QString& path, bool replace = false);

    // What the last run did (valid once it ended).
    ImagingOutcome LastOutcome() const;
    QString ImagePath() const;

    // Tests replace the sector reads and the image file.
    void SetHooks(const ImagingHooks& hooks);

    // The two progress texts for a sector of the range.
    static QString ReadingText(std::uint64_t current, std::uint64_t end);
    static QString ProcessedText(std::uint64_t current, std::uint64_t end);

signals:
    void CreateImageProgressReset();
    void MaximumCreateImageProgress();
    void CreateImageDisplayLable(QString name, quint64 start, quint64 end, quint64 stepUnits);
    void CreateImageProgressValue(quint64 value);
    void CreateImageSectorRead(QString sector, QString megabytes);
    void BadSectorValue(quint64 unreadable);
    void CreateBadImageProgressValue();
    void OnCreateImageSuccess();
    void OnCreateImageAbort();
    void OnCreateImageFailed(QString reason);
    void DiskSpaceFullWarning();

protected:
    void run() override;

private:
    class Relay;

    mutable QMutex mutex_;
    QWaitCondition wake_;
    QString requestedPath_;
    QString runPath_;
    bool replace_ = false;
    QString startText_;
    QString endText_;
    ImagingHooks hooks_;
    ImagingOutcome outcome_;
};
