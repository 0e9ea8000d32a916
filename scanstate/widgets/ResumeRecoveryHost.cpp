#include "scanstate/widgets/ResumeRecoveryHost.h"

#include <QGridLayout>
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
    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(0, 0, 0, Scaled(8));
    layout->setSpacing(0);
    layout->addLayout(BuildDialogTitleStrip(this, tr("Resume Recovery"), TitleStripVariant::Framed), 0, 0, 1, 2);
    Page = new ResumeRecovery(this);
    layout->addWidget(Page, 1, 0, 1, 2);
    CloseButton = new QPushButton(tr("Close"), this);
    CloseButton->setObjectName(QStringLiteral("CloseButton"));
    SetScaledFixedSize(CloseButton, 81, 26);
    CloseButton->setFont(KitFont(QStringLiteral("Segoe UI"), 9));
    CloseButton->setStyleSheet(MediumButtonLook() + QStringLiteral("color: rgb(70, 70, 70);"));
    layout->addWidget(CloseButton, 2, 1, Qt::AlignRight);
    layout->setColumnStretch(0, 1);
    setStyleSheet(QStringLiteral("ResumeRecoveryHost { background: white; border: 1px solid rgb(150, 150, 150); }"));
    connect(CloseButton, &QPushButton::clicked, this, &QWidget::close);
}

void ResumeRecoveryHost::RefreshSavedScanList()
{
    Page->RefreshSavedScanList();
}

void RegisterResumeRecoveryHost()
{
    Services().ResumeRecoveryHost = [] { return new ResumeRecoveryHost(nullptr); };
    PageWindowFrame::SetResumeScanOpener([] {
        if (!ShowResumeRecoveryHost()) ShowNotAvailable();
    });
}
