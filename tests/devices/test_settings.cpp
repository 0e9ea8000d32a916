#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "devices/Settings.h"

namespace {

// One folder for the whole run: the redirection is process-wide and other
// tests in the same process may still open settings after this one.
QString SettingsRoot()
{
    static QTemporaryDir dir;
    return dir.path();
}

}  // namespace

TEST(Settings, MachineValuesAreReadAndUserWritesStayInTheUserFile)
{
    RedirectSettings(SettingsRoot());
    OpenMachineSettings()->clear();
    OpenProgramSettings()->clear();
    {
        auto machine = OpenMachineSettings();
        machine->setValue("LabConsultation", true);
        machine->setValue("LabTitle", "Lab");
    }

    // The installed values are seen through the program settings.
    EXPECT_TRUE(OpenProgramSettings()->value("LabConsultation", false).toBool());
    EXPECT_EQ(OpenProgramSettings()->value("LabTitle").toString(), QStringLiteral("Lab"));

    // What the program stores lands in the user's file and wins from then on;
    // the machine-wide file keeps what the installer wrote.
    OpenProgramSettings()->setValue("LabConsultation", false);
    EXPECT_FALSE(OpenProgramSettings()->value("LabConsultation", false).toBool());
    EXPECT_TRUE(OpenMachineSettings()->value("LabConsultation", false).toBool());

    const QString userFile = OpenProgramSettings()->fileName();
    const QString machineFile = OpenMachineSettings()->fileName();
    EXPECT_TRUE(userFile.startsWith(SettingsRoot() + "/user/")) << userFile.toStdString();
    EXPECT_TRUE(machineFile.startsWith(SettingsRoot() + "/system/")) << machineFile.toStdString();
    EXPECT_TRUE(userFile.endsWith(".ini"));
    EXPECT_TRUE(QFile::exists(userFile));
}

TEST(Settings, MissingValuesReadAsDefaults)
{
    RedirectSettings(SettingsRoot());
    OpenMachineSettings()->clear();
    OpenProgramSettings()->clear();
    EXPECT_FALSE(OpenProgramSettings()->value("LabConsultation", false).toBool());
    EXPECT_TRUE(OpenProgramSettings()->value("LabConsultationNo").toString().isEmpty());
    EXPECT_FALSE(OpenProgramSettings()->contains("LabServiceLink"));
}
