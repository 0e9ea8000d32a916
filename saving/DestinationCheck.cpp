/*
 * Judges whether a folder can take the recovered files, testing one condition after another and
 * returning at the first failure: not a folder, on the source, too little space. The
 * current-source variant reads the device tree once and hands the same tree to the footprint and
 * to the check, so both see the same devices.
 */
#include "saving/DestinationCheck.h"

#include <QCoreApplication>
#include <QFile>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include "devices/GlobalApp.h"

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("DestinationCheck", text);
}

}  // namespace

DestinationCheckResult CheckDestination(const QString& path, const SourceFootprint& source, std::uint64_t bytesNeeded,
                                        bool discSource, const DeviceTree& tree)
{
    DestinationCheckResult r;
    struct stat st;
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        r.verdict = DestinationVerdict::Unusable;
        r.message = tr("Choose a valid destination to save data.");
        return r;
    }
    if (RefuseOutput(path, source, tree) != OutputRefusal::None) {
        r.verdict = DestinationVerdict::OnSource;
        r.message = discSource ? tr("Source and destination CD/DVD are same. Please select another location as destination.")
                               : OutputRefusalText(OutputRefusal::OnSource);
        return r;
    }
    struct statvfs vfs;
    if (::statvfs(QFile::encodeName(path).constData(), &vfs) == 0)
        r.freeBytes = std::uint64_t(vfs.f_bavail) * std::uint64_t(vfs.f_frsize);
    // freeBytes stays 0 when statvfs fails, so a nonzero bytesNeeded is then refused. Exactly
    // enough space passes, as with 4096 free for 4096 needed.
    if (r.freeBytes < bytesNeeded) {
        r.verdict = DestinationVerdict::NotEnoughSpace;
        r.message = tr("Not Enough Space Available");
    }
    return r;
}

DestinationCheckResult CheckDestinationForCurrentSource(const QString& path, std::uint64_t bytesNeeded)
{
    const DeviceTree tree = ReadDeviceTree();
    return CheckDestination(path, FootprintOfCurrentSource(tree), bytesNeeded, App().DiscSourceFlag != 0, tree);
}
