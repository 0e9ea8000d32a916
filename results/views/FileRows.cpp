/*
 * Builds the rows of the file list from found entries and supplies their icons. EntryIcons reduces
 * a name, its attributes and flags to a key, so entries that look alike share one icon. One cache
 * maps the key to the icon, a second to the icon's index in the current model; IconIndex fills the
 * second by way of EntryIcon. FileRowOf works apart from both and takes a snapshot of the entry,
 * check state included.
 */
#include "results/views/FileRows.h"

#include <QMimeDatabase>

#include "results/views/CheckStates.h"
#include "store/FoundItemStore.h"
#include "ui/kit/KitScale.h"

namespace {

QIcon pictureIcon(const QString& path96)
{
    // An empty path from SetImage gives a null icon, which IconIndex turns into index 0.
    const QString path = SetImage(path96);
    if (path.isEmpty()) return {};
    QIcon icon;
    icon.addFile(path);
    return icon;
}

bool isAudioTrack(std::uint8_t attributes)
{
    return (attributes & (kAttrAudioTrack | kAttrAudioTrack2)) != 0;
}

}  // namespace

Qt::CheckState CheckStateOfCode(std::uint8_t code)
{
    // Any code other than checked and partly checked, 0 included, shows as unchecked.
    return code == kChecked ? Qt::Checked : code == kPartlyChecked ? Qt::PartiallyChecked : Qt::Unchecked;
}

QString EntryIcons::keyOf(QStringView name, std::uint8_t attributes, std::uint8_t flags) const
{
    const bool deleted = (flags & kFlagDeleted) != 0;
    const qsizetype dot = name.lastIndexOf(u'.');
    // Tested before the extension, so a folder named "My.Folder" still gets a folder key.
    if (attributes & kAttrFolder) return deleted ? QStringLiteral("<folder-deleted>") : QStringLiteral("<folder>");
    if (dot < 0) {
        if (isAudioTrack(attributes)) return QStringLiteral("<audio>");
        if (attributes & kAttrFile) return deleted ? QStringLiteral("<file-deleted>") : QStringLiteral("<file>");
        return {};
    }
    if ((attributes & kAttrFile) && deleted) return QStringLiteral("<file-deleted>");
    if (!(attributes & kAttrFile) && !isAudioTrack(attributes)) return {};
    // Only the text after the last dot counts: "photo.JPG" gives "1.JPG" and "archive.tar.gz"
    // gives "1.gz". Case is kept, so JPG and jpg are cached separately.
    return QStringLiteral("1.") + name.mid(dot + 1).toString();
}

QIcon EntryIcons::EntryIcon(QStringView name, std::uint8_t attributes, std::uint8_t flags)
{
    const QString key = keyOf(name, attributes, flags);
    if (key.isEmpty()) return {};
    auto it = cache_.constFind(key);
    if (it != cache_.constEnd()) return *it;
    QIcon icon;
    if (key == QLatin1String("<folder>")) icon = pictureIcon(QStringLiteral(":/images/Resources/96-DPI/img_Folder.png"));
    else if (key == QLatin1String("<folder-deleted>"))
        icon = pictureIcon(QStringLiteral(":/images/Resources/96-DPI/img_FolderDeleted.png"));
    else if (key == QLatin1String("<file>")) icon = pictureIcon(QStringLiteral(":/images/Resources/96-DPI/img_File.png"));
    else if (key == QLatin1String("<file-deleted>"))
        icon = pictureIcon(QStringLiteral(":/images/Resources/96-DPI/img_FileInfoDeleted.png"));
    else if (key == QLatin1String("<audio>")) icon = pictureIcon(QStringLiteral(":/images/CDDVD/96-DPI/audiotrack.png"));
    else {
        // The theme's icon of the type the extension names; the interface's
        // file picture when the theme has none.
        static const QMimeDatabase db;
        // The key itself serves as the file name, and MatchExtension goes by that name without
        // reading content. An unknown extension yields the default type, which still counts as
        // valid.
        const QMimeType type = db.mimeTypeForFile(key, QMimeDatabase::MatchExtension);
        if (isAudioTrack(attributes)) icon = QIcon::fromTheme(QStringLiteral("folder"));
        else if (type.isValid()) icon = QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName()));
        if (icon.isNull()) icon = pictureIcon(QStringLiteral(":/images/Resources/96-DPI/img_File.png"));
    }
    // A null icon is cached too, so a failed lookup is not repeated until Clear.
    cache_.insert(key, icon);
    return icon;
}

std::uint16_t EntryIcons::IconIndex(FileListModel& model, QStringView name, std::uint8_t attributes,
                                    std::uint8_t flags)
{
    // An index means something only in the model that gave it, so another model empties the index
    // cache; the icons themselves are kept.
    if (model_ != &model) {
        indexes_.clear();
        model_ = &model;
    }
    const QString key = keyOf(name, attributes, flags);
    if (key.isEmpty()) return 0;
    auto it = indexes_.constFind(key);
    if (it != indexes_.constEnd()) return *it;
    const QIcon icon = EntryIcon(name, attributes, flags);
    const std::uint16_t index = icon.isNull() ? 0 : model.AddIcon(icon);
    indexes_.insert(key, index);
    return index;
}

void EntryIcons::Clear()
{
    cache_.clear();
    indexes_.clear();
    // With the model forgotten, the next IconIndex adds its icons afresh, even for the same model.
    model_ = nullptr;
}

MyRightTreeWidgetItem FileRowOf(const FoundItemRef& entry, EntrySource source, int view)
{
    const FoundItemRecord& r = entry.Record();
    MyRightTreeWidgetItem row;
    // The row keeps the entry's address, not a copy, so the entry must outlive any use of this
    // pointer.
    row.entry = &entry;
    const bool deleted = (r.Flags & kFlagDeleted) != 0;
    if (r.Attributes & kAttrFolder)
        row.kind = deleted ? MyRightTreeWidgetItem::Kind::DeletedFolder : MyRightTreeWidgetItem::Kind::Folder;
    else
        row.kind = deleted ? MyRightTreeWidgetItem::Kind::DeletedFile : MyRightTreeWidgetItem::Kind::File;
    row.size = row.IsFolder() ? 0 : r.Size;
    row.id = r.Id;
    // In the file-type view the parent is the type's number, not a folder id.
    row.parentId = view == 2 ? std::uint32_t(r.FileType) : r.ParentId;
    SystemTime t;
    // A time that cannot be converted leaves the row's date at its default.
    if (EntryTimeToSystemTime(r, source, EntryTimeField::Created, t)) row.created = MyRightTreeWidgetItem::DateValue(t);
    if (EntryTimeToSystemTime(r, source, EntryTimeField::Modified, t))
        row.modified = MyRightTreeWidgetItem::DateValue(t);
    const Qt::CheckState state = CheckStateOfCode(CheckCodeOf(r, view));
    // Qt's numbers differ from the entry's codes: checked 1 becomes 2, partly checked 2 becomes 1
    // and unchecked 3 becomes 0.
    row.check = std::uint8_t(state);
    row.mark = std::uint8_t(state);
    return row;
}
