#pragma once
#include <QByteArray>
#include <QString>

// One contact as a vCard 3.0 card (UTF-8, CRLF, lines folded at 75 octets):
//   FN and N  the name (N carries it whole as the family name: a Chinese name has no reliable split)
//   TEL;TYPE=CELL  the number
//   BDAY  a Gregorian birthday, "yyyy-MM-dd"; a lunar one goes to X-VELARO-LUNAR-BDAY instead, so
//         that no other address book takes it for a Gregorian date
//   NOTE  the notes
//   CATEGORIES  the folder's name
class VCardWriter {
public:
    struct Contact {
        QString name, number, folder, birthday, note;
        bool lunar = false;
    };
    static QByteArray card(const Contact &c);
    // A text value with "\", ",", ";" and line breaks escaped.
    static QString escape(const QString &text);
    // A content line folded so that no line passes 75 octets, never inside a UTF-8 character;
    // each line ends with CRLF.
    static QByteArray fold(const QByteArray &line);
};
