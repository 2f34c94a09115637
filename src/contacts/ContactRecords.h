#pragma once
#include <QDate>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <map>
#include <optional>
#include <utility>
#include <vector>

class TDataM;
class SqlDialect;

// One contact of 用户表 as the contact dialog shows it. A lunar birthday keeps the lunar year,
// month and day as typed; a day of a leap month is kept under the number of the month it follows,
// the way the lunar calendar reports such days, so it matches again in the leap month.
struct ContactRecord {
    qint64 id = 0;
    QString number, name, notes, folderName;
    std::optional<QDate> birthday;
    bool lunar = true;
    QDateTime joined, expires;
    // User-defined fields by name; a field missing here is left as it is.
    std::map<QString, QString> custom;
};

// What the search dialog asks for; each range is inclusive of both days.
struct ContactSearch {
    QString number, name, notes;
    std::optional<std::pair<QDate, QDate>> birthday, joined, expires;
    // Non-empty entries only.
    std::map<QString, QString> custom;
    bool allFolders = false;
};

// A condition on the contact view with "?" placeholders and their values in order.
struct SqlCondition {
    QString text;
    QVariantList values;
};

// Creating, editing and copying contacts. Every message goes through the prompter; a change that
// was stored emits contactsChanged so the tree recounts and the lists reload.
class ContactRecords : public QObject {
    Q_OBJECT
public:
    enum class SaveResult {
        Refused,       // a check failed; the message was shown and nothing was stored
        Failed,        // the database refused; its error was shown
        SavedContinue, // new contact stored, the user wants to add another
        SavedClose,    // stored, the dialog closes
    };

    explicit ContactRecords(TDataM &dm, QObject *parent = nullptr);

    std::optional<ContactRecord> ReadContact(qint64 id);
    // Only the user-defined fields of the contact, trimmed; for refilling after the fields changed.
    std::map<QString, QString> ReadCustomValues(qint64 id);
    // Checks and stores the contact; record.number becomes the stored form of the number.
    SaveResult SaveContact(ContactRecord &record, bool newMode, qint64 editId);
    // Copies the contacts into the folder, skipping numbers the folder already holds; the number
    // of contacts copied, or -1 when the folder does not exist (the message was shown).
    int CopyContacts(const std::vector<qint64> &ids, const QString &targetFolderName);

    // The folder names the contact dialog offers; the setting NoSystemLB "1" leaves out the
    // system folders.
    QStringList ContactFolderNames();
    // Every folder name except the one contacts are copied from.
    QStringList CopyTargetNames(const QString &sourceFolderName);

    // The condition after "from v_user" for a search: the contacts filed directly in the folder,
    // or in any folder. Typed texts match literally, wildcards and quotes included.
    static SqlCondition SearchCondition(const ContactSearch &search, const QString &currentFolderCode,
                                        const SqlDialect &dialect);
    static QString unknownFolderText(const QString &name);

signals:
    void contactsChanged();

private:
    QString folderCode(const QString &name);
    QStringList names(const QString &statement, const QVariantList &values);

    TDataM &m_dm;
};
