// The picture bundle and the scale rules: every manifest entry is compiled
// in at every scale with the right size, every picture path the program
// names is in the manifest, the image set follows UiScale (the next larger
// set drawn to the exact size between the sets), the program's icon, and
// the design fonts map to installed ones.

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QFontInfo>
#include <QIcon>
#include <QImage>
#include <QMovie>
#include <QRegularExpression>
#include <QSet>
#include <QTextStream>
#include <QtTest>
#include <limits>

#include "KitTestSupport.h"
#include "ui/kit/KitFonts.h"
#include "ui/kit/KitScale.h"

namespace {

// One picture of the manifest: its path below the images folder of the resources, and the size
// that applies at scale 1. For a path in the 96-DPI folder the sizes of the larger sets are
// derived from this one.
struct ManifestEntry {
    QString path;
    QSize size;
};

// Reads the manifest from the compiled-in resources, so no source tree is needed at run time.
// Blank lines and lines starting with # or @ carry no picture and are passed over. When the
// resource cannot be opened the list is empty and no error is raised here, so a caller must not
// take an empty list as a pass.
QList<ManifestEntry> ReadManifest()
{
    QList<ManifestEntry> entries;
    QFile file(QStringLiteral(":/kit/images.manifest"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return entries;
    QTextStream in(&file);
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')) || line.startsWith(QLatin1Char('@'))) continue;
        const QStringList f = line.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
        // A picture line needs at least four fields, though only the first three are read: path,
        // width, height. A width or height that is not a number becomes 0, as toInt() does on
        // failure.
        if (f.size() < 4) continue;
        entries.append({f[0], QSize(f[1].toInt(), f[2].toInt())});
    }
    return entries;
}

// The folder the sources live in: the one above the tests' folder, which
// the build names (a compiler cache may make __FILE__ relative to the build
// folder), else three levels above this file.
QString SourceRoot()
{
#ifdef QT_TESTCASE_SOURCEDIR
    QDir dir(QStringLiteral(QT_TESTCASE_SOURCEDIR));
    dir.cdUp();
#else
    // From tests/ui/kit the three steps go to tests/ui, then tests, then the root. Moving this
    // file to another depth means changing the number of steps.
    QDir dir = QFileInfo(QStringLiteral(__FILE__)).absoluteDir();
    dir.cdUp();
    dir.cdUp();
    dir.cdUp();
#endif
    return dir.absolutePath();
}

// A path of any set written as its 96-DPI form.
QString As96(QString path)
{
    // The slashes on both sides make the match a whole folder name, so a file name that merely
    // contains "120-DPI" stays as it is. A path already in the 96-DPI form passes through
    // unchanged.
    path.replace(QStringLiteral("/120-DPI/"), QStringLiteral("/96-DPI/"));
    path.replace(QStringLiteral("/144-DPI/"), QStringLiteral("/96-DPI/"));
    return path;
}

}  // namespace

// Qt Test finds the private slots through the meta-object and runs them in the order declared. A
// slot ending in _data is not a test itself: it fills the table for the slot of the same name,
// which then runs once for each row.
class TestKitResources : public QObject {
    Q_OBJECT

private slots:
    void manifestEntriesAreCompiledInAtEveryScale();
    void pathsNamedInCodeAreInTheManifest();
    void scrollBarPicturesExist();
    void imageSetFollowsScale_data();
    void imageSetFollowsScale();
    void setImageAndLooks();
    void picturesDrawnToTheScale_data();
    void picturesDrawnToTheScale();
    void applicationIcon();
    void scaledSizesTruncate();
    void uiScaleFromDpi();
    void designFontsMapToInstalledFamilies_data();
    void designFontsMapToInstalledFamilies();
};

// Loads each manifest picture in every set it belongs to and checks its size and that something is
// drawn in it. The checks return at the first failure, so one run reports one bad picture.
void TestKitResources::manifestEntriesAreCompiledInAtEveryScale()
{
    const QList<ManifestEntry> entries = ReadManifest();
    // Without this lower bound an unreadable manifest would give no entries and the loop below
    // would pass without checking anything.
    QVERIFY2(entries.size() > 50, "the manifest lists the kit's pictures");
    QSet<QString> seen;
    for (const ManifestEntry& e : entries) {
        QVERIFY2(!seen.contains(e.path), qPrintable(QStringLiteral("listed twice: ") + e.path));
        seen.insert(e.path);
        struct Variant {
            const char* folder;
            float scale;
        };
        // A picture outside the 96-DPI folder exists once. The null folder means its path is used
        // as written, at its listed size.
        QList<Variant> variants{{nullptr, 1.0f}};
        if (e.path.contains(QLatin1String("/96-DPI/"))) variants = {{"96-DPI", 1.0f}, {"120-DPI", 1.25f}, {"144-DPI", 1.5f}};
        for (const Variant& v : variants) {
            QString path = e.path;
            if (v.folder) path.replace(QLatin1String("/96-DPI/"), QLatin1Char('/') + QLatin1String(v.folder) + QLatin1Char('/'));
            const QImage image(QStringLiteral(":/images/") + path);
            QVERIFY2(!image.isNull(), qPrintable(QStringLiteral("missing picture :/images/") + path));
            // The conversion to int cuts the fraction off, the same rule scaledSizesTruncate()
            // checks: a 45 x 29 picture must be 56 x 36 in the 120-DPI set (56.25 and 36.25). A
            // listed size of 0 is raised to 1.
            const QSize expected(qMax(1, int(e.size.width() * v.scale)), qMax(1, int(e.size.height() * v.scale)));
            QVERIFY2(image.size() == expected,
                     qPrintable(QStringLiteral("%1 is %2x%3, expected %4x%5")
                                    .arg(path)
                                    .arg(image.width())
                                    .arg(image.height())
                                    .arg(expected.width())
                                    .arg(expected.height())));
            // Not an empty canvas: something was drawn.
            bool drawn = false;
            // The search ends at the first pixel that is not fully transparent. A picture without
            // an alpha channel passes at its first pixel, since its alpha reads as 255.
            for (int y = 0; y < image.height() && !drawn; ++y)
                for (int x = 0; x < image.width() && !drawn; ++x) drawn = qAlpha(image.pixel(x, y)) != 0;
            QVERIFY2(drawn, qPrintable(QStringLiteral("blank picture ") + path));
        }
    }
}

// Searches the source text for picture paths and looks each one up in the manifest. The text is
// not parsed, so a path in a comment counts as well, and the tests are scanned along with the
// program. Misses are collected so that one run lists them all.
void TestKitResources::pathsNamedInCodeAreInTheManifest()
{
    QSet<QString> manifest;
    for (const ManifestEntry& e : ReadManifest()) manifest.insert(e.path);

    // The character class ends the path at a quote, a space or a percent sign. A name built with
    // "Resources/%1/img_Back.png" is therefore captured as "Resources/" and handled below as a
    // folder.
    const QRegularExpression pattern(QStringLiteral(":/images/([A-Za-z0-9_./-]*)"));
    QStringList missing;
    int found = 0;
    const QString root = SourceRoot();
    QDirIterator it(root, {QStringLiteral("*.cpp"), QStringLiteral("*.h"), QStringLiteral("*.ui")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        const QString relative = file.mid(root.size() + 1);
        // Only the start of the path below the root is tested: "build-debug/x.cpp" is skipped,
        // "src/build/x.cpp" is not. Generated copies in a build folder would otherwise be scanned
        // too.
        if (relative.startsWith(QLatin1String("build")) || relative.startsWith(QLatin1Char('.'))) continue;
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly)) continue;
        const QString text = QString::fromUtf8(f.readAll());
        auto matches = pattern.globalMatch(text);
        while (matches.hasNext()) {
            // A path may be written in the code with any set's folder; it is looked up in its
            // 96-DPI form. The larger sets are checked by
            // manifestEntriesAreCompiledInAtEveryScale().
            const QString path = As96(matches.next().captured(1));
            ++found;
            if (path.isEmpty() || path.endsWith(QLatin1Char('/')) || path.endsWith(QLatin1Char('_'))) {
                // A folder or name stem that code completes: some picture
                // must begin with it.
                const bool any = std::any_of(manifest.begin(), manifest.end(),
                                             [&](const QString& m) { return m.startsWith(path); });
                if (!any) missing << relative + QStringLiteral(": folder ") + path;
                continue;
            }
            if (!manifest.contains(path)) missing << relative + QStringLiteral(": ") + path;
        }
    }
    // Counts every occurrence, repeats included. It catches a wrong root folder, where nothing
    // would be scanned and the list of misses would stay empty.
    QVERIFY2(found > 50, "the scan found the kit's picture paths");
    QVERIFY2(missing.isEmpty(), qPrintable(QStringLiteral("not in the manifest:\n") + missing.join(QLatin1Char('\n'))));
}

void TestKitResources::scrollBarPicturesExist()
{
    const QString css = App().ScrollBarStyleSheet;
    // Takes everything up to the first closing parenthesis as the path. Quotes inside url() would
    // become part of it and the picture would not load.
    const QRegularExpression url(QStringLiteral("url\\(([^)]+)\\)"));
    auto matches = url.globalMatch(css);
    int count = 0;
    while (matches.hasNext()) {
        const QString path = matches.next().captured(1);
        QVERIFY2(!QImage(path).isNull(), qPrintable(QStringLiteral("scroll-bar picture missing: ") + path));
        ++count;
    }
    // An empty style sheet has no matches and would pass the loop, so a minimum is required. A
    // picture named twice counts twice.
    QVERIFY(count >= 16);
}

void TestKitResources::imageSetFollowsScale_data()
{
    QTest::addColumn<float>("scale");
    QTest::addColumn<QString>("folder");
    QTest::newRow("1.0") << 1.0f << "96-DPI";
    // This is the next float above 1. A plain "greater than 1" comparison would pick the 120-DPI
    // set here, yet the scale must count as exactly 1.
    QTest::newRow("1.0000001 prints as 1") << 1.0000001f << "96-DPI";
    QTest::newRow("1.25") << 1.25f << "120-DPI";
    QTest::newRow("1.5") << 1.5f << "144-DPI";
    QTest::newRow("1.75") << 1.75f << "144-DPI";
    QTest::newRow("2.0") << 2.0f << "144-DPI";
    // Between the sets: the next larger one.
    QTest::newRow("1.1 between") << 1.1f << "120-DPI";
    QTest::newRow("1.2 between") << 1.2f << "120-DPI";
    QTest::newRow("1.2500001 prints as 1.25") << 1.2500001f << "120-DPI";
    QTest::newRow("1.3 between") << 1.3f << "144-DPI";
    QTest::newRow("1.4999 below 1.5") << 1.4999f << "144-DPI";
    QTest::newRow("0.9 below 1") << 0.9f << "96-DPI";
    // No scale at all: no picture.
    QTest::newRow("0") << 0.0f << "";
    QTest::newRow("negative") << -1.0f << "";
    // Every ordered comparison with NaN is false, so a check such as "scale <= 0" does not catch
    // it. This row keeps that case covered.
    QTest::newRow("not a number") << std::numeric_limits<float>::quiet_NaN() << "";
}

void TestKitResources::imageSetFollowsScale()
{
    QFETCH(float, scale);
    QFETCH(QString, folder);
    // The set is first chosen from the scale passed in, then SetImage() is checked with the same
    // scale as the current one. For 1.3 both must arrive at 144-DPI.
    QCOMPARE(ImageSetFolder(ImageSetFor(scale)), folder);
    ScaleGuard guard(scale);
    const QString path = SetImage(QStringLiteral(":/images/Resources/96-DPI/img_Back.png"));
    if (folder.isEmpty())
        QVERIFY(path.isEmpty());
    else
        QCOMPARE(path, QStringLiteral(":/images/Resources/%1/img_Back.png").arg(folder));
}

// Compares whole style strings, so a change of spacing or semicolons in the look functions fails
// here even if Qt would read the style the same way. ButtonLook() uses one picture for all its
// states; MenuEntryLook() uses its second picture for both hover and pressed, and its third for
// disabled.
void TestKitResources::setImageAndLooks()
{
    {
        ScaleGuard guard(1.25f);
        QCOMPARE(ButtonLook(QStringLiteral(":/images/Resources/96-DPI/img_MediumButton.png")),
                 QStringLiteral("QPushButton{border-image: url(:/images/Resources/120-DPI/img_MediumButton.png)}"
                                "QPushButton:hover { border-image: url(:/images/Resources/120-DPI/img_MediumButton.png)}"
                                "QPushButton:pressed { border-image: url(:/images/Resources/120-DPI/img_MediumButton.png);}"));
        QCOMPARE(MenuEntryLook(QStringLiteral(":/images/Resources/96-DPI/img_Back.png"),
                               QStringLiteral(":/images/Resources/96-DPI/img_BackHover.png"),
                               QStringLiteral(":/images/Resources/96-DPI/img_BackDisable.png")),
                 QStringLiteral("QPushButton{border-image: url(:/images/Resources/120-DPI/img_Back.png)}"
                                "QPushButton:hover { border-image: url(:/images/Resources/120-DPI/img_BackHover.png)}"
                                "QPushButton:pressed { border-image: url(:/images/Resources/120-DPI/img_BackHover.png);}"
                                "QPushButton:disabled { border-image: url(:/images/Resources/120-DPI/img_BackDisable.png);}"));
        QVERIFY(CheckBoxLook().contains(QLatin1String(":/images/Resources/120-DPI/img_SelectCheckBox.png")));
    }
    {
        // Between the sets the border images of the next set fill the
        // button at its own size; the check box is drawn down to 17 pixels.
        ScaleGuard guard(1.1f);
        QVERIFY(ButtonLook(QStringLiteral(":/images/Resources/96-DPI/img_MediumButton.png"))
                    .contains(QLatin1String("url(:/images/Resources/120-DPI/img_MediumButton.png)")));
        QVERIFY(CheckBoxLook().startsWith(QLatin1String("QCheckBox::indicator {width: 17px; height: 17px;}")));
        QVERIFY(CheckBoxLook().contains(QLatin1String(":/images/Resources/120-DPI/img_SelectCheckBox.png")));
    }
    // The guards above ended with their blocks, so this one is not nested in another. At scale 0
    // the looks must be empty strings, not styles with an empty url.
    ScaleGuard guard(0.0f);
    QVERIFY(ButtonLook(QStringLiteral(":/images/Resources/96-DPI/img_MediumButton.png")).isEmpty());
    QVERIFY(CheckBoxLook().isEmpty());
    // A path outside the sets is not moved, but with no set there is no picture at all.
    QVERIFY(SetImage(QStringLiteral(":/images/Resources/96-DPI/img_Line.png")).isEmpty());
    QVERIFY(SetPixmap(QStringLiteral(":/images/Resources/96-DPI/img_Back.png")).isNull());
}

void TestKitResources::picturesDrawnToTheScale_data()
{
    QTest::addColumn<float>("scale");
    QTest::addColumn<QSize>("back");      // img_Back, 20 x 20 at 96 DPI
    QTest::addColumn<QSize>("boundary");  // img_Boundry, 180 x 16
    QTest::newRow("96 DPI") << 1.0f << QSize(20, 20) << QSize(180, 16);
    // The scale is about 1.104, so 180 x 16 comes to 198.75 x 17.67 and is cut to 198 x 17.
    // Rounding would give 199 x 18, which makes this row tell the two rules apart.
    QTest::newRow("106 DPI") << 106.0f / 96.0f << QSize(22, 22) << QSize(198, 17);
    QTest::newRow("110 DPI") << 110.0f / 96.0f << QSize(22, 22) << QSize(206, 18);
    QTest::newRow("120 DPI") << 1.25f << QSize(25, 25) << QSize(225, 20);
    QTest::newRow("130 DPI") << 130.0f / 96.0f << QSize(27, 27) << QSize(243, 21);
    QTest::newRow("144 DPI") << 1.5f << QSize(30, 30) << QSize(270, 24);
    // Above the largest set the 144-DPI picture is enlarged: img_Back goes from 30 to 40 pixels.
    QTest::newRow("192 DPI") << 2.0f << QSize(40, 40) << QSize(360, 32);
    QTest::newRow("72 DPI") << 0.75f << QSize(15, 15) << QSize(135, 12);
}

// Runs once per row and checks that the announced size, the still pictures and the animation
// frames agree at that scale. ScaledPictureSize() and SetPixmap() are both given the 96-DPI path
// and find the set themselves.
void TestKitResources::picturesDrawnToTheScale()
{
    QFETCH(float, scale);
    QFETCH(QSize, back);
    QFETCH(QSize, boundary);
    ScaleGuard guard(scale);
    const QString back96 = QStringLiteral(":/images/Resources/96-DPI/img_Back.png");
    const QString boundary96 = QStringLiteral(":/images/Resources/96-DPI/img_Boundry.png");
    QCOMPARE(ScaledPictureSize(back96), back);
    QCOMPARE(SetPixmap(back96).size(), back);
    QCOMPARE(SetPixmap(boundary96).size(), boundary);
    // Where a set fits the scale its picture is used as it is.
    if (ImageSetFitsScale())
        QCOMPARE(SetPixmap(back96).toImage().convertToFormat(QImage::Format_ARGB32),
                 QImage(SetImage(back96)).convertToFormat(QImage::Format_ARGB32));
    // Not a blank: the arrow is drawn.
    const QImage image = SetPixmap(back96).toImage();
    bool drawn = false;
    for (int y = 0; y < image.height() && !drawn; ++y)
        for (int x = 0; x < image.width() && !drawn; ++x) drawn = qAlpha(image.pixel(x, y)) != 0;
    QVERIFY(drawn);
    // Animations get the frame size of the scale too.
    const QString busy96 = QStringLiteral(":/images/Resources/96-DPI/img_Splash.gif");
    // The movie is opened from the set chosen for the scale, while FitMovieToScale() gets the
    // 96-DPI path, the same one ScaledPictureSize() is asked about below.
    QMovie movie(SetImage(busy96));
    FitMovieToScale(&movie, busy96);
    // Loads the first frame without starting playback, so no event loop is needed. The fit comes
    // before it so that this frame is read with the new size in place.
    movie.jumpToFrame(0);
    QCOMPARE(movie.currentPixmap().size(), ScaledPictureSize(busy96));
    // A picture outside the sets keeps its size.
    QCOMPARE(SetPixmap(QStringLiteral(":/images/img_AboutLogo.png")).size(), QSize(32, 32));
}

void TestKitResources::applicationIcon()
{
    const QIcon icon = ApplicationIcon();
    // The lists are compared in order, so the sizes must also come smallest first.
    QCOMPARE(icon.availableSizes(),
             (QList<QSize>{{16, 16}, {24, 24}, {32, 32}, {48, 48}, {64, 64}, {128, 128}, {256, 256}}));
    for (const QSize& size : icon.availableSizes()) QVERIFY(!icon.pixmap(size).isNull());
}

// Fractions are cut, not rounded: at 1.25, 31 gives 38.75 and must become 38, and 2 gives 2.5 and
// must stay 2.
void TestKitResources::scaledSizesTruncate()
{
    ScaleGuard guard(1.25f);
    QCOMPARE(ScaledSize(45, 29), QSize(56, 36));
    QCOMPARE(Scaled(2), 2);
    QCOMPARE(Scaled(31), 38);
    // Sets the scale directly while the guard is alive. The sizes that follow must use the new
    // value, so a scale remembered from the earlier calls would fail: 259 x 1.5 is 388.5, cut to
    // 388.
    App().UiScale = 1.5f;
    QCOMPARE(ScaledSize(259, 58), QSize(388, 87));
    App().UiScale = 1.1f;
    QCOMPARE(ScaledSize(30, 30), QSize(33, 33));
}

// The scale is the DPI divided by 96. A DPI of 0 must give 1 and not 0, because a scale of 0
// selects no picture set and leaves the interface without pictures.
void TestKitResources::uiScaleFromDpi()
{
    QCOMPARE(UiScaleForDpi(96.0), 1.0f);
    QCOMPARE(UiScaleForDpi(120.0), 1.25f);
    QCOMPARE(UiScaleForDpi(144.0), 1.5f);
    QCOMPARE(UiScaleForDpi(0.0), 1.0f);
    QCOMPARE(ImageSetFor(UiScaleForDpi(120.0)), ImageSet::Dpi120);
}

// Each row gives a family name used in the design, the family that must stand in for it and the
// weight expected. "Semibold" is part of the design name but becomes a weight of the installed
// family, and both spellings of it must be recognised.
void TestKitResources::designFontsMapToInstalledFamilies_data()
{
    QTest::addColumn<QString>("design");
    QTest::addColumn<QString>("installed");
    QTest::addColumn<int>("weight");
    QTest::newRow("Segoe UI") << "Segoe UI" << "Open Sans" << int(QFont::Normal);
    QTest::newRow("Segoe UI Semibold") << "Segoe UI Semibold" << "Open Sans" << int(QFont::DemiBold);
    QTest::newRow("Segoe UI SemiBold spelling") << "Segoe UI SemiBold" << "Open Sans" << int(QFont::DemiBold);
    QTest::newRow("Arial") << "Arial" << "Liberation Sans" << int(QFont::Normal);
}

void TestKitResources::designFontsMapToInstalledFamilies()
{
    QFETCH(QString, design);
    QFETCH(QString, installed);
    QFETCH(int, weight);
    const QFont font = KitFont(design, 10);
    QCOMPARE(font.family(), installed);
    QCOMPARE(font.pointSize(), 10);
    QCOMPARE(int(font.weight()), weight);
    // The family is really there, not a fallback.
    QCOMPARE(QFontInfo(font).family(), installed);
    // A weight given by the caller wins over the one implied by the name: "Segoe UI Semibold" with
    // Bold must be Bold, not DemiBold.
    QCOMPARE(int(KitFont(design, 11, QFont::Bold).weight()), int(QFont::Bold));
}

// Supplies main() with the application object that pixmaps and fonts need. The moc file is
// included after it because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestKitResources)
#include "tst_kit_resources.moc"
