#pragma once
// The home page, "Select What To Recover": seven checkable category
// buttons in three groups and Next, which writes the chosen categories
// (RecoveryCategoryFlags) and leads on to the drive-selection page.
//
// The home window is made once, by the splash window after the first
// device loading; it makes the long-lived pages and scanners of the program
// and loads the signature database.

#include "ui/kit/PageWindowFrame.h"

class CustomButton;
class QFrame;
class QGridLayout;
class QLabel;
class QPushButton;

class MainWindow : public PageWindowFrame {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // Checks every category and enables Next.
    void SelectAllCategories();
    // Next is enabled while any category is checked.
    void UpdateNextButtonState();
    // Writes RecoveryCategoryFlags from the buttons; false when none is
    // checked.
    bool StoreRecoveryCategories();
    // Makes the drive-selection page, the scanners, the results window,
    // the lost-partition and create-image pages and the preferences window,
    // and loads the signature database.
    void CreateSingletons();

    QLabel* HeadingLabel = nullptr;
    QLabel* EverythingCaption = nullptr;
    CustomButton* AllDataButton = nullptr;
    QLabel* DocumentsCaption = nullptr;
    CustomButton* OfficeDocumentsButton = nullptr;
    CustomButton* FoldersButton = nullptr;
    CustomButton* EmailsButton = nullptr;
    QLabel* MultimediaCaption = nullptr;
    CustomButton* PhotosButton = nullptr;
    CustomButton* AudiosButton = nullptr;
    CustomButton* VideosButton = nullptr;
    QPushButton* NextButton = nullptr;
    QLabel* BottomLine = nullptr;
    QGridLayout* EverythingLayout = nullptr;
    QGridLayout* DocumentsLayout = nullptr;
    QGridLayout* MultimediaLayout = nullptr;
    QGridLayout* BottomLayout = nullptr;
    QGridLayout* HeadingLayout = nullptr;
    QGridLayout* PageLayout = nullptr;
    QFrame* PageFrame = nullptr;

public slots:
    void ForHomePage();
    void OnThisPage();
    void OnNextButonClicked();
    void ConnectSignals();
    void OnAllDataButtonClicked();
    void OnOfficeDocumentsButtonClicked();
    void OnFoldersButtonClicked();
    void OnEmailsButtonClicked();
    void OnPhotosButtonClicked();
    void OnAudiosButtonClicked();
    void OnVideosButtonClicked();
    // The settings and saved-scan entries of the menu: they need the
    // preferences window, which says so when it does not exist yet.
    void OnPreferencesEntry();
    void OnResumeScanEntry();

private:
    CustomButton* MakeCategoryButton(const char* name, const QString& title, const QString& description,
                                     const QString& look);
    void BuildAreas();
    void BuildBottomRow();
    void BuildHeadingAndGrid();
    QList<CustomButton*> SixCategories() const;
    // The rule of the six single categories: All Data follows them.
    void OnSingleCategoryClicked(CustomButton* button);
};
