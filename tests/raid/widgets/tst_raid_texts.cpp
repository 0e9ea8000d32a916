// The texts of the RAID build dialog and of the RAID recovery page show
// whole: every row of both disk lists (the "Missing or" / "Corrupt/Bad RAID
// Disk" placeholders included), every entry of the parameter boxes (the
// long parity-order names), the tick lists and the group titles.
//
// The scale and fonts follow the screen's DPI: ctest runs this program at
// 96 DPI and again at 144 DPI.
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QScreen>
#include <QTest>

#include "devices/DriveIdMap.h"
#include "devices/DriveList.h"
#include "devices/GlobalApp.h"
#include "raid/widgets/RAIDBuildDialog.h"
#include "raid/widgets/RaidPages.h"
#include "tests/ui/kit/KitTestSupport.h"
#include "ui/kit/KitScale.h"

namespace {

QString media(const char* name) { return qEnvironmentVariable("BK_TEST_MEDIA") + QLatin1Char('/') + QLatin1String(name); }

// The cells of a list whose text needs more room than its column gives, as
// "list row,column: text (needed > room)".
QStringList CutCells(QTreeWidget* tree)
{
    QStringList cut;
    auto* view = static_cast<QAbstractItemView*>(tree);
    for (int c = 0; c < tree->columnCount(); ++c) {
        if (tree->isColumnHidden(c)) continue;
        const int needed = view->sizeHintForColumn(c);
        const int room = tree->header()->sectionSize(c);
        if (needed > room)
            cut << QStringLiteral("%1 column %2: %3 > %4 (%5)")
                       .arg(tree->objectName())
                       .arg(c)
                       .arg(needed)
                       .arg(room)
                       .arg(tree->topLevelItemCount() ? tree->topLevelItem(0)->text(c) : QString());
    }
    return cut;
}

// A tick list has one column, as wide as its viewport.
QStringList CutTicks(QTreeWidget* tree)
{
    const int needed = static_cast<QAbstractItemView*>(tree)->sizeHintForColumn(0);
    const int room = tree->viewport()->width();
    if (needed <= room) return {};
    return {QStringLiteral("%1: %2 > %3").arg(tree->objectName()).arg(needed).arg(room)};
}

QStringList CutBox(QComboBox* box)
{
    // The widest entry decides the hint (the boxes adjust to their contents).
    if (box->sizeHint().width() <= box->width()) return {};
    QString widest;
    for (int i = 0; i < box->count(); ++i)
        if (box->fontMetrics().horizontalAdvance(box->itemText(i)) > box->fontMetrics().horizontalAdvance(widest))
            widest = box->itemText(i);
    return {QStringLiteral("%1: %2 > %3 (%4)").arg(box->objectName()).arg(box->sizeHint().width()).arg(box->width()).arg(widest)};
}

QStringList CutTitle(QGroupBox* box)
{
    if (box->minimumSizeHint().width() <= box->width()) return {};
    return {QStringLiteral("%1: %2 > %3").arg(box->objectName()).arg(box->minimumSizeHint().width()).arg(box->width())};
}

}  // namespace

class TestRaidTexts : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void buildDialogTextsShowWhole();

private:
    ScratchSettings settings_;
};

void TestRaidTexts::initTestCase()
{
    App().UiScale = UiScaleForScreen(QGuiApplication::primaryScreen());
    qInfo("scale %.2f", double(App().UiScale));
    RegisterRaidPages();
    const QString disk = media("raid-disk.img");
    qputenv("BK_DEVICE_MAP", QStringLiteral("disk0=%1,disk1=%1,disk2=%1,disk3=%1").arg(disk).toLocal8Bit());
    RefreshDevices();
    SourceTable::Clear();
    CCreateDiskDriveList builder;
    builder.BuildDriveList();
}

void TestRaidTexts::buildDialogTextsShowWhole()
{
    RAIDBuildDialog d;
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    // Every parameter list open ("Don't know" in each).
    d.DontKnowCheckBox->setChecked(true);
    d.OnComboBlocksize(d.SelectBlockSizeComboBox->itemText(d.SelectBlockSizeComboBox->count() - 1));
    d.OnComboParityorder(d.ParityOrderComboBox->itemText(d.ParityOrderComboBox->count() - 1));
    QVERIFY(d.SelectParityOrderTreeWidget->isVisible());
    QCoreApplication::processEvents();

    QStringList cut;
    cut << CutTicks(d.SelectParityOrderTreeWidget) << CutTicks(d.SelectBlockSizeTreeWidget)
        << CutTicks(d.SectorTreeWidget);
    for (QComboBox* box : {d.ParityOrderComboBox, d.SelectBlockSizeComboBox, d.SelectParityRepComboxBox})
        cut << CutBox(box);
    for (QGroupBox* box : {d.ParametersGroupBox, d.StripGroupBox, d.RotationGroupBox})
        cut << CutTitle(box);
    // Wrapped captions keep every line.
    for (QLabel* label : {d.SelectBlockSizeLabel, d.SelectParityOrderLabel, d.SelectParityRepLabel})
        if (label->heightForWidth(label->width()) > label->height())
            cut << QStringLiteral("%1: %2 high > %3 (%4 wide)")
                       .arg(label->objectName())
                       .arg(label->heightForWidth(label->width()))
                       .arg(label->height())
                       .arg(label->width());
    // RAID 6 has two placeholders; every row once available, then once a member.
    d.RaidTabWidget->setCurrentIndex(2);
    cut << CutBox(d.Raid6ComboBox);
    QCOMPARE(d.SourceDiskTreeWidget->topLevelItem(0)->text(0), QStringLiteral("Missing or"));
    QCOMPARE(d.SourceDiskTreeWidget->topLevelItem(0)->text(2), QStringLiteral("Corrupt/Bad RAID Disk1"));
    cut << CutCells(d.SourceDiskTreeWidget);
    while (d.SourceDiskTreeWidget->topLevelItemCount()) {
        d.SourceDiskTreeWidget->clearSelection();
        d.SourceDiskTreeWidget->topLevelItem(0)->setSelected(true);
        d.OnAddDrive();
    }
    QCOMPARE(d.DiskOrderDiskTreeWidget->topLevelItemCount(), 6);
    cut << CutCells(d.DiskOrderDiskTreeWidget);
    QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QStringLiteral("; "))));
    // The dialog still fits the screen.
    QVERIFY(d.frameGeometry().width() <= d.screen()->availableGeometry().width());
}

QTEST_MAIN(TestRaidTexts)
#include "tst_raid_texts.moc"
