#pragma once
// The rows of the file list made from found entries, and their icons.

#include <QHash>
#include <QIcon>
#include <QString>
#include <QStringView>
#include <cstdint>

#include "store/FoundItemRecord.h"
#include "ui/kit/ResultModels.h"

class FoundItemRef;

// The icon of an entry: the interface's pictures (of the image set the
// display scale picks) for folders, deleted entries and files without an
// extension; for a live file the desktop theme's icon of its type, found
// by its extension, asked once per extension (upper and lower case apart).
// Nothing is created on disk. Icons are handed out as indexes of the
// model they are added to.
class EntryIcons {
public:
    QIcon EntryIcon(QStringView name, std::uint8_t attributes, std::uint8_t flags);
    // The icon's index in MODEL (0: no icon), added once per key.
    std::uint16_t IconIndex(FileListModel& model, QStringView name, std::uint8_t attributes, std::uint8_t flags);
    bool HasCachedIcon(const QString& key) const { return cache_.contains(key) && !cache_.value(key).isNull(); }
    void Clear();

private:
    QString keyOf(QStringView name, std::uint8_t attributes, std::uint8_t flags) const;
    QHash<QString, QIcon> cache_;
    QHash<QString, std::uint16_t> indexes_;
    const FileListModel* model_ = nullptr;
};

// One file-list row for the entry in VIEW: type, ids, size, the two dates
// decoded by the rules of SOURCE, and the box from the entry's check code.
MyRightTreeWidgetItem FileRowOf(const FoundItemRef& entry, EntrySource source, int view);
// The box of a check code: 1 checked, 2 partly checked, anything else
// unchecked.
Qt::CheckState CheckStateOfCode(std::uint8_t code);
