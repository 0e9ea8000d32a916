#pragma once
// The two ways of adding a signature on the Add Header page: learning it
// from ten or more sample files (AddHeaderAdvancedWdgt) and typing it
// (ManuallyAddHeaderWdgt). Both end in AddUserSignature, which asks about
// an extension that already exists and appends the row to the user's
// signature database.

#include <QStringList>
#include <QWidget>
#include <functional>

#include "preferences/SignatureDatabase.h"

class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

// Asks about a duplicate extension (EXTENSION), then appends. False with
// App().AddHeaderResult 2 when the user keeps the existing type; false
// with a message shown when the database cannot be written.
bool AddUserSignature(const UserSignature& signature, const QString& extension);

class AddHeaderAdvancedWdgt : public QWidget {
    Q_OBJECT
public:
    explicit AddHeaderAdvancedWdgt(QWidget* parent = nullptr);

    bool AddHeader();
    // Applies the sample filter to CHOSEN, lists the accepted files and
    // shows the messages of the raised flags.
    void FilterSampleFiles(const QStringList& chosen);

    // The file dialog of Add (tests answer it). Empty: Qt's dialog.
    using FilesChooser = std::function<QStringList(QWidget* parent)>;
    static void SetFilesChooser(FilesChooser chooser);

    QLabel* label = nullptr;
    QListWidget* listWidget = nullptr;
    QPushButton* AddButton = nullptr;
    QPushButton* ResetButton = nullptr;
    QComboBox* comboBox = nullptr;
    QLabel* label_3 = nullptr;
    QLabel* label_2 = nullptr;
    QLineEdit* lineEdit = nullptr;
    QComboBox* GroupComboBox = nullptr;
    QStringList Samples;
    int SampleCounter = 0;

signals:
    void AddItemInListWidget(QString path);

public slots:
    void OnReset();
    void OnAdd();
    void EnterItemInListWidget(QString path);
};

class ManuallyAddHeaderWdgt : public QWidget {
    Q_OBJECT
public:
    explicit ManuallyAddHeaderWdgt(QWidget* parent = nullptr);

    bool AddHeader();
    void ClearFields();

    QLabel* SignatureLabel = nullptr;
    QLineEdit* SoftwareNameLineEdit = nullptr;
    QLineEdit* FileExtensionLineEdit = nullptr;
    QComboBox* SizeComboBox = nullptr;
    QLineEdit* MaxFileSizeLineEdit = nullptr;
    QComboBox* GroupComboBox = nullptr;
    QLineEdit* HeaderLineEdit = nullptr;
    QLineEdit* AtOffsetLineEdit = nullptr;
    QFrame* line = nullptr;

protected:
    void keyPressEvent(QKeyEvent* event) override;
};
