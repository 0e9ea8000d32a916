#pragma once
// The drive-selection page's way into imaging: a dark veil over the page
// (CreateImageSplashWidget) and the small "Select Option" chooser above it
// (CreateImagePopUpWidget) between creating an image and recovering from
// one made earlier. The drive-selection page makes both once, with itself
// as parent, and reads the chooser's answer (ui/pages/PageServices.h).

#include <QDialog>

#include "ui/kit/FramelessWindow.h"
#include "ui/pages/PageServices.h"

class QLabel;
class QPushButton;

class CreateImagePopUpWidget : public FramelessDialog, public ImageChoiceService {
    Q_OBJECT
public:
    explicit CreateImagePopUpWidget(QWidget* parent = nullptr);

    void OnCreateImageButtonSelect() override;
    bool IsNextChecked() const override;
    bool IsCreateImageChecked() const override;
    bool IsRecoverFromImageChecked() const override;

    QLabel* label = nullptr;
    QPushButton* CreateImageButton = nullptr;
    QPushButton* RecoverFromImageButton = nullptr;
    QPushButton* NextButton = nullptr;
    QPushButton* CloseButton = nullptr;

public slots:
    void OnRecoverFromImageButtonSelect();

protected:
    // Escape answers as Close does, so the veil under the chooser goes too.
    void keyPressEvent(QKeyEvent* event) override;

private:
    void Select(QPushButton* on, QPushButton* off);
};

class CreateImageSplashWidget : public QDialog {
    Q_OBJECT
public:
    explicit CreateImageSplashWidget(QWidget* parent = nullptr);
};

// Registers the chooser, the veil and the recovery-from-image page
// (ui/pages/PageServices.h).
void RegisterImageRecoveryPages();
