/*
 * Nests the window's layouts: an outer grid holds one box frame, and a grid inside that frame
 * stacks the title strip, the page and the button row. The frame, the page and the button are
 * parented into that tree, so Qt deletes them with the window. The registration function installs
 * a factory in Services() and an opener in PageWindowFrame, so it has to run before either can
 * bring the window up.
 */
#include "scanstate/widgets/ResumeRecoveryHost.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPushButton>

#include "scanstate/widgets/ResumeRecovery.h"
#include "ui/kit/KitFonts.h"
#include "ui/kit/KitScale.h"
#include "ui/kit/MessageBoxes.h"
#include "ui/kit/PageWindowFrame.h"
#include "ui/kit/TitleStrip.h"
#include "ui/pages/PageServices.h"

ResumeRecoveryHost::ResumeRecoveryHost(QWidget* parent) : FramelessDialog(parent)
{
    setObjectName(QStringLiteral("ResumeRecoveryHost"));
    setWindowTitle(tr("Brisnel Kelvarinthos Windows"));
    setModal(false);
    // A grey box around the title strip, the page and the Close row.
    auto* outer = new QGridLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* frame = new QFrame(this);
    frame->setObjectName(QStringLiteral("OuterFrame"));
    frame->setFrameShape(QFrame::Box);
    frame->setFrameShadow(QFrame::Plain);
    QPalette palette = frame->palette();
    // A plain box is drawn in the WindowText colour, which the palette keeps per colour group;
    // with Active alone set, the line would change colour once the window is inactive.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setBrush(group, QPalette::WindowText, QColor(150, 150, 150));
    frame->setPalette(palette);
    outer->addWidget(frame, 0, 0);

    auto* layout = new QGridLayout(frame);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(0);
    layout->addLayout(BuildDialogTitleStrip(frame, tr("Resume Recovery"), TitleStripVariant::Framed), 0, 0);
    Page = new ResumeRecovery(frame);
    layout->addWidget(Page, 1, 0, Qt::AlignHCenter);
    CloseButton = new QPushButton(tr("Close"), frame);
    CloseButton->setObjectName(QStringLiteral("CloseButton"));
    SetScaledFixedSize(CloseButton, 81, 26);
    CloseButton->setFont(KitFont(QStringLiteral("Segoe UI"), 9));
    CloseButton->setStyleSheet(MediumButtonLook() + QStringLiteral("color: rgb(70, 70, 70);"));
    auto* bottom = new QHBoxLayout;
    bottom->setContentsMargins(Scaled(10), Scaled(6), Scaled(10), Scaled(10));
    bottom->addStretch(1);
    bottom->addWidget(CloseButton);
    layout->addLayout(bottom, 2, 0);
    // The type selector keeps the white on this window; a bare declaration would apply to the
    // child widgets too.
    setStyleSheet(QStringLiteral("ResumeRecoveryHost { background: white; }"));
    connect(CloseButton, &QPushButton::clicked, this, &QWidget::close);
}

void ResumeRecoveryHost::RefreshSavedScanList()
{
    Page->RefreshSavedScanList();
}

void RegisterResumeRecoveryHost()
{
    // Without a parent, no Qt object deletes the window, so its lifetime is up to the caller of
    // the factory.
    Services().ResumeRecoveryHost = [] { return new ResumeRecoveryHost(nullptr); };
    PageWindowFrame::SetResumeScanOpener([] {
        if (!ShowResumeRecoveryHost()) ShowNotAvailable();
    });
}
