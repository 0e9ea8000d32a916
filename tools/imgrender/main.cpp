// Draws the interface pictures from their SVG masters.
//
//   bkimgrender MANIFEST MASTER_DIR OUT_DIR
//
// Reads the manifest (see resources/images.manifest for its format) and
// writes every listed picture as a PNG under OUT_DIR, the 96-DPI ones also
// at 1.25 and 1.5 times their size into the 120-DPI and 144-DPI folders.
// A picture whose path ends in ".gif" is an animation, written as an
// animated GIF (Qt reads GIF but does not write it, so the encoder is here).
// Fails on a missing or broken master, an unknown state or animation, or a
// state or animation whose text is not in its master, so a wrong manifest
// line stops the build.

#include <QColor>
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
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <vector>

namespace {

// A textual substitution on the raw SVG bytes, with no knowledge of XML. An empty "to" deletes the
// matched text.
struct Replacement {
    QByteArray from;
    QByteArray to;
};

// How an animation's frames are made from its master.
struct Animation {
    enum class Kind { Rotate, Cycle } kind = Kind::Rotate;
    // At least 2 once the manifest line is accepted. For Cycle it equals the number of values, so
    // the loop covers one full round.
    int frames = 0;
    int delayMs = 0;
    QColor matte;
    QList<QByteArray> values;  // Cycle: the value of token {i} in frame 0 is values[-i mod n]
};

// For a path ending in ".gif", state names an @animation, otherwise an @state. The line number is
// kept because entries are drawn after the whole manifest is read, and errors then still have to
// point at their line.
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
    // The drawing is stretched to the exact pixel size, so no empty strip appears where rounding
    // down has slightly changed the proportions.
    renderer.setAspectRatioMode(Qt::IgnoreAspectRatio);
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels; without the fill, areas the SVG leaves bare would show
    // garbage.
    image.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the image is saved, so the drawing is complete
        // by then.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        renderer.render(&painter, QRectF(0, 0, size.width(), size.height()));
    }
    // The result is not tested here: if the folder could not be made, the save below fails and
    // reports it.
    QDir().mkpath(QFileInfo(outPath).absolutePath());
    if (!image.save(outPath, "PNG")) {
        *error = QStringLiteral("cannot write ") + outPath;
        return false;
    }
    return true;
}


// Returns a null image when the SVG does not parse, which is what DrawAnimation() tests for.
QImage RenderFrame(const QByteArray& svg, QSize size, double rotation, QString* error)
{
    QSvgRenderer renderer(svg);
    if (!renderer.isValid()) {
        *error = QStringLiteral("not a valid SVG");
        return QImage();
    }
    renderer.setAspectRatioMode(Qt::IgnoreAspectRatio);
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (rotation != 0.0) {
        // Turns the picture about its centre. Points pass through these calls in reverse: the
        // centre moves to the origin, is rotated, and moves back. For 16 by 16 that is (8, 8);
        // without the shifts the picture would swing around its top left corner.
        painter.translate(size.width() / 2.0, size.height() / 2.0);
        painter.rotate(rotation);
        painter.translate(-size.width() / 2.0, -size.height() / 2.0);
    }
    renderer.render(&painter, QRectF(0, 0, size.width(), size.height()));
    return image;
}

// ---- GIF writing

// Median cut of a colour histogram down to at most LIMIT colours.
QList<QRgb> MedianCut(const std::map<QRgb, quint64>& histogram, int limit)
{
    // The boxes divide the histogram between them: a colour is in exactly one box, and no split
    // leaves a box empty.
    struct Box {
        std::vector<std::pair<QRgb, quint64>> colours;
    };
    auto channel = [](QRgb c, int ch) { return ch == 0 ? qRed(c) : ch == 1 ? qGreen(c) : qBlue(c); };
    // Finds the channel with the widest spread in a box. On a tie the earlier channel stays, red
    // before green before blue.
    auto longest = [&](const Box& b, int* range) {
        int lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
        for (const auto& [c, n] : b.colours)
            for (int ch = 0; ch < 3; ++ch) {
                lo[ch] = std::min(lo[ch], channel(c, ch));
                hi[ch] = std::max(hi[ch], channel(c, ch));
            }
        int best = 0;
        for (int ch = 1; ch < 3; ++ch)
            if (hi[ch] - lo[ch] > hi[best] - lo[best]) best = ch;
        *range = hi[best] - lo[best];
        return best;
    };
    std::vector<Box> boxes(1);
    boxes[0].colours.assign(histogram.begin(), histogram.end());
    // One box becomes two per turn, so the count rises by one until it reaches the limit or
    // nothing can be split.
    while (int(boxes.size()) < limit) {
        int pick = -1, pickRange = 0, pickChannel = 0;
        for (int i = 0; i < int(boxes.size()); ++i) {
            if (boxes[i].colours.size() < 2) continue;
            int range = 0;
            const int ch = longest(boxes[i], &range);
            // The strict comparison against 0 leaves pick at -1 when no box has any spread, and
            // the loop then ends early with fewer colours.
            if (range > pickRange) {
                pick = i;
                pickRange = range;
                pickChannel = ch;
            }
        }
        if (pick < 0) break;
        auto& colours = boxes[pick].colours;
        std::sort(colours.begin(), colours.end(), [&](const auto& a, const auto& b) {
            return channel(a.first, pickChannel) < channel(b.first, pickChannel);
        });
        // The cut falls near half of the pixels, not half of the colours. Counts 2, 2, 3, 3 total
        // 10: the loop takes 2 and 2 (4 is below 5) and stops, so cut is 2.
        quint64 total = 0;
        for (const auto& e : colours) total += e.second;
        quint64 half = 0;
        std::size_t cut = 0;
        while (cut + 1 < colours.size() && half + colours[cut].second < total / 2) half += colours[cut++].second;
        // A first colour holding half the pixels or more leaves cut at 0, as with counts 6, 1, 1;
        // raising it to 1 keeps the lower box from being empty. The loop's own bound does the same
        // for the upper box.
        cut = std::max<std::size_t>(cut, 1);
        Box upper;
        upper.colours.assign(colours.begin() + std::ptrdiff_t(cut), colours.end());
        colours.resize(cut);
        // Must come last: growing the vector can move the boxes, which would leave the reference
        // "colours" dangling.
        boxes.push_back(std::move(upper));
    }
    QList<QRgb> palette;
    for (const Box& b : boxes) {
        // The palette colour is the mean weighted by pixel count, so frequent colours shift least.
        // n is above zero because WriteGif() calls this only with more than 255 colours.
        double r = 0, g = 0, bl = 0, n = 0;
        for (const auto& [c, count] : b.colours) {
            r += double(qRed(c)) * double(count);
            g += double(qGreen(c)) * double(count);
            bl += double(qBlue(c)) * double(count);
            n += double(count);
        }
        palette.append(qRgb(int(std::lround(r / n)), int(std::lround(g / n)), int(std::lround(bl / n))));
    }
    return palette;
}

// Encodes one image's palette indexes as GIF LZW. Write() produces codes, Put() packs them into
// bytes lowest bit first, and PutByte() and FlushBlock() gather those into length-prefixed blocks.
// Bits left over are kept in the object between calls.
class LzwWriter {
public:
    explicit LzwWriter(QByteArray& out) : out_(out) {}

    // The pixels as one image's LZW data, in sub-blocks of at most 255 bytes.
    void Write(const std::vector<std::uint8_t>& pixels)
    {
        const int minCodeSize = 8;
        // With 8-bit pixels, codes 0 to 255 stand for the pixels themselves, 256 clears the table,
        // 257 ends the data and 258 is the first free code.
        const int clearCode = 1 << minCodeSize;
        const int endCode = clearCode + 1;
        out_.append(char(minCodeSize));
        std::map<std::uint32_t, int> table;  // (prefix << 8 | byte) -> code
        int codeSize = minCodeSize + 1;
        int nextCode = endCode + 1;
        Put(clearCode, codeSize);
        // Holds the code of the longest known string not yet sent, or -1 before the first pixel.
        int prefix = -1;
        for (std::uint8_t byte : pixels) {
            if (prefix < 0) {
                prefix = byte;
                continue;
            }
            const std::uint32_t key = (std::uint32_t(prefix) << 8) | byte;
            auto it = table.find(key);
            if (it != table.end()) {
                prefix = it->second;
                continue;
            }
            // The string is no longer known, so its known part is sent and the longer one gets a
            // code. Pixels 5, 5, 5 send 5 and store (5, 5) as 258, then match 258; the output is
            // 256, 5, 258, 257.
            Put(prefix, codeSize);
            table.emplace(key, nextCode++);
            // The width grows one entry late, because a reader's table runs one entry behind.
            // Assigning 511 leaves nextCode at 512 and the width at 9; assigning 512 makes it 513,
            // and the next code takes 10 bits.
            if (nextCode > (1 << codeSize) && codeSize < 12) ++codeSize;
            // Starts over before the codes outgrow 12 bits, the GIF limit. The clear code must
            // still go out at the old width, so the width is reset after it. The pending pixel is
            // not lost: it becomes the first prefix for the new table.
            if (nextCode >= 4095) {
                Put(clearCode, codeSize);
                table.clear();
                codeSize = minCodeSize + 1;
                nextCode = endCode + 1;
            }
            prefix = byte;
        }
        if (prefix >= 0) Put(prefix, codeSize);
        // A reader adds its newest entry when it reads the last code and
        // widens its codes if that entry filled the current width.
        if (nextCode == (1 << codeSize) && codeSize < 12) ++codeSize;
        Put(endCode, codeSize);
        // Put() has already sent the whole bytes, so at most 7 bits remain; the unused high bits
        // are zero.
        if (bitCount_ > 0) PutByte(std::uint8_t(bits_ & 0xFF));
        FlushBlock();
        // A block of length zero marks the end of the image data.
        out_.append(char(0));
    }

private:
    void Put(int code, int size)
    {
        // At most 7 bits are waiting when a code of up to 12 is added, so 32 bits are ample. Code
        // 256 in 9 bits sends 00 and keeps a 1; code 5 then lands above it and sends 0B.
        bits_ |= std::uint32_t(code) << bitCount_;
        bitCount_ += size;
        while (bitCount_ >= 8) {
            PutByte(std::uint8_t(bits_ & 0xFF));
            bits_ >>= 8;
            bitCount_ -= 8;
        }
    }
    void PutByte(std::uint8_t b)
    {
        block_.append(char(b));
        // A block's length is stored in one byte, so 255 is the most it can hold.
        if (block_.size() == 255) FlushBlock();
    }
    void FlushBlock()
    {
        // Writing an empty block would put out a length of zero, which a reader takes as the end
        // of the data.
        if (block_.isEmpty()) return;
        out_.append(char(block_.size()));
        out_.append(block_);
        block_.clear();
    }

    QByteArray& out_;
    QByteArray block_;
    std::uint32_t bits_ = 0;
    int bitCount_ = 0;
};

// Low byte first, as GIF wants: 300 becomes 2C 01. Bits above the sixteenth are dropped.
void PutWord(QByteArray& out, int value)
{
    out.append(char(value & 0xFF));
    out.append(char((value >> 8) & 0xFF));
}

// Writes FRAMES as a looping GIF. A pixel with any coverage becomes opaque,
// blended over MATTE (the background the animation is shown on); a pixel
// without coverage is transparent (palette entry 0).
bool WriteGif(const QList<QImage>& frames, int delayMs, const QColor& matte, const QString& outPath, QString* error)
{
    // The list must not be empty, and the frames must share the first one's size. DrawAnimation()
    // ensures both.
    const QSize size = frames.first().size();
    std::vector<std::vector<QRgb>> opaque;
    std::map<QRgb, quint64> histogram;
    for (const QImage& frame : frames) {
        // Straight alpha is needed because mix() multiplies by alpha itself; premultiplied
        // channels would be weighted twice.
        const QImage straight = frame.convertToFormat(QImage::Format_ARGB32);
        std::vector<QRgb> pixels;
        pixels.reserve(std::size_t(size.width() * size.height()));
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x) {
                const QRgb p = straight.pixel(x, y);
                const int a = qAlpha(p);
                if (a == 0) {
                    // Zero has alpha 0, while blended pixels have alpha 255, so even opaque black
                    // cannot be mistaken for transparent.
                    pixels.push_back(0);
                    continue;
                }
                // Adding 127 rounds to nearest. A channel of 200 with alpha 128 over 255 gives
                // (25600 + 32385 + 127) / 255 = 227.
                auto mix = [a](int c, int m) { return (c * a + m * (255 - a) + 127) / 255; };
                const QRgb c = qRgba(mix(qRed(p), matte.red()), mix(qGreen(p), matte.green()),
                                     mix(qBlue(p), matte.blue()), 255);
                pixels.push_back(c);
                ++histogram[c];
            }
        opaque.push_back(std::move(pixels));
    }
    QList<QRgb> palette;
    // The frames share one palette, and 255 is its limit because entry 0 is kept for transparency.
    // Up to that many colours are kept exactly.
    if (histogram.size() <= 255)
        for (const auto& e : histogram) palette.append(e.first);
    else
        palette = MedianCut(histogram, 255);
    // Remembers answers, so the palette is searched once per distinct colour instead of once per
    // pixel.
    std::map<QRgb, std::uint8_t> nearest;
    auto indexOf = [&](QRgb c) -> std::uint8_t {
        auto it = nearest.find(c);
        if (it != nearest.end()) return it->second;
        int best = 0;
        long bestDistance = -1;
        for (int i = 0; i < palette.size(); ++i) {
            const long dr = qRed(c) - qRed(palette[i]), dg = qGreen(c) - qGreen(palette[i]),
                       db = qBlue(c) - qBlue(palette[i]);
            const long d = dr * dr + dg * dg + db * db;
            if (bestDistance < 0 || d < bestDistance) {
                best = i;
                bestDistance = d;
            }
        }
        // Shifted by one past the transparent entry: palette[0] is entry 1 in the file, and
        // palette[254] is 255, which still fits the byte.
        const auto index = std::uint8_t(best + 1);
        nearest.emplace(c, index);
        return index;
    };

    QByteArray gif("GIF89a");
    PutWord(gif, size.width());
    PutWord(gif, size.height());
    gif.append(char(0xF7));  // global table of 256 entries, 8 bits per channel
    gif.append(char(0));     // background: entry 0
    gif.append(char(0));
    gif.append(char(0));  // entry 0: transparent
    gif.append(char(0));
    gif.append(char(0));
    // The header promises 256 entries, so unused ones are padded with black; a shorter table would
    // make readers take image data for colours.
    for (int i = 0; i < 255; ++i) {
        const QRgb c = i < palette.size() ? palette[i] : qRgb(0, 0, 0);
        gif.append(char(qRed(c)));
        gif.append(char(qGreen(c)));
        gif.append(char(qBlue(c)));
    }
    // Loop for ever.
    gif.append("\x21\xFF\x0BNETSCAPE2.0\x03\x01", 16);
    PutWord(gif, 0);
    gif.append(char(0));
    for (const std::vector<QRgb>& pixels : opaque) {
        gif.append("\x21\xF9\x04", 3);
        // Frames are complete pictures with transparent areas. Without clearing the previous one,
        // its pixels would show through there.
        gif.append(char((2 << 2) | 1));  // restore to background, transparent entry given
        // GIF counts hundredths of a second: 40 ms becomes 4, and anything below 10 ms is raised
        // to 1.
        PutWord(gif, std::max(1, delayMs / 10));
        gif.append(char(0));
        gif.append(char(0));
        gif.append(char(0x2C));
        PutWord(gif, 0);
        PutWord(gif, 0);
        PutWord(gif, size.width());
        PutWord(gif, size.height());
        gif.append(char(0));
        std::vector<std::uint8_t> indexes;
        indexes.reserve(pixels.size());
        for (QRgb c : pixels) indexes.push_back(qAlpha(c) == 0 ? 0 : indexOf(c));
        // A fresh writer per frame, so no leftover bits or table entries pass from one image to
        // the next.
        LzwWriter(gif).Write(indexes);
    }
    gif.append(char(0x3B));

    QDir().mkpath(QFileInfo(outPath).absolutePath());
    QFile file(outPath);
    if (!file.open(QIODevice::WriteOnly) || file.write(gif) != gif.size()) {
        *error = QStringLiteral("cannot write ") + outPath;
        return false;
    }
    return true;
}

bool DrawAnimation(const QByteArray& svg, const Animation& animation, QSize size, const QString& outPath,
                   QString* error)
{
    QList<QImage> frames;
    for (int f = 0; f < animation.frames; ++f) {
        QByteArray frameSvg = svg;
        double rotation = 0.0;
        if (animation.kind == Animation::Kind::Rotate) {
            // The full turn is left out because it equals frame 0. With 8 frames the angles run
            // from 0 to 315 in steps of 45, and the loop closes evenly.
            rotation = 360.0 * f / animation.frames;
        } else {
            const int n = int(animation.values.size());
            // Values move one token onward per frame. With three values, frame 0 gives {0}, {1},
            // {2} the values 0, 2, 1, and frame 1 gives 1, 0, 2. The extra "+ n" is there because
            // the C++ remainder of a negative number is negative. Tokens are replaced in turn, so
            // a value must not itself contain a later token.
            for (int i = 0; i < n; ++i)
                frameSvg.replace("{" + QByteArray::number(i) + "}", animation.values[((f - i) % n + n) % n]);
        }
        const QImage image = RenderFrame(frameSvg, size, rotation, error);
        if (image.isNull()) return false;
        frames.append(image);
    }
    return WriteGif(frames, animation.delayMs, animation.matte, outPath, error);
}

}  // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    // The program name counts as the first argument, hence 4 for three parameters.
    if (args.size() != 4) return Fail(QStringLiteral("usage: bkimgrender MANIFEST MASTER_DIR OUT_DIR"));
    const QString manifestPath = args[1];
    const QDir masterDir(args[2]);
    const QString outDir = args[3];

    QFile manifest(manifestPath);
    if (!manifest.open(QIODevice::ReadOnly | QIODevice::Text)) return Fail(QStringLiteral("cannot read ") + manifestPath);

    // These are looked up only after the whole manifest is read, so a state or animation may be
    // defined below the entries that use it. A repeated name replaces the earlier definition.
    QHash<QString, QList<Replacement>> states;
    QHash<QString, Animation> animations;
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
                // Also refuses an empty left side, where the arrow is at 0. The first arrow
                // splits, so "a=>b=>c" replaces "a" with "b=>c". Fields are cut at white space, so
                // neither side can contain any.
                if (arrow <= 0) return Fail(QStringLiteral("line %1: replacement without =>").arg(lineNumber));
                list.append({fields[i].left(arrow).toUtf8(), fields[i].mid(arrow + 2).toUtf8()});
            }
            states.insert(fields[1], list);
            continue;
        }
        if (fields[0] == QLatin1String("@animation")) {
            // @animation NAME rotate FRAMES DELAY MATTE
            // @animation NAME cycle DELAY MATTE V0 V1 ...
            Animation a;
            // okFrames starts true because a cycle line has no frame count to parse; its frames
            // come from the number of values.
            bool okFrames = true, okDelay = false;
            if (fields.size() == 6 && fields[2] == QLatin1String("rotate")) {
                a.kind = Animation::Kind::Rotate;
                a.frames = fields[3].toInt(&okFrames);
                a.delayMs = fields[4].toInt(&okDelay);
                a.matte = QColor(fields[5]);
            } else if (fields.size() >= 7 && fields[2] == QLatin1String("cycle")) {
                a.kind = Animation::Kind::Cycle;
                a.delayMs = fields[3].toInt(&okDelay);
                a.matte = QColor(fields[4]);
                for (int i = 5; i < fields.size(); ++i) a.values.append(fields[i].toUtf8());
                a.frames = int(a.values.size());
            } else {
                return Fail(QStringLiteral("line %1: bad animation").arg(lineNumber));
            }
            if (!okFrames || !okDelay || a.frames < 2 || a.delayMs <= 0 || !a.matte.isValid())
                return Fail(QStringLiteral("line %1: bad animation").arg(lineNumber));
            animations.insert(fields[1], a);
            continue;
        }
        // What is left is a picture line: path, width, height, master and, if wanted, a state or
        // animation name.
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

    // A master used by several entries is read once. Changes are made to a copy, so one entry's
    // state does not leak into the next.
    QHash<QString, QByteArray> masters;
    for (const Entry& e : entries) {
        if (!masters.contains(e.master)) {
            QFile file(masterDir.filePath(e.master));
            if (!file.open(QIODevice::ReadOnly))
                return Fail(QStringLiteral("line %1: no master %2").arg(e.line).arg(e.master));
            masters.insert(e.master, file.readAll());
        }
        QByteArray svg = masters.value(e.master);
        const bool animated = e.path.endsWith(QLatin1String(".gif"));
        Animation animation;
        if (animated) {
            if (!animations.contains(e.state))
                return Fail(QStringLiteral("line %1: an animation needs a known animation name").arg(e.line));
            animation = animations.value(e.state);
            // A token missing from the master would leave the animation partly still, so it is an
            // error. A rotation has no values and passes.
            for (int i = 0; i < animation.values.size(); ++i)
                if (!svg.contains("{" + QByteArray::number(i) + "}"))
                    return Fail(QStringLiteral("line %1: {%2} is not in %3").arg(e.line).arg(i).arg(e.master));
        } else if (!e.state.isEmpty()) {
            if (!states.contains(e.state)) return Fail(QStringLiteral("line %1: unknown state %2").arg(e.line).arg(e.state));
            // Replacements run in the listed order on text already changed, so a later one can
            // match what an earlier one put in.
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
        // Both slashes belong to the match: a path that begins with "96-DPI/" is drawn once, at
        // its own size.
        if (e.path.contains(QLatin1String("/96-DPI/")))
            variants = {{"96-DPI", 1.0f}, {"120-DPI", 1.25f}, {"144-DPI", 1.5f}};
        else
            variants = {{nullptr, 1.0f}};
        for (const Variant& v : variants) {
            QString path = e.path;
            if (v.folder) path.replace(QLatin1String("/96-DPI/"), QLatin1Char('/') + QLatin1String(v.folder) + QLatin1Char('/'));
            // Sizes are cut down, not rounded: 15 pixels at 1.25 is 18.75 and becomes 18. The
            // drawing is rendered anew at that size, not enlarged from the small picture.
            const QSize size(qMax(1, static_cast<int>(static_cast<float>(e.width) * v.scale)),
                             qMax(1, static_cast<int>(static_cast<float>(e.height) * v.scale)));
            QString error;
            const QString outPath = outDir + QLatin1Char('/') + path;
            // The first failure ends the run; pictures written before it stay in the output
            // folder.
            if (animated ? !DrawAnimation(svg, animation, size, outPath, &error) : !DrawOne(svg, size, outPath, &error))
                return Fail(QStringLiteral("line %1 (%2): %3").arg(e.line).arg(path, error));
        }
    }
    return 0;
}
