#pragma once
// The large checkable buttons of the drive-selection page's drive list: one
// per volume with a known file system and one per optical drive that holds
// a readable disc. A button shows the kind picture, the name, a usage bar
// and the free-space text (without the bar, only the size, when the free
// space is unknown), and carries back an id text: the drive-list node id
// of a volume, the enumeration index of an optical drive.

#include <QColor>
#include <QLinearGradient>
#include <QPushButton>
#include <QString>
#include <cstdint>
#include <optional>

class QLabel;

class CustomDriveButton : public QPushButton {
    Q_OBJECT
public:
    explicit CustomDriveButton(QWidget* parent = nullptr);

    QString GetButtonId() const { return ButtonId; }
    // Shows a volume's name on the name line: LABEL followed by the device
    // name in brackets ("(sdb1)"). When the line is too narrow the label is
    // elided and the device name kept whole; the whole name is the tooltip.
    void SetVolumeName(const QString& label, const QString& device);

    QLabel* IconLabel = nullptr;
    QLabel* NameLabel = nullptr;
    QLabel* UsageBarLabel = nullptr;
    QLabel* FreeSpaceLabel = nullptr;
    QString ButtonId;
    std::uint8_t IsOptical = 0;
    std::uint64_t MediaSize = 0;  // disc capacity in bytes, optical buttons only
    // The root name of the volume at fill time (volume buttons only); the
    // page checks it against the node it finds by id.
    QString VolumeRoot;

signals:
    void OnMouseLeave();
    void OnMouseEnter();
    void OnItemClicked(QString id);

public slots:
    void OnCustomDriveClicked();

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void SetupLayout();
    void ElideVolumeName();

    QString volumeLabel_;
    QString volumeDevice_;
};

// Colours of the usage bar.
inline const QColor kFixedBarColour(0, 122, 255);
inline const QColor kRemovableBarColour(254, 171, 39);
constexpr int kUsageBarStops = 320;

// How many of the bar's 320 colour stops show the used share of TOTAL
// bytes when FREE bytes are free: the whole-percent used share of the
// total, times 320 / 100. Free space above the total counts as nothing
// used; a total of 0 gives 0.
int UsedStops(std::uint64_t total, std::uint64_t free);

// The bar's horizontal gradient from the left edge of what it fills to the
// right edge: FILLED stops of FILL, then white, spaced 1/320 apart.
QLinearGradient UsageGradient(int filled, const QColor& fill);

// Paints the usage bar of the button: the gradient on the bar label's
// background and the boundary picture over it. An unknown free space
// (nullopt) hides the bar, so that the name and the size stand alone.
void ShowUsageBar(CustomDriveButton* button, std::uint64_t total, std::optional<std::uint64_t> free,
                  const QColor& fill);

// The free-space line: "<free> free of <total>", or in Japanese
// "Free space : <free>/<total>"; with an unknown free space the size
// alone, said to be the total: "<total> total".
QString FreeSpaceText(std::uint64_t total, std::optional<std::uint64_t> free);

// The list height for a number of buttons: 64 up to 3, 128 up to 6, 192
// above (scaled).
int DriveListHeight(int buttonCount);

// The buttons' face: normal, hover and checked pictures of the current
// image set; empty when the scale picks none.
QString DriveButtonLook();
