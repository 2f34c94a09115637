/*
 * Builds the vCard 3.0 text for one contact. card() writes BEGIN and VERSION, then each present
 * value through escape() and fold(), then END. Values are encoded as UTF-8 before folding, so
 * fold() counts real bytes.
 */
#include "contacts/VCardWriter.h"
#include <QDate>

namespace {

constexpr int kMaxOctets = 75;

// "1990-03-07" from a stored birthday ("1990-03-07" or "1990-03-07 00:00:00"); empty when none.
QString birthdayDate(const QString &stored)
{
    // left(10) drops a stored time part: '1990-03-07 00:00:00' gives '1990-03-07'. A value that
    // does not parse gives no birthday line at all.
    const QDate d = QDate::fromString(stored.trimmed().left(10), QStringLiteral("yyyy-MM-dd"));
    return d.isValid() ? d.toString(QStringLiteral("yyyy-MM-dd")) : QString();
}

} // namespace

QString VCardWriter::escape(const QString &text)
{
    QString out;
    out.reserve(text.size() + 8);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\\') || c == QLatin1Char(',') || c == QLatin1Char(';')) {
            out += QLatin1Char('\\');
            out += c;
        } else if (c == QLatin1Char('\r')) {
            // A CR LF pair becomes a single '\n' escape, the same as a lone CR or LF.
            if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n'))
                ++i;
            out += QLatin1String("\\n");
        } else if (c == QLatin1Char('\n')) {
            out += QLatin1String("\\n");
        } else {
            out += c;
        }
    }
    return out;
}

QByteArray VCardWriter::fold(const QByteArray &line)
{
    QByteArray out;
    qsizetype at = 0;
    int room = kMaxOctets;
    // A 200-byte ASCII line is cut into 75 bytes, then 74 bytes, then 51 bytes. Each continuation
    // starts with a space, so 74 more bytes fit on it.
    while (line.size() - at > room) {
        qsizetype end = at + room;
        // Back up to the start of a character: continuation bytes are 10xxxxxx.
        while (end > at && (uchar(line.at(end)) & 0xC0) == 0x80)
            --end;
        out += line.mid(at, end - at);
        out += "\r\n ";
        at = end;
        room = kMaxOctets - 1; // the leading space counts
    }
    out += line.mid(at);
    out += "\r\n";
    return out;
}

QByteArray VCardWriter::card(const Contact &c)
{
    QByteArray out = "BEGIN:VCARD\r\nVERSION:3.0\r\n";
    auto line = [&](const char *name, const QString &value) {
        out += fold(QByteArray(name) + ':' + value.toUtf8());
    };
    const QString name = escape(c.name.trimmed());
    line("FN", name);
    // The whole escaped name goes into the family part of N, and the other four parts stay empty.
    line("N", name + QStringLiteral(";;;;"));
    if (!c.number.trimmed().isEmpty())
        line("TEL;TYPE=CELL", escape(c.number.trimmed()));
    const QString birthday = birthdayDate(c.birthday);
    if (!birthday.isEmpty())
        line(c.lunar ? "X-VELARO-LUNAR-BDAY" : "BDAY", birthday);
    if (!c.note.isEmpty())
        line("NOTE", escape(c.note));
    if (!c.folder.trimmed().isEmpty())
        line("CATEGORIES", escape(c.folder.trimmed()));
    out += "END:VCARD\r\n";
    return out;
}
