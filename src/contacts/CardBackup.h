#pragma once
#include "common/ProviderConfig.h"
#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <atomic>
#include <optional>
#include <vector>

class TDataM;
class ContactFolders;
class ContactFields;

// Every column and row of one table, as the archive carries it.
struct CardTable {
    QStringList columns;
    std::vector<QVariantList> rows;
};

// The copy of the contact book kept on the provider's file server: the folder and contact tables
// packed into an encrypted ZIP archive under the account's name, and merged back without deleting
// or overwriting anything local. The archive's password comes from the account's own credentials,
// so one account cannot read another's customers. Questions and messages go through the prompter;
// no step changes the local book unless the whole merge succeeds.
class CardBackup : public QObject {
    Q_OBJECT
public:
    struct Account {
        QString name, password;
    };
    // Largest archive accepted from the server and largest table inside it.
    static constexpr qint64 MaxArchiveBytes = 64ll * 1024 * 1024;
    static constexpr qint64 MaxTableBytes = 256ll * 1024 * 1024;

    CardBackup(TDataM &dm, ContactFolders &folders, ContactFields &fields, QObject *parent = nullptr);

    void setServer(const ProviderConfig &config) { m_config = config; }
    // Longest wait for the server to connect or to move any data.
    void setTimeoutMs(int ms) { m_timeoutMs = ms; }
    // Set from any thread; the running step stops and nothing local changes.
    void setCancelFlag(const std::atomic_bool *cancel) { m_cancel = cancel; }

    // The steps without the database or the prompter, for a worker thread: the text to show
    // when storing failed (empty when stored), and the account's tables or why there are none.
    QString storeArchive(const Account &account, const CardTable &folders, const CardTable &contacts);
    struct Fetched {
        std::optional<std::pair<CardTable, CardTable>> tables;
        QString error;
    };
    Fetched fetchArchive(const Account &account);
    // The two tables as the local book holds them now.
    CardTable readTable(const QString &table);

    // Asks, then packs and stores the book on the server; true when uploaded.
    bool UploadCards(const Account &account);
    // Fetches the account's archive and merges it; true when merged.
    bool DownloadCards(const Account &account);
    // Folders by name, contacts by number within the matched folder, in one transaction; false
    // (with the reason shown) when nothing was changed.
    bool MergeCards(const CardTable &folders, const CardTable &contacts);

    static QString remoteName(const QString &accountName);
    static QByteArray archivePassword(const Account &account);
    static QString folderEntry() { return QStringLiteral("temp_类别表.dat"); }
    static QString contactEntry() { return QStringLiteral("temp_用户表.dat"); }
    static QString uploadQuestion()
    {
        return QStringLiteral("上传名片数据将会覆盖上次上传至服务器中的名片数据,继续上传吗?");
    }
    static QString uploadedText() { return QStringLiteral("您的名片数据上传完毕"); }
    static QString notFoundText() { return QStringLiteral("服务器未能找到以前上传的用户名片数据"); }
    static QString mergedText() { return QStringLiteral("已经获取完毕，并更新入本地数据库"); }
    static QString unreadableText()
    {
        return QStringLiteral(
            "服务器上的名片数据已损坏，或不是本帐号上传的，无法读取。本地名片数据没有改变。");
    }
    static QString notLoggedInText() { return QStringLiteral("请先登录，再上传或下载名片数据。"); }
    static QString cancelledText() { return QStringLiteral("操作已取消，本地名片数据没有改变。"); }

    // The archive of the two tables, and back; nullopt when the bytes are no intact archive of
    // that password (truncated, altered, too large or another account's).
    static QByteArray packArchive(const CardTable &folders, const CardTable &contacts,
                                  const QByteArray &password);
    static std::optional<std::pair<CardTable, CardTable>> readArchive(const QByteArray &archive,
                                                                      const QByteArray &password);

signals:
    // stage is shown to the user; total 0 when unknown.
    void progress(const QString &stage, qint64 done, qint64 total);
    // Folders or contacts were added: the tree recounts and reloads.
    void cardsMerged();

private:
    bool cancelled() const { return m_cancel && m_cancel->load(); }
    // The text to show for a failed transfer; empty when it succeeded.
    QString transfer(const QString &remote, QByteArray *download, const QByteArray *upload);

    TDataM &m_dm;
    ContactFolders &m_folders;
    ContactFields &m_fields;
    ProviderConfig m_config;
    int m_timeoutMs = 30000;
    const std::atomic_bool *m_cancel = nullptr;
};
