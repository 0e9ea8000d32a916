#include "saving/writers/SafeName.h"

#include <QStringList>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

// An extension this long or shorter (bytes, with its dot) is kept when a
// name is cut.
constexpr int kMaxKeptExtension = 32;

// The text with "/", NUL, control characters and lone surrogates replaced.
QString cleaned(const QString& name)
{
    QString out;
    out.reserve(name.size());
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name[i];
        if (c.isHighSurrogate() && i + 1 < name.size() && name[i + 1].isLowSurrogate()) {
            out += c;
            out += name[++i];
        } else if (c.isSurrogate()) {
            out += QChar(QChar::ReplacementCharacter);
        } else if (c.unicode() < 0x20 || c.unicode() == 0x7F || c == u'/') {
            out += u'_';
        } else {
            out += c;
        }
    }
    return out;
}

// UTF-8 bytes of one character starting at i (a surrogate pair counts once).
int charBytes(const QString& s, qsizetype i, qsizetype& units)
{
    const char16_t c = s[i].unicode();
    units = 1;
    if (c < 0x80) return 1;
    if (c < 0x800) return 2;
    if (QChar::isHighSurrogate(c) && i + 1 < s.size()) {
        units = 2;
        return 4;
    }
    return 3;
}

int utf8Bytes(const QString& s)
{
    int n = 0;
    for (qsizetype i = 0, units = 0; i < s.size(); i += units) n += charBytes(s, i, units);
    return n;
}

// The longest head of s of at most maxBytes UTF-8 bytes, on a character boundary.
QString head(const QString& s, int maxBytes)
{
    int n = 0;
    qsizetype i = 0, units = 0;
    for (; i < s.size(); i += units) {
        const int b = charBytes(s, i, units);
        if (n + b > maxBytes) break;
        n += b;
    }
    return s.left(i);
}

// s cut to maxBytes, keeping a short extension.
QString cut(const QString& s, int maxBytes)
{
    if (maxBytes <= 0) return QString();
    if (utf8Bytes(s) <= maxBytes) return s;
    const qsizetype dot = s.lastIndexOf(u'.');
    if (dot > 0) {
        const QString ext = s.mid(dot);
        const int extBytes = utf8Bytes(ext);
        if (extBytes <= kMaxKeptExtension && extBytes < maxBytes) return head(s.left(dot), maxBytes - extBytes) + ext;
    }
    return head(s, maxBytes);
}

// Errors by which a file system refuses a name itself, whatever the folder.
bool refusesTheName(int error)
{
    return error == EINVAL || error == EILSEQ || error == ENAMETOOLONG;
}

}  // namespace

QString SafeComponent(const QString& name, int reserve)
{
    QString s = cleaned(name);
    if (s.isEmpty()) s = QStringLiteral("_");
    else if (s == u"." || s == u"..") s.prepend(u'_');
    s = cut(s, kMaxNameBytes - reserve);
    return s.isEmpty() ? QStringLiteral("_") : s;
}

QString CopyName(int n, const QString& name, int reserve)
{
    const QString prefix = QStringLiteral("Copy%1_").arg(n);
    return prefix + cut(SafeComponent(name), kMaxNameBytes - reserve - utf8Bytes(prefix));
}

QString PortableComponent(const QString& name, int maxBytes)
{
    QString s = SafeComponent(name);
    for (QChar& c : s) {
        switch (c.unicode()) {
        case u'<': case u'>': case u':': case u'"': case u'\\': case u'|': case u'?': case u'*':
            c = u'_';
            break;
        default:
            break;
        }
    }
    // The cut first: it may leave a dot or a space at the end.
    s = cut(s, maxBytes);
    while (!s.isEmpty() && (s.back() == u'.' || s.back() == u' ')) s.chop(1);
    if (s.isEmpty()) return QStringLiteral("_");
    // "CON", "con.txt", "Com1.tar.gz": the part before the first dot, less
    // trailing spaces, names a device.
    QString stem = s.section(u'.', 0, 0);
    while (stem.endsWith(u' ')) stem.chop(1);
    static const QStringList devices = {QStringLiteral("CON"), QStringLiteral("PRN"), QStringLiteral("AUX"),
                                        QStringLiteral("NUL")};
    const bool numbered = stem.size() == 4 && stem[3].isDigit() && stem[3].unicode() < 0x80 &&
                          (stem.startsWith(QLatin1String("COM"), Qt::CaseInsensitive) ||
                           stem.startsWith(QLatin1String("LPT"), Qt::CaseInsensitive));
    if (numbered || devices.contains(stem, Qt::CaseInsensitive)) s = cut(u'_' + s, maxBytes);
    return s;
}

QString ShownName(const QString& name)
{
    QString out;
    for (const QChar c : name) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F) out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else out += c;
    }
    return out;
}

bool FolderRemoved(int dirFd)
{
    struct stat st;
    return ::fstat(dirFd, &st) != 0 || st.st_nlink == 0;
}

bool NameRefused(int dirFd, int error)
{
    if (refusesTheName(error)) return true;
    // ENOENT for a single name in a folder that is still there: the name itself.
    return error == ENOENT && !FolderRemoved(dirFd);
}

NameState NameStateAt(int dirFd, const QString& name, int* error)
{
    struct stat st;
    if (::fstatat(dirFd, NameBytes(name).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        // Only a name that is certainly absent counts as free: one that is
        // not there, or one the file system cannot hold at all.
        const int e = errno;
        if (e == ENOENT || refusesTheName(e)) return NameState::Free;
        if (error) *error = e;
        return NameState::Unknown;
    }
    return S_ISREG(st.st_mode) ? NameState::RegularFile : NameState::Other;
}

QString FirstFreeCopyName(int dirFd, const QString& name, int reserve, int* error)
{
    for (int n = 1; n <= kMaxCopyNumber; ++n) {
        const QString candidate = CopyName(n, name, reserve);
        int e = 0;
        switch (NameStateAt(dirFd, candidate, &e)) {
        case NameState::Free:
            return candidate;
        case NameState::Unknown:
            // The next name would fail the same way.
            if (error) *error = e;
            return QString();
        default:
            break;
        }
    }
    if (error) *error = EEXIST;
    return QString();
}
