#pragma once
// File types and file categories of found files, from their names.
//
// A FileTypeId groups files in the file-type view: a fixed table gives ids
// to the known extensions, names without an extension share one id, and
// every other extension receives a dynamic id the first time it is met.
// A FileCategoryId is the top level of that view.

#include <QHash>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <cstdint>
#include <mutex>

using FileTypeId = std::int32_t;
using FileCategoryId = std::int32_t;

constexpr FileTypeId kFirstKnownTypeId = 2147481000;
constexpr int kKnownTypeCount = 247;  // ids 2147481000 + 0..246
constexpr FileTypeId kNoExtensionTypeId = 2147481094;
constexpr FileTypeId kDynamicTypeIdBase = 2147471000;  // never handed out itself

constexpr FileCategoryId kCategoryPhotos = 2147481801;
constexpr FileCategoryId kCategoryAudio = 2147481802;
constexpr FileCategoryId kCategoryVideo = 2147481803;
constexpr FileCategoryId kCategoryDocument = 2147481804;
constexpr FileCategoryId kCategoryText = 2147481805;
constexpr FileCategoryId kCategoryArchive = 2147481806;
constexpr FileCategoryId kCategoryApplications = 2147481807;
constexpr FileCategoryId kCategoryMiscellaneous = 2147481808;

// The extensions of the known-type cell n (id 2147481000 + n), first one the
// display name; empty for the ids no extension receives and for n = 94.
QStringList KnownTypeExtensions(int n);

// The category caption of a FileCategoryId ("Photos", ...), empty for others.
QString FileCategoryCaption(FileCategoryId id);

// The extensions the category table lists for a category, in table order.
QStringList CategoryExtensions(FileCategoryId id);

// The category of a name by its extension; 0 for a name without ".".
// The name is trimmed first; every extension no list holds is Miscellaneous.
FileCategoryId ExtensionCategoryId(QStringView name);

// Whether the extension of a NUL-terminated name (at most its first 255
// units, not trimmed) is one of the upper-case extensions of the list.
bool IsSelectedFileType(const char16_t* name, const QStringList& selected);
// The same against the application's SelectedExtensionList.
bool IsSelectedFileType(const char16_t* name);

// The Photos category id when the extension is one of BMP, PNG, JPEG, JPG,
// TIFF, TIF or GIF (any case), else 0.
FileCategoryId IsImageFileName(QStringView name);

// The dynamic file types of one session and the counter that hands them
// out. Names may be asked for on the GUI thread while a scan thread adds
// types, so the table is guarded.
class FileTypeRegistry {
public:
    // Name to FileTypeId; hands out a dynamic id for a new extension.
    FileTypeId FileTypeIdOf(QStringView name);
    // Category and type of a name at once (the adders need both).
    void Classify(QStringView name, FileCategoryId& category, FileTypeId& type);

    // The display name of a type id: the first extension of its known cell,
    // "NO EXTENSION FILES", the extension of a dynamic id, or "OTHER FILES".
    QString FileTypeIdName(FileTypeId id) const;

    // A new scan of the session. Dynamic ids handed out earlier keep their
    // extensions, so the counter goes on below the lowest id in use and an
    // id never names two extensions.
    void ResetForNewScan();
    // The end of a session: every dynamic id is forgotten.
    void Clear();

    FileTypeId LastDynamicTypeId() const;
    QHash<QString, FileTypeId> DynamicTypeIds() const;  // a snapshot

private:
    FileTypeId dynamicIdOf(QStringView upperExtension);

    mutable std::mutex mutex_;
    QHash<QString, FileTypeId> byExtension_;  // DynamicTypeIds
    QHash<FileTypeId, QString> byId_;
    FileTypeId lastDynamicTypeId_ = kDynamicTypeIdBase;
};

// The display name through the application's store.
QString FileTypeIdName(FileTypeId id);
