#pragma once
#include <QByteArray>
#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

class Prompter;

// The update information file: INI section [Update] on the provider's web server.
struct UpdateInfo {
    QString version;
    QString date;
    QString url; // "url", else "url0"; may be relative to the information file
    QString message;
    int method = 0;
    QString sha256; // lower-case hexadecimal; empty when missing or malformed

    static constexpr qsizetype MaxFileBytes = 64 * 1024;
    // nullopt when the bytes are no information file (binary, too large, no [Update] with a
    // dotted numeric version).
    static std::optional<UpdateInfo> parse(const QByteArray &bytes);
};

// Dotted version numbers compared part by part as numbers ("4.1.0.10" > "4.1.0.9"); missing parts
// count as 0. nullopt when either side is not made of numbers and dots.
std::optional<int> compareVersions(const QString &a, const QString &b);

// Downloads one package on a worker thread into a temporary file next to its target, keeps it
// under the target name only when its SHA-256 matches, and removes every trace otherwise.
class UpdateDownload : public QObject {
    Q_OBJECT
public:
    enum class Outcome { Saved, Cancelled, HashMismatch, Truncated, TooLarge, WriteFailed, NetworkFailed };
    struct Result {
        Outcome outcome = Outcome::NetworkFailed;
        QString detail; // the transport's error text, or the file's
        qint64 bytes = 0;
    };

    UpdateDownload(QString url, QString targetPath, QString sha256, qint64 maxBytes,
                   QObject *parent = nullptr);
    ~UpdateDownload() override; // stops and waits for the worker

    QString targetPath() const { return m_target; }
    QString url() const { return m_url; }
    void start();
    // Honoured within a second, also while the server sends nothing.
    void cancel() { m_cancel = true; }
    bool cancelRequested() const { return m_cancel; }
    int stallTimeoutMs = 60000;

signals:
    // From the worker thread; total is 0 while unknown.
    void progress(qint64 received, qint64 total);
    void finished(UpdateDownload::Result result);

private:
    Result run();

    QString m_url, m_target, m_sha256;
    qint64 m_maxBytes;
    std::atomic<bool> m_cancel{false};
    std::thread m_worker;
};

// Asks the provider's web server whether a newer program version exists. The quiet check only
// announces a newer version in the pop-up; the interactive one reports what it found, asks, and
// downloads the package into the home folder. Nothing it downloads is ever run.
class UpdateCheck : public QObject {
    Q_OBJECT
public:
    explicit UpdateCheck(Prompter &prompter, QObject *parent = nullptr);
    ~UpdateCheck() override;

    void CheckForUpdate(bool quiet);
    // The quiet check's found-new-version handler: the notice goes to the pop-up, canUpgrade is
    // always false. A version not ending in a digit shows nothing.
    void AnnounceNewVersion(const QString &newVersion, bool &canUpgrade);
    // The pop-up's text for a version, nullopt when its last character is not a digit.
    std::optional<QString> newVersionNotice(const QString &newVersion) const;

    bool running() const { return m_running; }

    // Where the information file is; unset: the provider's address of the home folder's provider.ini.
    std::function<QString()> infoUrl;
    // The own version; unset: the program's four-part version.
    std::function<QString()> ownVersion;
    // ProductName and VersionName of the branding.
    std::function<QString()> productName, versionName;
    int timeoutMs = 15000;
    qint64 maxPackageBytes = qint64(1) << 30;

signals:
    // The notice for ShowInfoPopup.
    void infoPopupRequested(const QString &text);
    // A download runs; the progress dialog follows it and may cancel it.
    void downloadStarted(UpdateDownload *download);
    // The download has ended, before its outcome is reported: the progress dialog goes first, so
    // the message is not shown over it.
    void downloadEnded();
    // The check (and its download, if any) is over.
    void checkFinished();

private:
    struct Fetched {
        std::optional<UpdateInfo> info;
        long status = 0;
        QString errorText;
        bool garbage = false;
        QString url;
    };
    static Fetched fetch(const QString &url, int timeoutMs);
    void onFetched(const Fetched &f, bool quiet);
    void interactive(const Fetched &f);
    void startDownload(const UpdateInfo &info, const QString &url);
    void onDownloaded(const UpdateDownload::Result &r);
    void finish();

    Prompter &m_prompter;
    bool m_running = false;
    std::thread m_fetcher;
    std::unique_ptr<UpdateDownload> m_download;
    QString m_downloadVersion;
};

// The package's name in the home folder, from the last part of its address; nullopt when that is
// no plain package name (so a hostile address cannot overwrite the program's own files).
std::optional<QString> updatePackageName(const QString &url);
