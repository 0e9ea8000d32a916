/*
 * Turns carved files into items of the result tree in two steps. MakeCarvedFileNode condenses a
 * found record into a node, and ReportCarvedFiles later hands the collected nodes to the report
 * callback as a root folder, type folders and files. A new folder is reported before the files put
 * in it. Ids count down from the shared NextRawItemId, which is written back only at the end, so
 * the callback must not draw ids from it.
 */
#include "scanners/common/CarvedFiles.h"

#include <QCoreApplication>

#include "devices/GlobalApp.h"

CarvedFileNode MakeCarvedFileNode(const FoundItemRecord& record, const QString& typeName, int maxTypeChars,
                                  std::uint64_t start, const QString& foundName)
{
    CarvedFileNode node;
    // The shortened type serves as both file extension and folder name.
    node.typeName = typeName.left(maxTypeChars);
    node.start = start;
    node.size = record.Size;
    node.createdTime = record.CreatedTime;
    node.preview1Offset = record.Preview1Offset;
    node.preview1Length = record.Preview1Length;
    node.preview2Offset = record.Preview2Offset;
    node.preview2Length = record.Preview2Length;
    node.specialExtraction = (record.DiscMode & 0x40) ? 1 : 0;
    node.specialKind = record.TrackOrVariant;
    // Path separators and colons become dashes: "a/b:c" of type "jpg" gives "a-b-c.jpg". With no
    // found name contentName stays unset, and the report names the file by its start.
    if (!foundName.isEmpty()) {
        QString name = foundName;
        for (QChar& c : name)
            if (c == u'\\' || c == u'/' || c == u':') c = u'-';
        node.contentName = name + u'.' + node.typeName;
    }
    return node;
}

void ReportCarvedFiles(std::vector<CarvedFileNode>& nodes, std::vector<RawTypeFolderNode>& folders,
                       const CarvedReportStyle& style, const CarvedItemReporter& report)
{
    GlobalApp& g = App();
    const std::uint32_t rootId = std::uint32_t(g.NextRawItemId);
    // From 1000, the root gets 1000, the first folder 999, its first file 998, and 997 is stored
    // for the next call.
    std::uint32_t nextId = rootId - 1;
    bool rootMade = false;
    for (CarvedFileNode& node : nodes) {
        if (g.AbortFlag()) break;
        // Made with the first file, so an empty list or an early abort leaves no empty root.
        if (!rootMade) {
            FoundItemRecord root;
            root.Flags = kFlagContiguous;
            root.ParentId = style.rawDataParentId;
            root.Id = rootId;
            root.Start = rootId;
            root.Attributes = kAttrFolder;
            report(root, QCoreApplication::translate("NTFileSys", "Raw Data"));
            rootMade = true;
        }
        // The first folder of this name with room takes the file; full ones
        // send it on to the numbered folders that follow.
        QString candidate = node.typeName;
        int fullMet = 0;
        RawTypeFolderNode* folder = nullptr;
        // One pass is enough because a numbered folder is appended after the one it continues.
        // With a limit of 2 and "jpg" full, the candidate becomes "jpg1"; if that is full too,
        // "jpg2" is created below.
        for (RawTypeFolderNode& f : folders) {
            if (f.name.compare(candidate, Qt::CaseInsensitive) != 0) continue;
            if (f.fileCount < style.folderLimit) {
                ++f.fileCount;
                folder = &f;
                break;
            }
            candidate = node.typeName + QString::number(++fullMet);
        }
        if (!folder) {
            RawTypeFolderNode made;
            made.name = candidate;
            made.parentId = rootId;
            made.ownId = nextId--;
            folders.push_back(made);
            // Valid until the next push_back, which can only come with a later node.
            folder = &folders.back();
            FoundItemRecord item;
            item.Flags = kFlagContiguous;
            item.Attributes = kAttrFolder;
            item.ParentId = rootId;
            item.Id = std::uint32_t(folder->ownId);
            item.Start = std::uint32_t(folder->ownId);
            report(item, candidate);
        }
        FoundItemRecord file;
        file.Flags = kFlagContiguous;
        file.Attributes = kAttrFile;
        file.ParentId = std::uint32_t(folder->ownId);
        file.Id = nextId--;
        file.Start = node.start;
        file.Size = node.size;
        file.CreatedTime = node.createdTime;
        file.Preview1Offset = node.preview1Offset;
        file.Preview1Length = node.preview1Length;
        file.Preview2Offset = node.preview2Offset;
        file.Preview2Length = node.preview2Length;
        file.TrackOrVariant = node.specialKind;
        if (node.specialExtraction) file.DiscMode |= 0x40;
        const QString name = node.contentName.isEmpty()
                                 ? QString::number(node.start) + u'.' + node.typeName
                                 : node.contentName;
        report(file, name);
    }
    // Swapping frees the memory, which clear() need not do; after an abort the unreported nodes go
    // too.
    std::vector<CarvedFileNode>().swap(nodes);
    g.NextRawItemId = std::int32_t(nextId);
}
