#pragma once
#include <QObject>
#include <QString>
#include <vector>

class TDataM;

// The contact book's look-ups and whole-contact operations that need no dialog: finding a
// contact by number, filing a new number, deleting, and the folder rows the tree shows.
class ContactBook : public QObject {
    Q_OBJECT
public:
    explicit ContactBook(TDataM &dm, QObject *parent = nullptr);

    struct Folder {
        QString code, name, parent;
        qint64 count = 0;
        QString label() const { return name + QLatin1Char('(') + QString::number(count) + QLatin1Char(')'); }
    };
    // The folders in code order (so a parent comes before its children); without the system
    // folders and everything below them when noSystemFolders.
    std::vector<Folder> LoadFolders(bool noSystemFolders);
    // The NoSystemLB setting.
    bool hidesSystemFolders();

    QString ContactNameByNumber(const QString &number);
    QString FolderNameByNumber(const QString &number);
    struct Found {
        QString folderName, name;
    };
    // A leading "86" is cut first; the first contact of that number when it is filed several times.
    Found LookupContactByNumber(const QString &number);
    // A number that is no contact yet is filed in folder "03" as "新联系人"; true when filed.
    bool AddAsNewContact(const QString &number);

    // Ask, then delete; true when deleted.
    bool DeleteContact(qint64 id, const QString &number);
    bool DeleteContacts(const std::vector<qint64> &ids);

signals:
    // Contacts were added or removed: the tree recounts.
    void contactsChanged();

private:
    TDataM &m_dm;
};
