#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <vector>

// Reads vCard files (2.1, 3.0 and 4.0) as phones and address books export them: several cards per
// file, folded lines, quoted-printable values and CHARSET parameters (GBK family or UTF-8; without
// one a value is UTF-8 when valid, else GBK).
//
// The result is a table with the header columns() and one row per telephone number of a card
// (a contact is one number in one folder); a card without any number gives one row with an empty
// number, so the check shows it rather than dropping it silently.
//   姓名  FN, else N as family name + given name ("张三"; Latin names "John Smith")
//   手机  TEL, with blanks, dashes, brackets, "tel:" and a leading +86 / 0086 removed
//   类别  the first of CATEGORIES; empty when the card has none
//   生日  BDAY as "yyyy-MM-dd" when it is a full date, else as written
//   是农历 "1" when the birthday came from X-VELARO-LUNAR-BDAY (a lunar date, as we write it), else "0"
//   备注  NOTE
class VCardReader {
public:
    static QStringList columns();
    // Raises VelaroError with a text for the user when the file cannot be read or holds no card.
    static std::vector<QStringList> readFile(const QString &path);
    static std::vector<QStringList> read(const QByteArray &bytes, const QString &fileName);
    // Whether the bytes look like a vCard file at all.
    static bool looksLikeVCard(const QByteArray &head);
};
