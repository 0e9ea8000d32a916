/*
 * Turns sample files or typed fields into a UserSignature and appends it to the signature
 * database. The learning panel gathers paths through OnAdd and the sample filter, and reads their
 * heads only when AddHeader runs; the manual panel hands its raw field texts to CheckManualEntry.
 * Both paths meet in AddUserSignature, which settles a duplicate extension before it writes. Some
 * refusals show a message box, others leave a number in the shared AddHeaderResult. Samples, the
 * visible list and SampleCounter describe the same files and have to change together.
 */
#include "preferences/widgets/AddHeaderPanels.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFileInfo>
#include <QDir>
#include <QFileDialog>
#include <QFrame>
#include <QIntValidator>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTextCursor>
#include <QTextEdit>

#include "devices/GlobalApp.h"
#include "preferences/ManualSignature.h"
#include "preferences/SignatureLearning.h"
#include "preferences/widgets/PrefsCommon.h"
#include "scanners/raw/HeaderList.h"
#include "ui/kit/FramelessWindow.h"
#include "ui/kit/KitFonts.h"
#include "ui/kit/KitScale.h"
#include "ui/kit/MessageBoxes.h"

namespace {

AddHeaderAdvancedWdgt::FilesChooser& filesChooser()
{
    static AddHeaderAdvancedWdgt::FilesChooser chooser;
    return chooser;
}

QLabel* caption(QWidget* parent, const char* name, const QString& text, int x, int y, int w, int h)
{
    auto* l = new QLabel(text, parent);
    l->setObjectName(QString::fromLatin1(name));
    l->setFont(KitFont(QStringLiteral("Segoe UI"), 9));
    SetScaledGeometry(l, x, y, w, h);
    SetPageTextColour(l);
    return l;
}

// The position in the list carries meaning: both AddHeader methods store the current index plus 1
// as the group number, so reordering HeaderGroupNames changes what gets stored.
QComboBox* groupCombo(QWidget* parent, int x, int y, int w)
{
    auto* c = new QComboBox(parent);
    c->setObjectName(QStringLiteral("GroupComboBox"));
    for (const char* name : HeaderGroupNames()) c->addItem(QCoreApplication::translate("AddHeader", name));
    c->setFont(KitFont(QStringLiteral("Segoe UI"), 9));
    SetScaledGeometry(c, x, y, w, 22);
    return c;
}

// KB has to stay at index 0 and MB at index 1, because the callers test for index 1 to decide that
// the typed number is in megabytes.
QComboBox* unitCombo(QWidget* parent, const char* name, int x, int y)
{
    auto* c = new QComboBox(parent);
    c->setObjectName(QString::fromLatin1(name));
    c->addItems({QStringLiteral("KB"), QStringLiteral("MB")});
    c->setFont(KitFont(QStringLiteral("Segoe UI"), 9));
    SetScaledGeometry(c, x, y, 55, 22);
    return c;
}

QLineEdit* field(QWidget* parent, const char* name, int x, int y, int w)
{
    auto* e = new QLineEdit(parent);
    e->setObjectName(QString::fromLatin1(name));
    e->setFont(KitFont(QStringLiteral("Segoe UI"), 9));
    SetScaledGeometry(e, x, y, w, 22);
    return e;
}

// The duplicate-extension question; true when the user keeps the existing type.
bool KeepExistingType()
{
    ExtendedMessageDlg box;
    box.YesButton->hide();
    box.NoButton->hide();
    box.CancelButton->setText(QCoreApplication::translate("AddHeader", "Cancel"));
    box.CancelButton->setStyleSheet(MediumButtonActiveLook());
    box.ProceedButton->setText(QCoreApplication::translate("AddHeader", "Add New Header Anyway"));
    box.ProceedButton->setStyleSheet(MediumButtonLook());
    box.textEdit->clear();
    QTextCursor cursor = box.textEdit->textCursor();
    QTextCharFormat first;
    first.setFont(KitFont(QStringLiteral("Segoe UI"), 10));
    QTextCharFormat second;
    second.setFont(KitFont(QStringLiteral("Segoe UI"), 11));
    cursor.insertText(QCoreApplication::translate("AddHeader", "File extension already exists in the list."), first);
    cursor.insertBlock();
    cursor.insertBlock();
    cursor.insertText(QCoreApplication::translate(
                          "AddHeader", "If file signature is different from the one that already exists in the list, you "
                                       "can append the extension with new signature by clicking 'Add New Header Anyway'."),
                      second);
    return box.exec() == QDialog::Accepted && box.CancelButton->isChecked() && !box.ProceedButton->isChecked();
}

}  // namespace

// The extension check comes first, so the question appears only for an extension already in
// FileOrder. Keeping the existing type returns before an editor is made, and nothing is written. A
// failed write shows the editor's message and leaves AddHeaderResult as it was.
bool AddUserSignature(const UserSignature& signature, const QString& extension)
{
    GlobalApp& g = App();
    if (TypeTextExists(g.Headers().FileOrder, extension) && KeepExistingType()) {
        AddHeaderResult() = 2;
        return false;
    }
    HeaderEditor editor(g.Headers(), g.HeaderFilePath, UserHeaderFilePath());
    const HeaderEdit edit = editor.Add(signature);
    if (!edit.ok) {
        ShowMediumMessage(QCoreApplication::translate("AddHeader", "Failed to add new header."), edit.message);
        return false;
    }
    return true;
}

// ---- Learning from samples

AddHeaderAdvancedWdgt::AddHeaderAdvancedWdgt(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("AdvancedAddHeader"));
    SetScaledFixedSize(this, 425, 208);
    label = caption(this, "label", tr("To add a new file signature add 10 or more sample files using 'Add' button."), 5, 2,
                    415, 32);
    label->setFont(KitFont(QStringLiteral("Segoe UI"), 10));
    label->setWordWrap(true);
    listWidget = new QListWidget(this);
    listWidget->setObjectName(QStringLiteral("listWidget"));
    listWidget->setFont(KitFont(QStringLiteral("Segoe UI"), 9));
    SetScaledGeometry(listWidget, 5, 36, 300, 110);
    AddButton = new QPushButton(tr("Add"), this);
    AddButton->setObjectName(QStringLiteral("AddButton"));
    SetScaledGeometry(AddButton, 320, 36, 90, 23);
    ResetButton = new QPushButton(tr("Reset"), this);
    ResetButton->setObjectName(QStringLiteral("ResetButton"));
    SetScaledGeometry(ResetButton, 320, 66, 90, 23);
    for (QPushButton* b : {AddButton, ResetButton}) {
        b->setStyleSheet(MediumButtonLook());
        b->setFont(KitFont(QStringLiteral("Segoe UI"), 9));
        b->setFocusPolicy(Qt::NoFocus);
    }
    label_3 = caption(this, "label_3", tr("Select Group:"), 5, 157, 140, 20);
    GroupComboBox = groupCombo(this, 150, 155, 150);
    label_2 = caption(this, "label_2", tr("Put  Average File Size:"), 5, 184, 140, 20);
    lineEdit = field(this, "lineEdit", 150, 182, 90);
    // The validator still lets an empty field or 0 stand, so AddHeader checks the converted size
    // again.
    lineEdit->setValidator(new QIntValidator(0, 9999999, lineEdit));
    lineEdit->setMaxLength(7);
    comboBox = unitCombo(this, "comboBox", 245, 182);
    connect(AddButton, &QPushButton::clicked, this, &AddHeaderAdvancedWdgt::OnAdd);
    connect(ResetButton, &QPushButton::clicked, this, &AddHeaderAdvancedWdgt::OnReset);
    connect(this, &AddHeaderAdvancedWdgt::AddItemInListWidget, this, &AddHeaderAdvancedWdgt::EnterItemInListWidget);
    // Runs last because it writes to both combo boxes, the size field and the list, which have to
    // exist by then.
    OnReset();
}

// Takes effect for every learning panel, existing or later, since the chooser is one shared
// static. An empty function brings Qt's file dialog back.
void AddHeaderAdvancedWdgt::SetFilesChooser(FilesChooser chooser)
{
    filesChooser() = std::move(chooser);
}

// Clears the paths, the rows and the counter in one go, so that the three stay in step, and puts
// the size back to 5 MB. AddHeader also calls it when the search finds nothing.
void AddHeaderAdvancedWdgt::OnReset()
{
    GroupComboBox->setCurrentIndex(0);
    comboBox->setCurrentIndex(1);
    lineEdit->setText(QStringLiteral("5"));
    Samples.clear();
    listWidget->clear();
    SampleCounter = 0;
}

// New rows go on top, so the list runs opposite to Samples: the sample at index i stands in row
// count - 1 - i. AddHeader relies on this when it takes an unreadable sample off the list.
void AddHeaderAdvancedWdgt::EnterItemInListWidget(QString path)
{
    listWidget->insertItem(0, QFileInfo(path).fileName());
    ++SampleCounter;
}

void AddHeaderAdvancedWdgt::OnAdd()
{
    const QStringList chosen =
        filesChooser() ? filesChooser()(this)
                       : QFileDialog::getOpenFileNames(this, tr("Select one or more files to open"), QDir::homePath());
    if (chosen.isEmpty()) return;
    FilterSampleFiles(chosen);
}

void AddHeaderAdvancedWdgt::FilterSampleFiles(const QStringList& chosen)
{
    // The leading :: picks the free function; without it the name would resolve to this method.
    // Accepted paths are appended in the order chosen, so the reference file stays first in
    // Samples.
    const SampleSelection selection = ::FilterSampleFiles(Samples, chosen);
    for (const QString& path : selection.accepted) {
        Samples << path;
        emit AddItemInListWidget(path);
    }
    for (const QString& message : SampleSelectionMessages(selection)) ShowSmallMessage(tr(qPrintable(message)), 2);
}

// Works in stages, each of which can end it: enough samples, readable heads, a shared byte run, a
// usable size, an extension. A size of zero leaves 1 in AddHeaderResult and one above the limit
// leaves 3, both without a message from here and with the samples still listed.
bool AddHeaderAdvancedWdgt::AddHeader()
{
    if (Samples.size() < kMinimumSamples) {
        ShowMediumMessage(QString::number(kMinimumSamples - Samples.size()) + QLatin1Char(' ') + tr("more sample files required."),
                          tr("You need to provide at least 10 sample files to add a new file header."));
        return false;
    }
    std::vector<SampleHead> heads;
    QString failed;
    if (!ReadSampleHeads(Samples, heads, &failed)) {
        // The unreadable sample leaves the list; the others stay.
        const qsizetype at = Samples.indexOf(failed);
        if (at >= 0) {
            Samples.removeAt(at);
            // The row count is still the old one here: with 10 samples and the unreadable one at
            // index 2, row 10 - 1 - 2 = 7 is taken. takeItem hands the item over to the caller, so
            // it has to be deleted.
            delete listWidget->takeItem(int(listWidget->count() - 1 - at));
            --SampleCounter;
        }
        ShowMediumMessage(tr("A sample file cannot be read."),
                          tr("%1 cannot be read and was taken off the list. Add another sample file of the same type.")
                              .arg(QDir::toNativeSeparators(failed)));
        return false;
    }
    const LearnedSignature learned = FindSignature(heads);
    if (!learned.found) {
        ShowSmallMessage(tr("No Signature Found"), 1);
        OnReset();
        return false;
    }
    // At least 10 samples are listed here, so first() is valid. If an earlier first sample was
    // removed as unreadable, the next one supplies the extension, in its own letter case.
    const QString extension = SampleExtension(Samples.first());
    // Kept in 64 bits until the limit is checked: 9999999 in megabytes comes to about 10 billion
    // KB, more than 32 bits hold.
    const std::uint64_t sizeKb = SizeTextToKb(lineEdit->text(), comboBox->currentIndex() == 1);
    if (sizeKb == 0) {
        AddHeaderResult() = 1;
        return false;
    }
    if (sizeKb > kMaxAverageSizeKb) {
        AddHeaderResult() = 3;
        return false;
    }
    if (extension.isEmpty()) return false;
    UserSignature s;
    s.description = extension + tr(" Files");
    s.typeText = extension;
    s.offset = learned.offset;
    // Only the first length entries of the fixed 8-byte array belong to the run: a run of 3 copies
    // 3 bytes and leaves the unused tail behind.
    s.bytes.assign(learned.bytes.begin(), learned.bytes.begin() + learned.length);
    s.sizeKb = std::uint32_t(sizeKb);
    s.group = std::uint8_t(GroupComboBox->currentIndex() + 1);
    return AddUserSignature(s, extension);
}

// ---- Typed signatures

ManuallyAddHeaderWdgt::ManuallyAddHeaderWdgt(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ManuallyAddHeader"));
    SetScaledFixedSize(this, 425, 208);
    SignatureLabel = caption(this, "SignatureLabel",
                             tr("Specify signature by entering header (maximum of 8 bytes - Ex: 01 ff 0c d1 f4 00 03 05) in "
                                "hexadecimal format.\n\nAlso specify its corresponding offset (between 0 and 511) in "
                                "decimal format."),
                             5, 5, 150, 190);
    SignatureLabel->setWordWrap(true);
    SignatureLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    caption(this, "label_2", tr("Software Name"), 165, 7, 90, 20);
    SoftwareNameLineEdit = field(this, "SoftwareNameLineEdit", 260, 5, 160);
    caption(this, "label_4", tr("File Extension"), 165, 35, 90, 20);
    FileExtensionLineEdit = field(this, "FileExtensionLineEdit", 260, 33, 160);
    FileExtensionLineEdit->setMaxLength(10);
    caption(this, "label_3", tr("Group"), 165, 63, 90, 20);
    GroupComboBox = groupCombo(this, 260, 61, 160);
    caption(this, "label_5", tr("Max File Size"), 165, 91, 90, 20);
    MaxFileSizeLineEdit = field(this, "MaxFileSizeLineEdit", 260, 89, 100);
    MaxFileSizeLineEdit->setValidator(new QIntValidator(0, 9999999, MaxFileSizeLineEdit));
    MaxFileSizeLineEdit->setMaxLength(7);
    SizeComboBox = unitCombo(this, "SizeComboBox", 365, 89);
    line = new QFrame(this);
    line->setObjectName(QStringLiteral("line"));
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    SetScaledGeometry(line, 165, 117, 255, 6);
    caption(this, "label_7", tr("Header \n(in hexadecimal)"), 165, 127, 95, 32);
    HeaderLineEdit = field(this, "HeaderLineEdit", 260, 131, 160);
    // 23 characters are just enough for 8 bytes written in pairs with a space between: 8 x 2
    // digits + 7 spaces.
    HeaderLineEdit->setMaxLength(23);
    // This limits the characters only. Text such as "1 2f 3" passes it, so judging the bytes is
    // left to CheckManualEntry.
    HeaderLineEdit->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9A-Fa-f ]+")), HeaderLineEdit));
    caption(this, "label_9", tr("At offset \n(in decimal)"), 165, 165, 95, 32);
    AtOffsetLineEdit = field(this, "AtOffsetLineEdit", 260, 169, 100);
    AtOffsetLineEdit->setValidator(new QIntValidator(0, 511, AtOffsetLineEdit));
    // Each call puts the second field right after the first, so Tab runs through the five text
    // fields without stopping at the group and unit boxes between them.
    setTabOrder(SoftwareNameLineEdit, FileExtensionLineEdit);
    setTabOrder(FileExtensionLineEdit, MaxFileSizeLineEdit);
    setTabOrder(MaxFileSizeLineEdit, HeaderLineEdit);
    setTabOrder(HeaderLineEdit, AtOffsetLineEdit);
}

void ManuallyAddHeaderWdgt::keyPressEvent(QKeyEvent* event)
{
    IgnoreEscapeKey(event);
}

void ManuallyAddHeaderWdgt::ClearFields()
{
    GroupComboBox->setCurrentIndex(0);
    SizeComboBox->setCurrentIndex(0);
    for (QLineEdit* e : {SoftwareNameLineEdit, FileExtensionLineEdit, MaxFileSizeLineEdit, HeaderLineEdit, AtOffsetLineEdit})
        e->clear();
}

// The field texts are handed over as typed. CheckManualEntry returns the text of its complaint,
// and an empty one means that the signature can be used. A refused entry leaves 4 in
// AddHeaderResult. No failure clears the fields, so the user can correct them.
bool ManuallyAddHeaderWdgt::AddHeader()
{
    ManualEntry entry;
    entry.name = SoftwareNameLineEdit->text();
    entry.extension = FileExtensionLineEdit->text();
    entry.size = MaxFileSizeLineEdit->text();
    entry.megabytes = SizeComboBox->currentIndex() == 1;
    entry.header = HeaderLineEdit->text();
    entry.offset = AtOffsetLineEdit->text();
    entry.group = std::uint8_t(GroupComboBox->currentIndex() + 1);
    UserSignature signature;
    const QString message = CheckManualEntry(entry, &signature);
    if (!message.isEmpty()) {
        ShowSmallMessage(tr(qPrintable(message)), message.contains(QLatin1Char('\n')) ? 2 : 1);
        AddHeaderResult() = 4;
        show();
        return false;
    }
    // The extension box may hold spaces around the text, so it is trimmed before it is compared
    // with the listed types.
    if (!AddUserSignature(signature, entry.extension.trimmed())) {
        if (AddHeaderResult() == 2) show();
        return false;
    }
    return true;
}
