#include "platform/SettingsStore.h"

#include <QDataStream>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMap>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTemporaryFile>

#include <cstdio>
#include <mutex>

#include "platform/WholeFileWrite.h"

namespace qln {

namespace {

// How the calling thread's last write of the store went.
struct LastWrite {
    bool ran = false;
    bool ok = false;
    QString failure;
    QByteArray text;  // what it wrote, when it wrote it all
};

// A file whose text could not be read in full. Its bytes as read are copied
// aside whole before anything is written over them; from then on the store
// saves as usual, with every value that could be read. A file whose copy
// could not be made is never written over: the lines it holds past the
// damage would go with it.
struct DamagedFile {
    int unreadableLines = 0;
    QByteArray text;  // as read, which the copy holds
    QString copy;     // where it is kept; empty when it could not be made
    QString copyFailure;
};

// By path; shared by every thread's QSettings.
struct DamagedFiles {
    std::mutex mutex;
    QHash<QString, DamagedFile> byPath;
};

DamagedFiles& damagedFiles() {
    static DamagedFiles files;
    return files;
}

// The file behind a device QSettings reads or writes ("" for another device).
QString fileOf(const QIODevice& device) {
    const auto* file = qobject_cast<const QFileDevice*>(&device);
    return file ? file->fileName() : QString();
}

QString damageText(const QString& path, const DamagedFile& damage) {
    return QStringLiteral(
               "%1 is damaged: %2 line(s) cannot be read, and no copy of it could be kept (%3). It is kept as it "
               "is and settings are not saved until it is repaired or removed")
        .arg(path)
        .arg(damage.unreadableLines)
        .arg(damage.copyFailure);
}

QString copiedText(const QString& path, const DamagedFile& damage) {
    return QStringLiteral("%1 could not be read in full: a copy is kept at %2").arg(path, damage.copy);
}

// Copies of a damaged file are named after it, with this and the time.
constexpr char kCopyMark[] = ".unreadable-";

// Keeps `text`, read from `path`, in a file of its own beside it, and
// returns that file's path; empty with `failure` set when it could not be
// written whole. A copy of the same bytes kept before (by a run that ended
// before it saved) is kept once. No existing file is ever written over.
QString keepCopy(const QString& path, const QByteArray& text, QString& failure) {
    const QFileInfo info(path);
    const QDir folder = info.absoluteDir();
    const QString prefix = info.fileName() + QLatin1String(kCopyMark);
    const QFileInfoList earlier = folder.entryInfoList({prefix + u'*'}, QDir::Files | QDir::Hidden);
    for (const QFileInfo& kept : earlier) {
        if (kept.size() != text.size()) continue;
        QFile file(kept.filePath());
        if (file.open(QIODevice::ReadOnly) && file.readAll() == text) return kept.filePath();
    }
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    for (int n = 1; n <= 100; ++n) {
        const QString name = folder.filePath(prefix + stamp + (n > 1 ? QStringLiteral("-%1").arg(n) : QString()));
        // The name is taken before it is filled (the copy replaces the empty
        // file whole), so another file of that name is never written over.
        // Only its owner may read it, as it may hold protected passwords.
        QFile reserved(name);
        if (!reserved.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                           QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
            if (QFileInfo(name).exists() || QFileInfo(name).isSymLink()) continue;
            failure = reserved.errorString();
            return QString();
        }
        reserved.close();
        if (writeWholeFile(name, text, &failure)) return name;
        QFile::remove(name);
        return QString();
    }
    failure = QStringLiteral("every name for it is taken");
    return QString();
}

LastWrite& lastWrite() {
    thread_local LastWrite state;
    return state;
}

bool isHexDigit(char16_t c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

int octValue(char c) {
    return c >= '0' && c <= '7' ? c - '0' : -1;
}

char hexDigit(uint value) {
    return "0123456789ABCDEF"[value & 0xf];
}

// Characters escaped as a backslash and a letter: the letter, the character.
// All are written so but the last two, which are only read.
constexpr char kEscapes[][2] = {{'a', '\a'}, {'b', '\b'}, {'f', '\f'},  {'n', '\n'}, {'r', '\r'}, {'t', '\t'},
                                {'v', '\v'}, {'"', '"'},  {'\\', '\\'}, {'?', '?'},  {'\'', '\''}};
constexpr int kWrittenEscapes = 9;

// The letter that escapes `c`, 0 for none.
char escapeLetter(char16_t c) {
    for (int i = 0; i < kWrittenEscapes; ++i) {
        if (c == char16_t(kEscapes[i][1])) return kEscapes[i][0];
    }
    return 0;
}

// ---- Writing -------------------------------------------------------------

// A key segment as a line or section name holds it: "/" as "\", letters,
// digits, "_", "-" and "." as they are, anything else as %XX or %UXXXX.
void appendKey(QByteArray& out, const QString& key) {
    for (const QChar qc : key) {
        const char16_t c = qc.unicode();
        if (c == '/') {
            out += '\\';
        } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
                   c == '.') {
            out += char(c);
        } else if (c <= 0xff) {
            out += '%';
            out += hexDigit(c >> 4);
            out += hexDigit(c);
        } else {
            out += "%U";
            for (int shift = 12; shift >= 0; shift -= 4) out += hexDigit(c >> shift);
        }
    }
}

// A value's text before escaping: plain values as their text ("@" doubled
// at the start), the rest tagged with "@Type(...)".
QString variantText(const QVariant& value) {
    switch (value.metaType().id()) {
        case QMetaType::UnknownType:
            return QStringLiteral("@Invalid()");
        case QMetaType::QByteArray:
            return QStringLiteral("@ByteArray(") + QLatin1String(value.toByteArray()) + u')';
        case QMetaType::QKeySequence:
        case QMetaType::QString:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Bool:
        case QMetaType::Float:
        case QMetaType::Double: {
            const QString text = value.toString();
            if (text.contains(QChar::Null)) return QStringLiteral("@String(") + text + u')';
            return text.startsWith(u'@') ? u'@' + text : text;
        }
        case QMetaType::QRect: {
            const QRect r = value.toRect();
            return QString::asprintf("@Rect(%d %d %d %d)", r.x(), r.y(), r.width(), r.height());
        }
        case QMetaType::QSize: {
            const QSize s = value.toSize();
            return QString::asprintf("@Size(%d %d)", s.width(), s.height());
        }
        case QMetaType::QPoint: {
            const QPoint p = value.toPoint();
            return QString::asprintf("@Point(%d %d)", p.x(), p.y());
        }
        default: {
            const bool dateTime = value.metaType().id() == QMetaType::QDateTime;
            QByteArray bytes;
            {
                QDataStream stream(&bytes, QIODevice::WriteOnly);
                stream.setVersion(dateTime ? QDataStream::Qt_5_6 : QDataStream::Qt_4_0);
                stream << value;
            }
            return QString::fromLatin1(dateTime ? "@DateTime(" : "@Variant(") + QLatin1String(bytes) + u')';
        }
    }
}

// A value text as a line holds it: control characters and quotes escaped,
// the whole in quotes when it holds ";", "," or "=" or starts or ends with a
// space. Raw tagged values ("@ByteArray(" and the like) keep one byte per
// character, with bytes from 0x7f escaped; other text is UTF-8.
void appendEscaped(QByteArray& out, const QString& text) {
    const bool raw = text.startsWith(QLatin1String("@ByteArray(")) || text.startsWith(QLatin1String("@Variant(")) ||
                     text.startsWith(QLatin1String("@DateTime("));
    const qsizetype start = out.size();
    bool quote = false;
    // After a numeric escape a following hex digit would be read as part of
    // it, so it is escaped too.
    bool afterNumber = false;
    QStringEncoder toUtf8(QStringEncoder::Utf8);
    for (const QChar qc : text) {
        const char16_t c = qc.unicode();
        if (c == ';' || c == ',' || c == '=') quote = true;
        if (afterNumber && isHexDigit(c)) {
            out += "\\x" + QByteArray::number(c, 16);
            continue;
        }
        afterNumber = false;
        if (const char letter = escapeLetter(c)) {
            out += '\\';
            out += letter;
        } else if (c == 0) {
            out += "\\0";
            afterNumber = true;
        } else if (c <= 0x1f || (c >= 0x7f && raw)) {
            out += "\\x" + QByteArray::number(c, 16);
            afterNumber = true;
        } else if (raw) {
            out += char(c);
        } else {
            out += QByteArray(toUtf8(QStringView(&qc, 1)));
        }
    }
    if (quote || (out.size() > start && (out.at(start) == ' ' || out.back() == ' '))) {
        out.insert(start, '"');
        out += '"';
    }
}

void appendValue(QByteArray& out, const QVariant& value) {
    const int type = value.metaType().id();
    // A list of one is written as its item alone, as QSettings does.
    if (type == QMetaType::QStringList || (type == QMetaType::QVariantList && value.toList().size() != 1)) {
        const QVariantList items = value.toList();
        // An empty list reads back as an invalid value, which gives an empty list.
        if (items.isEmpty()) out += "@Invalid()";
        for (qsizetype i = 0; i < items.size(); ++i) {
            if (i > 0) out += ", ";
            appendEscaped(out, variantText(items.at(i)));
        }
    } else {
        appendEscaped(out, variantText(value));
    }
}

// ---- Reading -------------------------------------------------------------

// A byte no writer puts in a line as it stands (they escape it): a control
// character other than a tab or a line break. A line holding one is damage
// (a block of another file, zeros after a crash), not a setting.
bool isStrayControl(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 && c != '\t' && c != '\n' && c != '\r';
}

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

constexpr char kByteOrderMark[] = "\xef\xbb\xbf";

// A section name line as a writer makes it: "[", a name that is not empty
// and holds no bracket, "]", and nothing after it but blanks (a ";" comment
// has ended the line already). Its name, trimmed, in `name`.
bool readSectionName(QByteArrayView line, QByteArrayView& name) {
    if (!line.startsWith('[')) return false;
    const qsizetype close = line.indexOf(']');
    if (close < 0) return false;
    name = line.sliced(1, close - 1).trimmed();
    if (name.isEmpty() || name.contains('[')) return false;
    for (const char c : line.sliced(close + 1)) {
        if (!isBlank(c)) return false;
    }
    return true;
}

// A setting's key as a writer makes it: not empty, without brackets (it
// writes them as %5B and %5D), and not after a byte order mark (U+FEFF is
// written as %UFEFF; a mark there starts another file's text). What is not
// may be a section name that lost its "[" or its line break.
bool isKey(QByteArrayView key) {
    return !key.isEmpty() && !key.contains('[') && !key.contains(']') && !key.startsWith(kByteOrderMark);
}

// Whether a section name starts the line after the line break at `at`.
bool sectionNameFollows(QByteArrayView text, qsizetype at) {
    const qsizetype n = text.size();
    const char first = text.at(at++);
    if (at < n && (text.at(at) == '\n' || text.at(at) == '\r') && text.at(at) != first) ++at;
    while (at < n && isBlank(text.at(at))) ++at;
    return at < n && text.at(at) == '[';
}

// One logical line of the text from `pos` on: leading white space and
// comment lines (";" or "#" first) skipped; it ends at a line break or a ";"
// outside quotes, and a line break after a backslash continues it. `equals`
// is the position of its first "=" outside quotes, -1 for none. `damaged`
// tells a line that cannot be read: one holding a stray control character,
// one whose quote is still open at the end of its line (no writer breaks a
// line inside quotes; read on, such a quote would take every line up to the
// next quote with it), or one continued onto a section name. A damaged line
// ends at its line break.
bool nextLine(QByteArrayView text, qsizetype& pos, QByteArrayView& line, qsizetype& equals, bool& damaged) {
    const qsizetype n = text.size();
    auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    qsizetype start = pos;
    while (start < n && isSpace(text.at(start))) ++start;
    equals = -1;
    damaged = false;
    bool inQuotes = false;
    qsizetype i = start;
    while (i < n) {
        const char c = text.at(i);
        if (c == '=') {
            if (!inQuotes && equals < 0) equals = i - start;
        } else if (c == '\n' || c == '\r') {
            if (inQuotes) damaged = true;
            break;
        } else if (c == '\\') {
            // A damaged line is not continued, nor one onto a section name:
            // no writer ends a line with a backslash (it doubles one that
            // ends a value), so the name is what was meant, and the keys
            // after it would be read into this line's section.
            if (i + 1 < n && (text.at(i + 1) == '\n' || text.at(i + 1) == '\r') &&
                (damaged || sectionNameFollows(text, i + 1))) {
                damaged = true;
                ++i;
                break;
            }
            if (i + 1 < n) {
                ++i;
                if (isStrayControl(text.at(i))) damaged = true;
                const char next = i + 1 < n ? text.at(i + 1) : 0;
                if ((text.at(i) == '\n' && next == '\r') || (text.at(i) == '\r' && next == '\n')) ++i;
            }
        } else if (c == '"') {
            inQuotes = !inQuotes;
        } else if ((c == ';' || c == '#') && i == start) {
            // A comment line: skipped with the white space after it.
            while (i < n && text.at(i) != '\n' && text.at(i) != '\r') ++i;
            while (i < n && isSpace(text.at(i))) ++i;
            start = i;
            continue;
        } else if (c == ';') {
            if (!inQuotes) break;
        } else if (isStrayControl(c)) {
            damaged = true;
        }
        ++i;
    }
    pos = i;
    line = text.sliced(start, i - start);
    return !line.isEmpty();
}

// A key or section name as written by appendKey, back to its text.
QString unescapeKey(QByteArrayView escaped) {
    const QString text = QString::fromUtf8(escaped);
    QString out;
    out.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        const QChar c = text.at(i);
        if (c == u'\\') {
            out += u'/';
            ++i;
            continue;
        }
        if (c != u'%' || i == text.size() - 1) {
            out += c;
            ++i;
            continue;
        }
        const bool wide = text.at(i + 1) == u'U';
        const qsizetype first = i + (wide ? 2 : 1);
        const qsizetype digits = wide ? 4 : 2;
        bool ok = false;
        const ushort code =
            first + digits <= text.size() ? QStringView(text).sliced(first, digits).toUShort(&ok, 16) : 0;
        if (!ok) {
            out += u'%';
            ++i;
            continue;
        }
        out += QChar(code);
        i = first + digits;
    }
    return out;
}

void chopTrailingBlanks(QString& text, qsizetype keep) {
    while (text.size() > keep && (text.back() == u' ' || text.back() == u'\t')) text.chop(1);
}

// A value as written by appendValue, back to its text: a list when it holds
// a comma outside quotes (true, the items in `items`), else one text in
// `single`. Blanks around unquoted items are dropped; escaped ones are kept.
bool unescapeValue(QByteArrayView text, QString& single, QStringList& items) {
    const qsizetype n = text.size();
    // A U+FEFF that starts the text is part of the value, not a byte order
    // mark. (Qt's own reader drops it.)
    QStringDecoder fromUtf8(QStringDecoder::Utf8, QStringConverter::Flag::ConvertInitialBom);
    QString current;
    bool isList = false;
    bool inQuotes = false;
    bool quoted = false;
    // Blanks before this length came from an escape: never dropped.
    qsizetype keep = 0;
    qsizetype i = 0;
    auto skipBlanks = [&] {
        while (i < n && (text.at(i) == ' ' || text.at(i) == '\t')) ++i;
        keep = current.size();
    };
    skipBlanks();
    bool cut = false;  // the text ended inside an escape
    while (i < n && !cut) {
        const char c = text.at(i);
        if (c == '\\') {
            if (++i >= n) {
                cut = true;
                break;
            }
            const char e = text.at(i++);
            bool simple = false;
            for (const auto& pair : kEscapes) {
                if (e == pair[0]) {
                    current += QLatin1Char(pair[1]);
                    simple = true;
                    break;
                }
            }
            if (!simple) {
                if (e == 'x') {
                    if (i >= n) {
                        cut = true;
                        break;
                    }
                    if (hexValue(text.at(i)) >= 0) {
                        char16_t code = 0;
                        while (i < n && hexValue(text.at(i)) >= 0)
                            code = char16_t((code << 4) + hexValue(text.at(i++)));
                        current += QChar(code);
                    }
                } else if (octValue(e) >= 0) {
                    char16_t code = char16_t(octValue(e));
                    while (i < n && octValue(text.at(i)) >= 0) code = char16_t((code << 3) + octValue(text.at(i++)));
                    current += QChar(code);
                } else if (e == '\n' || e == '\r') {
                    // A continued line; a two-byte line break counts as one.
                    if (i < n && (text.at(i) == '\n' || text.at(i) == '\r') && text.at(i) != e) ++i;
                }
                // Any other escaped character is dropped.
            }
            keep = current.size();
        } else if (c == '"') {
            ++i;
            quoted = true;
            inQuotes = !inQuotes;
            if (!inQuotes) skipBlanks();
        } else if (c == ',' && !inQuotes) {
            if (!quoted) chopTrailingBlanks(current, keep);
            isList = true;
            items.append(current);
            current.clear();
            quoted = false;
            ++i;
            skipBlanks();
        } else {
            qsizetype j = i + 1;
            while (j < n && text.at(j) != '\\' && text.at(j) != '"' && text.at(j) != ',') ++j;
            current += QString(fromUtf8(text.sliced(i, j - i)));
            i = j;
        }
    }
    if (!cut && !quoted) chopTrailingBlanks(current, keep);
    if (isList) {
        items.append(current);
    } else {
        single = current;
    }
    return isList;
}

// The numbers of "@Rect(1 2 3 4)" and the like.
QStringList tagArguments(const QString& text, qsizetype open) {
    return text.mid(open + 1, text.size() - open - 2).split(u' ');
}

QVariant textToVariant(const QString& text) {
    if (!text.startsWith(u'@')) return text;
    if (text.endsWith(u')')) {
        if (text.startsWith(QLatin1String("@ByteArray("))) return text.mid(11, text.size() - 12).toLatin1();
        if (text.startsWith(QLatin1String("@String("))) return text.mid(8, text.size() - 9);
        const bool dateTime = text.startsWith(QLatin1String("@DateTime("));
        if (dateTime || text.startsWith(QLatin1String("@Variant("))) {
            QByteArray bytes = text.mid(dateTime ? 10 : 9).toLatin1();
            QDataStream stream(&bytes, QIODevice::ReadOnly);
            stream.setVersion(dateTime ? QDataStream::Qt_5_6 : QDataStream::Qt_4_0);
            QVariant value;
            stream >> value;
            return value;
        }
        if (text.startsWith(QLatin1String("@Rect("))) {
            const QStringList a = tagArguments(text, 5);
            if (a.size() == 4) return QRect(a[0].toInt(), a[1].toInt(), a[2].toInt(), a[3].toInt());
        } else if (text.startsWith(QLatin1String("@Size("))) {
            const QStringList a = tagArguments(text, 5);
            if (a.size() == 2) return QSize(a[0].toInt(), a[1].toInt());
        } else if (text.startsWith(QLatin1String("@Point("))) {
            const QStringList a = tagArguments(text, 6);
            if (a.size() == 2) return QPoint(a[0].toInt(), a[1].toInt());
        } else if (text == QLatin1String("@Invalid()")) {
            return QVariant();
        }
    }
    if (text.startsWith(QLatin1String("@@"))) return text.mid(1);
    return text;
}

// A list whose items are all plain texts stays a string list; one tagged
// item makes every item a value of its own kind.
QVariant listToVariant(const QStringList& items) {
    QStringList plain = items;
    for (QString& item : plain) {
        if (!item.startsWith(u'@')) continue;
        if (item.size() < 2 || item.at(1) != u'@') {
            QVariantList values;
            values.reserve(items.size());
            for (const QString& each : items) values.append(textToVariant(each));
            return values;
        }
        item.remove(0, 1);
    }
    return plain;
}

// ---- The format ------------------------------------------------------------

bool readStore(QIODevice& device, QSettings::SettingsMap& map) {
    const QByteArray text = device.readAll();
    int unreadable = 0;
    map = SettingsStore::fromText(text, &unreadable);
    const QString path = fileOf(device);
    if (!path.isEmpty()) {
        DamagedFiles& damaged = damagedFiles();
        std::lock_guard<std::mutex> lock(damaged.mutex);
        if (unreadable == 0) {
            damaged.byPath.remove(path);
        } else {
            // Read again (another QSettings on it, or before a write): the
            // copy made of these bytes stands.
            const auto known = damaged.byPath.constFind(path);
            if (known == damaged.byPath.cend() || known->text != text || known->copy.isEmpty()) {
                // Said by the program where it opens the store (see problem()).
                DamagedFile damage{unreadable, text, QString(), QString()};
                damage.copy = keepCopy(path, text, damage.copyFailure);
                damaged.byPath.insert(path, damage);
            }
        }
    }
    // What could be read is kept: failing here would make QSettings forget
    // every key of the file.
    return true;
}

bool writeStore(QIODevice& device, const QSettings::SettingsMap& map) {
    const QByteArray text = SettingsStore::toText(map);
    LastWrite& last = lastWrite();
    last.ran = true;
    const QString path = fileOf(device);
    {
        DamagedFiles& damaged = damagedFiles();
        std::lock_guard<std::mutex> lock(damaged.mutex);
        const auto known = damaged.byPath.find(path);
        // A copy that could not be made when the file was read (a full
        // disk) is tried again, so the store saves again once it can.
        if (known != damaged.byPath.end() && known->copy.isEmpty() &&
            (known->copy = keepCopy(path, known->text, known->copyFailure)).isEmpty()) {
            last.failure = damageText(path, *known);
            return false;
        }
    }
    auto* file = qobject_cast<QFileDevice*>(&device);
    if (!file) {
        last.ok = device.write(text) == text.size();
        if (!last.ok) last.failure = device.errorString();
        return last.ok;
    }
    const qint64 written = writeAll(*file, text.constData(), text.size(), &last.failure);
    if (written < text.size()) {
        last.failure =
            QStringLiteral("only %1 of %2 bytes written: %3").arg(written).arg(text.size()).arg(last.failure);
        return false;
    }
    last.ok = flushAll(*file, &last.failure);
    if (last.ok) {
        last.text = text;
        // What could be read of a damaged file is now the file, and its copy
        // holds the rest. (Should the rename still fail, the next read finds
        // the damage again, and the copy kept of it.)
        DamagedFiles& damaged = damagedFiles();
        std::lock_guard<std::mutex> lock(damaged.mutex);
        damaged.byPath.remove(path);
    }
    return last.ok;
}

bool fileHolds(const QString& path, const QByteArray& text) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && file.size() == text.size() && file.readAll() == text;
}

// Why the store's file cannot be opened by this user.
QString accessFailure(const QString& path) {
    if (QFileInfo(path).isDir()) return QStringLiteral("it is a folder");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return file.errorString();
    return QStringLiteral("it could not be read when the settings were opened");
}

QString accessText(const QString& path) {
    return QStringLiteral("%1 cannot be read or written by this user: %2").arg(path, accessFailure(path));
}

// Why nothing could be written beside the file, found by trying: when its
// lock or temporary file cannot be made QSettings keeps the reason to itself.
QString folderFailure(const QString& file) {
    QTemporaryFile probe(QFileInfo(file).absolutePath() + QStringLiteral("/.probe-XXXXXX"));
    if (!probe.open()) return probe.errorString();
    const QByteArray block(4096, '\0');
    QString reason;
    if (writeAll(probe, block.constData(), block.size(), &reason) < block.size() || !flushAll(probe, &reason))
        return reason;
    return QStringLiteral("the file could not be locked or replaced");
}

}  // namespace

QSettings::Format SettingsStore::format() {
    static const QSettings::Format registered =
        QSettings::registerFormat(QStringLiteral("conf"), readStore, writeStore, Qt::CaseSensitive);
    return registered;
}

QSettings SettingsStore::open() {
    return QSettings(format(), QSettings::UserScope, QStringLiteral("Vardex"), QStringLiteral("Quillon"));
}

bool SettingsStore::save(QSettings& settings, QString* reason) {
    LastWrite& last = lastWrite();
    last = LastWrite();
    // The status tells what failed around the text (the lock, the temporary
    // file, the rename), but it keeps its first error, the one from opening
    // the file too.
    const QSettings::Status before = settings.status();
    settings.sync();
    const QSettings::Status after = settings.status();
    const QString path = settings.fileName();
    bool ok = false;
    if (last.ran) {
        // Written and flushed; renamed into place unless the status has an
        // error. An error it had before hides that, so the file is asked.
        ok = last.ok && (before == QSettings::NoError ? after == QSettings::NoError : fileHolds(path, last.text));
    } else {
        // The writer was not reached: with no error at all there was
        // nothing to write; else the file could not be opened or locked.
        ok = before == QSettings::NoError && after == QSettings::NoError;
    }
    if (ok || !reason) return ok;
    if (!last.failure.isEmpty())
        *reason = last.failure;
    else if (before != QSettings::NoError)
        *reason = problem(settings);
    else
        *reason = folderFailure(path);
    if (reason->isEmpty()) *reason = accessText(path);
    return false;
}

QString SettingsStore::problem(const QSettings& settings) {
    const QString path = settings.fileName();
    {
        DamagedFiles& damaged = damagedFiles();
        std::lock_guard<std::mutex> lock(damaged.mutex);
        const auto known = damaged.byPath.constFind(path);
        if (known != damaged.byPath.cend())
            return known->copy.isEmpty() ? damageText(path, *known) : copiedText(path, *known);
    }
    if (settings.status() == QSettings::NoError || !QFileInfo::exists(path)) return QString();
    return accessText(path);
}

QByteArray SettingsStore::toText(const QSettings::SettingsMap& map) {
    // The lines of each section, sections by name: "" (the keys outside a
    // group) first, as "[General]".
    QMap<QString, QByteArray> sections;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        const QString& key = it.key();
        const qsizetype slash = key.indexOf(u'/');
        QByteArray& lines = sections[slash < 0 ? QString() : key.left(slash)];
        appendKey(lines, slash < 0 ? key : key.mid(slash + 1));
        lines += '=';
        appendValue(lines, it.value());
        lines += '\n';
    }
    QByteArray text;
    for (auto it = sections.cbegin(); it != sections.cend(); ++it) {
        if (!text.isEmpty()) text += '\n';
        QByteArray name;
        appendKey(name, it.key());
        // A group named "general" in any case is marked as not the keys
        // outside a group. (Qt's own writer makes every such name "General".)
        if (name.isEmpty())
            text += "[General]";
        else if (name.compare("general", Qt::CaseInsensitive) == 0)
            text += "[%" + name + ']';
        else
            text += '[' + name + ']';
        text += '\n';
        text += it.value();
    }
    return text;
}

QSettings::SettingsMap SettingsStore::fromText(QByteArrayView text, int* unreadableLines) {
    if (text.startsWith(kByteOrderMark)) text = text.sliced(3);
    QSettings::SettingsMap map;
    int unreadable = 0;
    QString section;  // with its trailing "/", empty outside a group
    qsizetype pos = 0;
    QByteArrayView line;
    qsizetype equals = -1;
    bool damaged = false;
    // After a line that could not be read: it may have been a section name,
    // whole or in part ("mixer]" without its "["), or hidden one (zeros or
    // a control character over a line break). The keys after it may belong
    // to that section; read into the one above they would replace its
    // values, and be saved there. They stay out (and in the copy aside) up
    // to the next section name that can be read.
    bool unknownSection = false;
    while (nextLine(text, pos, line, equals, damaged)) {
        QByteArrayView name;
        if (!damaged && readSectionName(line, name)) {
            unknownSection = false;
            if (name.compare("general", Qt::CaseInsensitive) == 0)
                section.clear();
            else if (name.compare("%general", Qt::CaseInsensitive) == 0)
                section = QString::fromLatin1(name.sliced(1)) + u'/';
            else
                section = unescapeKey(name) + u'/';
            continue;
        }
        const QByteArrayView key = equals < 0 ? QByteArrayView() : line.first(equals).trimmed();
        if (damaged || !isKey(key)) {
            ++unreadable;
            unknownSection = true;
            continue;
        }
        if (unknownSection) continue;
        QString single;
        QStringList items;
        const bool isList = unescapeValue(line.sliced(equals + 1), single, items);
        map.insert(section + unescapeKey(key), isList ? listToVariant(items) : textToVariant(single));
    }
    if (unreadableLines) *unreadableLines = unreadable;
    return map;
}

}  // namespace qln
