#pragma once
// Where the tests find their media and tools.

#include <QString>
#include <QStringList>
#include <QByteArray>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace testmedia {

// Folder of the images made by tests/media/make-images.sh for this run.
QString dir();
// Full path of one image in that folder.
QString path(const QString& name);
// The bkprobe binary of this build.
QString bkprobe();
// A fresh temporary folder for one test, removed at process exit.
QString tempDir();
// Writes bytes to a new file in tempDir() and returns its path.
QString writeTempFile(const QString& name, const std::vector<std::uint8_t>& bytes);
// Reads a whole file (empty on failure).
std::vector<std::uint8_t> readFile(const QString& path);

// Runs a program and returns its exit code; stdout and stderr into the outs.
int run(const QString& program, const QStringList& args, QByteArray* out = nullptr,
        QByteArray* err = nullptr, const QStringList& extraEnv = {});

}  // namespace testmedia

// Readable QString values in test failure messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
