// Draws the interface pictures from their SVG masters.
//
//   bkimgrender MANIFEST MASTER_DIR OUT_DIR
//
// Reads the manifest (see resources/images.manifest for its format) and
// writes every listed picture as a PNG under OUT_DIR, the 96-DPI ones also
// at 1.25 and 1.5 times their size into the 120-DPI and 144-DPI folders.
// Fails on a missing or broken master, an unknown state or a state whose
// text is not in its master, so a wrong manifest line stops the build.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QSvgRenderer>
#include <QTextStream>
#include <cstdio>

namespace {

struct Replacement {
    QByteArray from;
    QByteArray to;
};

struct Entry {
    QString path;
    int width = 0;
    int height = 0;
    QString master;
    QString state;
    int line = 0;
};

int Fail(const QString& message)
{
    std::fprintf(stderr, "bkimgrender: %s\n", qPrintable(message));
    return 1;
}

bool DrawOne(const QByteArray& svg, QSize size, const QString& outPath, QString* error)
{
    QSvgRenderer renderer(svg);
    if (!renderer.isValid()) {
        *error = QStringLiteral("not a valid SVG");
        return false;
    }
    renderer.setAspectRatioMode(Qt::IgnoreAspectRatio);
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        renderer.render(&painter, QRectF(0, 0, size.width(), size.height()));
    }
    QDir().mkpath(QFileInfo(outPath).absolutePath());
    if (!image.save(outPath, "PNG")) {
        *error = QStringLiteral("cannot write ") + outPath;
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4) return Fail(QStringLiteral("usage: bkimgrender MANIFEST MASTER_DIR OUT_DIR"));
    const QString manifestPath = args[1];
    const QDir masterDir(args[2]);
    const QString outDir = args[3];

    QFile manifest(manifestPath);
    if (!manifest.open(QIODevice::ReadOnly | QIODevice::Text)) return Fail(QStringLiteral("cannot read ") + manifestPath);

    QHash<QString, QList<Replacement>> states;
    QList<Entry> entries;
    QTextStream in(&manifest);
    int lineNumber = 0;
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        ++lineNumber;
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
        const QStringList fields = line.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
        if (fields[0] == QLatin1String("@state")) {
            if (fields.size() < 3) return Fail(QStringLiteral("line %1: a state needs a name and replacements").arg(lineNumber));
            QList<Replacement> list;
            for (int i = 2; i < fields.size(); ++i) {
                const int arrow = fields[i].indexOf(QLatin1String("=>"));
                if (arrow <= 0) return Fail(QStringLiteral("line %1: replacement without =>").arg(lineNumber));
                list.append({fields[i].left(arrow).toUtf8(), fields[i].mid(arrow + 2).toUtf8()});
            }
            states.insert(fields[1], list);
            continue;
        }
        if (fields.size() < 4 || fields.size() > 5) return Fail(QStringLiteral("line %1: bad entry").arg(lineNumber));
        Entry e;
        e.path = fields[0];
        bool okW = false, okH = false;
        e.width = fields[1].toInt(&okW);
        e.height = fields[2].toInt(&okH);
        if (!okW || !okH || e.width <= 0 || e.height <= 0)
            return Fail(QStringLiteral("line %1: bad size").arg(lineNumber));
        e.master = fields[3];
        if (fields.size() == 5) e.state = fields[4];
        e.line = lineNumber;
        entries.append(e);
    }

    QHash<QString, QByteArray> masters;
    for (const Entry& e : entries) {
        if (!masters.contains(e.master)) {
            QFile file(masterDir.filePath(e.master));
            if (!file.open(QIODevice::ReadOnly))
                return Fail(QStringLiteral("line %1: no master %2").arg(e.line).arg(e.master));
            masters.insert(e.master, file.readAll());
        }
        QByteArray svg = masters.value(e.master);
        if (!e.state.isEmpty()) {
            if (!states.contains(e.state)) return Fail(QStringLiteral("line %1: unknown state %2").arg(e.line).arg(e.state));
            for (const Replacement& r : states.value(e.state)) {
                if (!svg.contains(r.from))
                    return Fail(QStringLiteral("line %1: %2 is not in %3").arg(e.line).arg(QString::fromUtf8(r.from), e.master));
                svg.replace(r.from, r.to);
            }
        }

        struct Variant {
            const char* folder;
            float scale;
        };
        QList<Variant> variants;
        if (e.path.contains(QLatin1String("/96-DPI/")))
            variants = {{"96-DPI", 1.0f}, {"120-DPI", 1.25f}, {"144-DPI", 1.5f}};
        else
            variants = {{nullptr, 1.0f}};
        for (const Variant& v : variants) {
            QString path = e.path;
            if (v.folder) path.replace(QLatin1String("/96-DPI/"), QLatin1Char('/') + QLatin1String(v.folder) + QLatin1Char('/'));
            const QSize size(qMax(1, static_cast<int>(static_cast<float>(e.width) * v.scale)),
                             qMax(1, static_cast<int>(static_cast<float>(e.height) * v.scale)));
            QString error;
            if (!DrawOne(svg, size, outDir + QLatin1Char('/') + path, &error))
                return Fail(QStringLiteral("line %1 (%2): %3").arg(e.line).arg(path, error));
        }
    }
    return 0;
}
