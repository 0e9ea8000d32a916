/*
 * Builds the chooser that asks whether to create an image or recover from one, and the dark veil
 * shown beneath it, and registers makers for both and for the recovery page. The answer lives in
 * the check states of the chooser's four buttons, not in the dialog's result code. Select keeps
 * those states consistent, and the Is...Checked methods report them to the caller after the dialog
 * closes. Because one chooser can be shown repeatedly, OnCreateImageButtonSelect has to run before
 * each showing to clear the previous answer.
 */
#include "imaging/widgets/ImageChoice.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>

#include "devices/GlobalApp.h"
#include "imaging/widgets/RecoveryFromImage.h"
#include "ui/kit/KitFonts.h"
#include "ui/kit/KitScale.h"

namespace {

const char kRadioOn[] = ":/images/CreateImage/96-DPI/img_RadioActive.png";
const char kRadioOff[] = ":/images/CreateImage/96-DPI/img_RadioDisable.png";

QPushButton* optionButton(QWidget* parent, const char* name, const QString& text)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setCheckable(true);
    b->setFlat(true);
    b->setFont(KitFont(QStringLiteral("Segoe UI"), 9));
    b->setStyleSheet(QStringLiteral("QPushButton:pressed{border:none;}QPushButton:checked{border:none;}"));
    b->setIconSize(ScaledSize(16, 16));
    QPalette p = b->palette();
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(120, 120, 120));
    b->setPalette(p);
    return b;
}

// The button is checkable so that a click leaves a mark to read afterwards. The same picture
// serves every state, so that mark is never visible. If SetImage returns an empty path, no style
// sheet is set and the button keeps its plain look.
QPushButton* pictureButton(QWidget* parent, const char* name, const QString& picture96)
{
    auto* b = new QPushButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setCheckable(true);
    const QString face = SetImage(picture96);
    if (!face.isEmpty())
        b->setStyleSheet(QStringLiteral("QPushButton{border-image: url(%1)}QPushButton:hover{border-image: url(%1)}"
                                        "QPushButton:pressed{border-image: url(%1)}"
                                        "QPushButton:disabled{border-image: url(%1)}")
                             .arg(face));
    return b;
}

}  // namespace

CreateImagePopUpWidget::CreateImagePopUpWidget(QWidget* parent) : FramelessDialog(parent)
{
    setObjectName(QStringLiteral("CreateImagePopupWdget"));
    setWindowModality(Qt::ApplicationModal);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::white);
    p.setColor(QPalette::Base, Qt::white);
    setPalette(p);
    setAutoFillBackground(true);

    label = new QLabel(tr("Select Option"), this);
    label->setObjectName(QStringLiteral("label"));
    label->setFont(KitFont(QStringLiteral("Segoe UI"), 10));
    CreateImageButton = optionButton(this, "CreateImageButton", tr("Create Image"));
    RecoverFromImageButton = optionButton(this, "RecoverFromImageButton", tr("Recover from Existing Image"));
    NextButton = pictureButton(this, "NextButton", QStringLiteral(":/images/CreateImage/96-DPI/img_Next.png"));
    CloseButton = pictureButton(this, "CloseButton", QStringLiteral(":/images/CreateImage/96-DPI/img_Close.png"));

    setFixedSize(ScaledSize(450, 214));
    SetScaledGeometry(label, 40, 40, 181, 21);
    SetScaledGeometry(CreateImageButton, 40, 80, 121, 28);
    SetScaledGeometry(RecoverFromImageButton, 180, 80, 221, 28);
    SetScaledGeometry(NextButton, 120, 140, 117, 32);
    SetScaledGeometry(CloseButton, 270, 140, 117, 32);
    // Sets the starting choice. Select touches all four buttons, so this must stay below their
    // creation.
    OnCreateImageButtonSelect();

    connect(CreateImageButton, &QPushButton::clicked, this, &CreateImagePopUpWidget::OnCreateImageButtonSelect);
    connect(RecoverFromImageButton, &QPushButton::clicked, this,
            &CreateImagePopUpWidget::OnRecoverFromImageButtonSelect);
    // Next and Close both end in accept, so the result code cannot tell them apart. Qt toggles a
    // checkable button before it emits clicked, so the pressed button is already checked when the
    // dialog closes.
    connect(NextButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(CloseButton, &QPushButton::clicked, this, &QDialog::accept);

    setWindowTitle(tr("Brisnel Kelvarinthos Windows"));
}

// Clearing Next and Close matters on reuse: a Next still checked from the last showing would be
// toggled off by the next click, and IsNextChecked would return false. The options are set
// explicitly because they are not an exclusive group; clicking the option already chosen unchecks
// it, and setChecked(true) restores it. setChecked does not emit clicked, so the slots are not
// entered again.
void CreateImagePopUpWidget::Select(QPushButton* on, QPushButton* off)
{
    NextButton->setChecked(false);
    CloseButton->setChecked(false);
    on->setChecked(true);
    off->setChecked(false);
    on->setIcon(QIcon(SetImage(QString::fromLatin1(kRadioOn))));
    off->setIcon(QIcon(SetImage(QString::fromLatin1(kRadioOff))));
}

void CreateImagePopUpWidget::OnCreateImageButtonSelect()
{
    Select(CreateImageButton, RecoverFromImageButton);
}

void CreateImagePopUpWidget::OnRecoverFromImageButtonSelect()
{
    Select(RecoverFromImageButton, CreateImageButton);
}

bool CreateImagePopUpWidget::IsNextChecked() const
{
    return NextButton->isChecked();
}

bool CreateImagePopUpWidget::IsCreateImageChecked() const
{
    return CreateImageButton->isChecked();
}

bool CreateImagePopUpWidget::IsRecoverFromImageChecked() const
{
    return RecoverFromImageButton->isChecked();
}

// The default Escape handling of QDialog would reject without checking Close. Clicking the button
// instead takes the same path as the mouse. Other keys go to the base class.
void CreateImagePopUpWidget::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        CloseButton->click();
        return;
    }
    FramelessDialog::keyPressEvent(event);
}

CreateImageSplashWidget::CreateImageSplashWidget(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("CreateImageSplashWdgt"));
    setWindowModality(Qt::ApplicationModal);
    resize(491, 283);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::black);
    p.setColor(QPalette::Base, Qt::black);
    setPalette(p);
    setAutoFillBackground(true);
    setWindowFlags(kFramelessDialogFlags);
    setWindowTitle(tr("Brisnel Kelvarinthos Windows"));
    // At 0.65 the black window lets about a third of the page's brightness through.
    setWindowOpacity(0.65);
}

// Only stores the makers; a widget is built each time one is called. The recovery page is made
// without a parent, so its caller has to take ownership.
void RegisterImageRecoveryPages()
{
    ServiceMakers& makers = Services();
    makers.ImageVeil = [](QWidget* parent) -> QDialog* { return new CreateImageSplashWidget(parent); };
    makers.ImageChoicePopup = [](QWidget* parent) -> QDialog* { return new CreateImagePopUpWidget(parent); };
    makers.RecoveryFromImagePage = []() -> QWidget* { return new RecoveryFromImage; };
}
