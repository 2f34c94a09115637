/*
 * Turns vCard bytes into import rows. logicalLines() unfolds the text, and parseLine() splits each
 * logical line into a name, parameters and a raw value. read() walks those lines as a small state
 * machine: it collects one card's fields between BEGIN:VCARD and END:VCARD and emits one row per
 * distinct number at END. Values pass through decodeText() for quoted-printable and charset, then
 * through unescape() or splitEscaped(). readFile() adds the size limit and file errors; both entry
 * points report every failure by throwing VelaroError with a message for the user.
 */
#include "contacts/VCardReader.h"
#include "common/GbkCodec.h"
#include "common/VelaroError.h"
#include "sending/TableReader.h"
#include <QDate>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <cctype>

namespace {

QString cannotRead(const QString &fileName, const QString &why)
{
    return QStringLiteral("无法读取文件“%1”：%2").arg(fileName, why);
}

struct Property {
    QByteArray name;          // upper case, group removed
    QList<QByteArray> params; // upper case "KEY=VALUE" or bare "VALUE"
    QByteArray value;         // raw bytes after the first ':'
};

// Finds a parameter written as KEY=VALUE and returns its value trimmed, e.g.
// ENCODING=QUOTED-PRINTABLE gives QUOTED-PRINTABLE. The first match wins; an empty array means
// absent, and a bare word with no '=' never matches.
QByteArray param(const Property &p, const QByteArray &key)
{
    for (const QByteArray &x : p.params) {
        const int eq = x.indexOf('=');
        if (eq > 0 && x.left(eq).trimmed() == key)
            return x.mid(eq + 1).trimmed();
    }
    return {};
}

bool hasBare(const Property &p, const QByteArray &word)
{
    for (const QByteArray &x : p.params)
        if (x.trimmed() == word)
            return true;
    return false;
}

// vCard 2.1 writers may give the encoding as a bare word (TEL;QUOTED-PRINTABLE:…), so both forms
// count.
bool quotedPrintable(const Property &p)
{
    return param(p, "ENCODING") == "QUOTED-PRINTABLE" || hasBare(p, "QUOTED-PRINTABLE");
}

// Each '=' followed by two hex digits becomes that byte, e.g. '=E5=BC=A0' gives the three bytes E5
// BC A0. Any other '=' is kept literally, except a lone one at the very end.
QByteArray decodeQuotedPrintable(const QByteArray &in)
{
    QByteArray out;
    out.reserve(in.size());
    for (qsizetype i = 0; i < in.size(); ++i) {
        const char c = in[i];
        if (c == '=' && i + 2 < in.size() && std::isxdigit(uchar(in[i + 1])) &&
            std::isxdigit(uchar(in[i + 2]))) {
            out += QByteArray::fromHex(in.mid(i + 1, 2));
            i += 2;
            continue;
        }
        if (c == '=' && i == in.size() - 1)
            continue; // a soft break left at the very end
        out += c;
    }
    return out;
}

QString decodeText(const Property &p)
{
    const QByteArray enc = param(p, "ENCODING");
    if (enc == "B" || enc == "BASE64" || hasBare(p, "BASE64"))
        return {}; // photos and sounds carry nothing the contact book keeps
    // Quoted-printable is undone on the raw bytes before any charset decoding, because its escapes
    // stand for bytes of the encoded text.
    const QByteArray bytes = quotedPrintable(p) ? decodeQuotedPrintable(p.value) : p.value;
    const QByteArray charset = param(p, "CHARSET");
    if (charset == "UTF-8" || charset == "UTF8")
        return QString::fromUtf8(bytes);
    // Any charset starting with GB, and CP936, goes through the GBK decoder; unknown or missing
    // charsets take the default path below.
    if (charset.startsWith("GB") || charset == "CP936")
        return Gbk::decode(bytes);
    return Gbk::decodeText(bytes);
}

// Backslash escapes of 3.0 and 4.0 (2.1 writers use "\;" too).
QString unescape(const QString &s)
{
    QString out;
    out.reserve(s.size());
    for (qsizetype i = 0; i < s.size(); ++i) {
        // After a backslash, n or N becomes a line break and any other character stands for
        // itself, so '\,' gives ','. A backslash that is the last character falls to the else
        // branch and is kept.
        if (s[i] == QLatin1Char('\\') && i + 1 < s.size()) {
            const QChar n = s[++i];
            if (n == QLatin1Char('n') || n == QLatin1Char('N'))
                out += QLatin1Char('\n');
            else
                out += n;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Splits at separators not escaped by a backslash.
QStringList splitEscaped(const QString &s, QChar sep)
{
    QStringList parts;
    QString cur;
    for (qsizetype i = 0; i < s.size(); ++i) {
        // An escaped separator is copied with its backslash so it does not split, and unescape()
        // removes that backslash per part: 'a\;b;c' gives 'a;b' and 'c'. An empty string still
        // yields one empty part.
        if (s[i] == QLatin1Char('\\') && i + 1 < s.size()) {
            cur += s[i];
            cur += s[++i];
        } else if (s[i] == sep) {
            parts << unescape(cur);
            cur.clear();
        } else {
            cur += s[i];
        }
    }
    parts << unescape(cur);
    return parts;
}

bool hasCjk(const QString &s)
{
    for (QChar c : s)
        if (c.unicode() >= 0x2E80)
            return true;
    return false;
}

// N is family;given;…. When any character of the two parts is at or above U+2E80, they are joined
// without a space ('张' and '三' give '张三'). Otherwise the given name comes first and empty parts
// are dropped, so 'Smith;John' gives 'John Smith' and ';John' gives 'John'.
QString nameFromN(const QString &value)
{
    const QStringList parts = splitEscaped(value, QLatin1Char(';'));
    const QString family = parts.value(0).trimmed(), given = parts.value(1).trimmed();
    if (hasCjk(family + given))
        return family + given;
    return QStringList{given, family}
        .filter(QRegularExpression(QStringLiteral("\\S")))
        .join(QLatin1Char(' '));
}

QString cleanNumber(QString v)
{
    v = v.trimmed();
    if (v.startsWith(QLatin1String("tel:"), Qt::CaseInsensitive))
        v = v.mid(4);
    // Parameters of a tel: URI (";ext=…") are not part of the number.
    v = v.section(QLatin1Char(';'), 0, 0);
    // Blanks, dashes, brackets and dots are dropped before the prefix check, so '+86 (10)
    // 1234-5678' becomes '+861012345678' and then '1012345678'.
    QString out;
    for (QChar c : v)
        if (!c.isSpace() && c != QLatin1Char('-') && c != QLatin1Char('(') && c != QLatin1Char(')') &&
            c != QLatin1Char('.'))
            out += c;
    if (out.startsWith(QLatin1String("+86")))
        out = out.mid(3);
    else if (out.startsWith(QLatin1String("0086")))
        out = out.mid(4);
    return out;
}

// A time part after 'T' is ignored, and both the extended and the basic date form are accepted:
// '19900307T000000' gives '1990-03-07'. A partial date such as '--0307' does not parse and is
// returned as written.
QString cleanBirthday(const QString &raw)
{
    const QString v = raw.trimmed();
    const QString day = v.section(QLatin1Char('T'), 0, 0);
    for (const char *f : {"yyyy-MM-dd", "yyyyMMdd"}) {
        const QDate d = QDate::fromString(day, QLatin1String(f));
        if (d.isValid())
            return d.toString(QStringLiteral("yyyy-MM-dd"));
    }
    return v;
}

Property parseLine(const QByteArray &line)
{
    Property p;
    // The name and parameters end at the first ':' outside double quotes.
    bool quoted = false;
    qsizetype colon = -1;
    for (qsizetype i = 0; i < line.size(); ++i) {
        if (line[i] == '"')
            quoted = !quoted;
        else if (line[i] == ':' && !quoted) {
            colon = i;
            break;
        }
    }
    if (colon < 0)
        return p;
    // Example: 'ITEM1.TEL;TYPE="CELL":123' gives the name TEL (everything up to the last '.' is
    // cut), the parameter TYPE=CELL and the value 123. A line with no colon outside quotes keeps
    // an empty name, which read() skips.
    const QList<QByteArray> head = line.left(colon).split(';');
    QByteArray name = head.value(0).trimmed().toUpper();
    const qsizetype dot = name.lastIndexOf('.');
    if (dot >= 0)
        name = name.mid(dot + 1);
    p.name = name;
    for (qsizetype i = 1; i < head.size(); ++i) {
        QByteArray x = head[i].trimmed().toUpper();
        x.replace('"', QByteArray());
        // "TYPE=CELL,VOICE" and "CELL;VOICE" alike: only the parameters used here matter.
        p.params << x;
    }
    p.value = line.mid(colon + 1);
    return p;
}

// Physical lines joined into logical ones: a line starting with a blank continues the previous
// one (3.0, 4.0), and a quoted-printable value ending in "=" continues on the next line (2.1).
QList<QByteArray> logicalLines(const QByteArray &bytes)
{
    QList<QByteArray> raw = bytes.split('\n');
    QList<QByteArray> out;
    bool qpOpen = false;
    // The CR before each LF is dropped, so CRLF and LF files unfold alike.
    for (QByteArray l : raw) {
        if (l.endsWith('\r'))
            l.chop(1);
        if (!out.isEmpty() && qpOpen) {
            out.last().chop(1); // the soft break "="
            out.last() += l;
        } else if (!out.isEmpty() && !l.isEmpty() && (l[0] == ' ' || l[0] == '\t')) {
            out.last() += l.mid(1);
        } else {
            out << l;
        }
        const QByteArray &cur = out.last();
        // A line stays open for quoted-printable joining only when it ends in '=', mentions
        // QUOTED-PRINTABLE anywhere and has a ':'. The next physical line is then appended after
        // the '=' is chopped, whatever it starts with.
        qpOpen = cur.endsWith('=') && cur.toUpper().contains("QUOTED-PRINTABLE") && cur.indexOf(':') >= 0;
    }
    return out;
}

} // namespace

QStringList VCardReader::columns()
{
    return {QStringLiteral("姓名"), QStringLiteral("手机"),   QStringLiteral("类别"),
            QStringLiteral("生日"), QStringLiteral("是农历"), QStringLiteral("备注")};
}

bool VCardReader::looksLikeVCard(const QByteArray &head)
{
    // Only the first 4096 bytes are examined, case is ignored, and a UTF-8 byte order mark and
    // leading white space before BEGIN:VCARD are allowed.
    QByteArray h = head.left(4096).toUpper();
    if (h.startsWith("\xEF\xBB\xBF"))
        h = h.mid(3);
    return h.trimmed().startsWith("BEGIN:VCARD");
}

std::vector<QStringList> VCardReader::readFile(const QString &path)
{
    const QString name = QFileInfo(path).fileName();
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw VelaroError(cannotRead(name, f.errorString()));
    // Reading one byte past the limit tells an oversized file apart from one of exactly kMaxBytes
    // without loading the rest. The limit is shown in MB by shifting it right by 20 bits.
    const QByteArray bytes = f.read(TableReader::kMaxBytes + 1);
    if (f.error() != QFileDevice::NoError)
        throw VelaroError(cannotRead(name, f.errorString()));
    if (bytes.size() > TableReader::kMaxBytes)
        throw VelaroError(
            cannotRead(name, QStringLiteral("文件过大（超过 %1 MB）。请分成几个较小的文件分别导入。")
                                 .arg(TableReader::kMaxBytes >> 20)));
    return read(bytes, name);
}

std::vector<QStringList> VCardReader::read(const QByteArray &bytes, const QString &fileName)
{
    // Any NUL byte anywhere rejects the file, even if its start looks like a vCard.
    if (!looksLikeVCard(bytes) || bytes.contains('\0'))
        throw VelaroError(cannotRead(fileName, QStringLiteral("这不是名片（vCard）文件。")));
    std::vector<QStringList> rows;
    bool inCard = false;
    QString fn, n, category, birthday, note;
    bool lunar = false;
    QStringList numbers;
    for (QByteArray line : logicalLines(bytes)) {
        // A byte order mark can only precede the first line; stripping it lets BEGIN match there.
        if (line.startsWith("\xEF\xBB\xBF"))
            line = line.mid(3);
        const Property p = parseLine(line);
        if (p.name.isEmpty())
            continue;
        // A BEGIN:VCARD resets every field, so a card that never reaches END is dropped rather
        // than merged into the next card.
        if (p.name == "BEGIN" && p.value.trimmed().toUpper() == "VCARD") {
            inCard = true;
            fn.clear();
            n.clear();
            category.clear();
            birthday.clear();
            lunar = false;
            note.clear();
            numbers.clear();
            continue;
        }
        if (!inCard)
            continue;
        // At END, FN wins over N. Each collected number becomes a row with the same name,
        // category, birthday, lunar flag and note. The row limit is checked before each push, so
        // the throw comes when row kMaxRows + 1 would be added.
        if (p.name == "END" && p.value.trimmed().toUpper() == "VCARD") {
            inCard = false;
            const QString name = fn.isEmpty() ? nameFromN(n) : fn;
            if (numbers.isEmpty())
                numbers << QString();
            for (const QString &number : numbers) {
                if (int(rows.size()) >= TableReader::kMaxRows)
                    throw VelaroError(
                        cannotRead(fileName, QStringLiteral("超过 %1 个号码。请分成几个较小的文件分别导入。")
                                                 .arg(TableReader::kMaxRows)));
                rows.push_back({name, number, category, birthday,
                                lunar ? QStringLiteral("1") : QStringLiteral("0"), note});
            }
            continue;
        }
        if (p.name == "FN")
            fn = unescape(decodeText(p)).trimmed();
        else if (p.name == "N")
            n = decodeText(p);
        else if (p.name == "TEL") {
            const QString number = cleanNumber(unescape(decodeText(p)));
            // Numbers are compared after cleaning, so '+86 10 1234' and '101234' count as one.
            if (!number.isEmpty() && !numbers.contains(number))
                numbers << number;
        } else if (p.name == "BDAY" && !lunar) {
            birthday = cleanBirthday(unescape(decodeText(p)));
        } else if (p.name == "X-VELARO-LUNAR-BDAY") {
            // Our own export keeps a lunar birthday apart from BDAY, which others read as Gregorian.
            birthday = cleanBirthday(unescape(decodeText(p)));
            lunar = true;
        } else if (p.name == "NOTE")
            note = unescape(decodeText(p));
        else if (p.name == "CATEGORIES" && category.isEmpty())
            category = splitEscaped(decodeText(p), QLatin1Char(',')).value(0).trimmed();
    }
    // Lines outside any card are ignored, so a file whose cards never reach END also ends here.
    if (rows.empty())
        throw VelaroError(cannotRead(fileName, QStringLiteral("文件里没有完整的名片（vCard）。")));
    return rows;
}
