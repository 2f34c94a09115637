#include "account/UpdateCheck.h"
#include "common/GbkCodec.h"
#include "common/HomeFolder.h"
#include "common/HttpClient.h"
#include "common/IniFile.h"
#include "common/ProgramVersion.h"
#include "common/Prompter.h"
#include "common/ProviderConfig.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStringList>
#include <QUrl>

namespace {

std::optional<QList<qulonglong>> versionParts(const QString &version)
{
    const QStringList texts = version.trimmed().split(QLatin1Char('.'));
    QList<qulonglong> parts;
    for (const QString &t : texts) {
        if (t.isEmpty() || t.size() > 18)
            return std::nullopt;
        for (QChar c : t)
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return std::nullopt;
        parts << t.toULongLong();
    }
    return parts;
}

bool isSha256Hex(const QString &text)
{
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{64}$"));
    return hex.match(text).hasMatch();
}

QString crlf()
{
    return QStringLiteral("\r\n");
}

} // namespace

std::optional<int> compareVersions(const QString &a, const QString &b)
{
    const auto pa = versionParts(a);
    const auto pb = versionParts(b);
    if (!pa || !pb)
        return std::nullopt;
    for (qsizetype i = 0; i < qMax(pa->size(), pb->size()); ++i) {
        const qulonglong x = pa->value(i, 0), y = pb->value(i, 0);
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

std::optional<UpdateInfo> UpdateInfo::parse(const QByteArray &bytes)
{
    if (bytes.size() > MaxFileBytes || bytes.contains('\0'))
        return std::nullopt;
    IniFile ini;
    ini.parse(Gbk::decodeText(bytes));
    const QString section = QStringLiteral("Update");
    if (!ini.hasSection(section))
        return std::nullopt;
    UpdateInfo info;
    info.version = ini.value(section, QStringLiteral("version")).trimmed();
    if (!compareVersions(info.version, info.version))
        return std::nullopt;
    info.date = ini.value(section, QStringLiteral("date")).trimmed();
    info.url = ini.value(section, QStringLiteral("url")).trimmed();
    if (info.url.isEmpty())
        info.url = ini.value(section, QStringLiteral("url0")).trimmed();
    // Line breaks travel as "\n" in the one-line value.
    info.message = ini.value(section, QStringLiteral("message")).trimmed();
    info.message.replace(QStringLiteral("\\n"), crlf());
    info.method = ini.intValue(section, QStringLiteral("method"), 0);
    const QString sha = ini.value(section, QStringLiteral("sha256")).trimmed().toLower();
    if (isSha256Hex(sha))
        info.sha256 = sha;
    return info;
}

std::optional<QString> updatePackageName(const QString &url)
{
    const QString name = QUrl(url).fileName();
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9._+-]{0,99}$"));
    if (!plain.match(name).hasMatch())
        return std::nullopt;
    static const char *const kinds[] = {".tar.gz", ".tgz", ".tar.xz", ".tar.bz2",  ".tar.zst",
                                        ".zip",    ".deb", ".rpm",    ".AppImage", ".run"};
    for (const char *kind : kinds)
        if (name.endsWith(QLatin1String(kind), Qt::CaseInsensitive) && name.size() > qsizetype(strlen(kind)))
            return name;
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------

UpdateDownload::UpdateDownload(QString url, QString targetPath, QString sha256, qint64 maxBytes,
                               QObject *parent)
    : QObject(parent), m_url(std::move(url)), m_target(std::move(targetPath)), m_sha256(std::move(sha256)),
      m_maxBytes(maxBytes)
{
}

UpdateDownload::~UpdateDownload()
{
    m_cancel = true;
    if (m_worker.joinable())
        m_worker.join();
}

void UpdateDownload::start()
{
    m_worker = std::thread([this] {
        const Result r = run();
        emit finished(r);
    });
}

UpdateDownload::Result UpdateDownload::run()
{
    Result result;
    // A temporary file beside the target; it only takes the target's name once verified and is
    // removed when the download fails or stops.
    QSaveFile file(m_target);
    if (!file.open(QIODevice::WriteOnly)) {
        result.outcome = Outcome::WriteFailed;
        result.detail = file.errorString();
        return result;
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    bool writeFailed = false, tooLarge = false;
    const HttpClient::Sink sink = [&](const char *data, qsizetype size) {
        if (m_cancel)
            return false;
        if (file.write(data, size) != size) {
            writeFailed = true;
            return false;
        }
        hash.addData(QByteArrayView(data, size));
        result.bytes += size;
        return true;
    };
    QElapsedTimer sinceReport;
    sinceReport.start();
    qint64 reported = -1;
    const HttpClient::Progress progressFn = [&](qint64 received, qint64 total) {
        if (m_cancel)
            return false;
        if (total > m_maxBytes) {
            tooLarge = true;
            return false;
        }
        if (received != reported && (sinceReport.elapsed() >= 100 || (total > 0 && received == total))) {
            reported = received;
            sinceReport.restart();
            emit progress(received, total);
        }
        return true;
    };
    HttpOptions options;
    options.timeoutMs = stallTimeoutMs;
    options.maxBodyBytes = m_maxBytes;
    const HttpResponse r = HttpClient::download(m_url, sink, progressFn, options);
    auto fail = [&](Outcome o, const QString &detail = QString()) {
        file.cancelWriting();
        result.outcome = o;
        result.detail = detail;
        return result;
    };
    if (m_cancel)
        return fail(Outcome::Cancelled);
    if (tooLarge || r.tooLarge)
        return fail(Outcome::TooLarge);
    if (writeFailed)
        return fail(Outcome::WriteFailed, file.errorString());
    if (r.truncated)
        return fail(Outcome::Truncated, r.errorText);
    if (r.status >= 300 || (r.completed() && r.status != 200))
        return fail(Outcome::NetworkFailed, QStringLiteral("HTTP %1").arg(r.status));
    if (!r.completed())
        return fail(Outcome::NetworkFailed, r.errorText);
    if (QString::fromLatin1(hash.result().toHex()) != m_sha256)
        return fail(Outcome::HashMismatch);
    if (!file.commit()) {
        result.outcome = Outcome::WriteFailed;
        result.detail = file.errorString();
        return result;
    }
    HomeFolder::makePrivateFile(m_target);
    result.outcome = Outcome::Saved;
    return result;
}

// ---------------------------------------------------------------------------------------------

UpdateCheck::UpdateCheck(Prompter &prompter, QObject *parent) : QObject(parent), m_prompter(prompter) {}

UpdateCheck::~UpdateCheck()
{
    if (m_fetcher.joinable())
        m_fetcher.join();
    m_download.reset();
}

std::optional<QString> UpdateCheck::newVersionNotice(const QString &newVersion) const
{
    const QChar lastChar = newVersion.isEmpty() ? QChar() : newVersion.back();
    if (lastChar < QLatin1Char('0') || lastChar > QLatin1Char('9'))
        return std::nullopt;
    const int last = lastChar.unicode() - '0';
    QString text = (productName ? productName() : QString()) + (versionName ? versionName() : QString()) +
                   QStringLiteral("有新版本推出") + crlf() + QStringLiteral("最新版本号为: ") + newVersion +
                   crlf() + QStringLiteral(" 请及时更新<点击菜单中[检查更新]>");
    if (last % 2 == 1)
        text += crlf() + crlf() + QStringLiteral("注：新版本务必立即升级！");
    return text;
}

void UpdateCheck::AnnounceNewVersion(const QString &newVersion, bool &canUpgrade)
{
    canUpgrade = false; // the quiet check never installs anything
    if (const auto notice = newVersionNotice(newVersion))
        emit infoPopupRequested(*notice);
}

UpdateCheck::Fetched UpdateCheck::fetch(const QString &url, int timeoutMs)
{
    Fetched f;
    f.url = url;
    HttpOptions o;
    o.timeoutMs = timeoutMs;
    o.maxBodyBytes = UpdateInfo::MaxFileBytes;
    const HttpResponse r = HttpClient::get(url, o);
    f.status = r.status;
    if (r.tooLarge) {
        f.garbage = true;
        return f;
    }
    if (!r.completed()) {
        f.errorText = r.errorText;
        return f;
    }
    if (r.status != 200)
        return f;
    f.info = UpdateInfo::parse(r.body);
    f.garbage = !f.info;
    return f;
}

void UpdateCheck::CheckForUpdate(bool quiet)
{
    if (m_running) {
        if (!quiet)
            m_prompter.information(QStringLiteral("正在检查更新，请稍候。"));
        return;
    }
    m_running = true;
    if (m_fetcher.joinable())
        m_fetcher.join();
    const QString url = infoUrl ? infoUrl() : ProviderConfig::load().updateInfoUrl();
    const int timeout = timeoutMs;
    m_fetcher = std::thread([this, url, timeout, quiet] {
        const Fetched f = fetch(url, timeout);
        QMetaObject::invokeMethod(
            this, [this, f, quiet] { onFetched(f, quiet); }, Qt::QueuedConnection);
    });
}

void UpdateCheck::onFetched(const Fetched &f, bool quiet)
{
    if (!quiet) {
        interactive(f);
        return;
    }
    // The quiet check says nothing about failures and never downloads.
    const QString own = ownVersion ? ownVersion() : GetProgramVersion(true);
    if (f.info && compareVersions(f.info->version, own).value_or(0) > 0) {
        bool canUpgrade = false;
        AnnounceNewVersion(f.info->version, canUpgrade);
    }
    finish();
}

void UpdateCheck::interactive(const Fetched &f)
{
    QString failure;
    if (!f.errorText.isEmpty())
        failure = QStringLiteral("检查更新失败：无法连接更新服务器（%1）。").arg(f.errorText);
    else if (f.garbage)
        failure = QStringLiteral("检查更新失败：更新信息文件无法识别。");
    else if (!f.info)
        failure = QStringLiteral("检查更新失败：服务器上没有找到更新信息文件（HTTP %1）。").arg(f.status);
    if (!failure.isEmpty()) {
        m_prompter.information(failure);
        finish();
        return;
    }
    const UpdateInfo &info = *f.info;
    const QString own = ownVersion ? ownVersion() : GetProgramVersion(true);
    if (compareVersions(info.version, own).value_or(0) <= 0) {
        m_prompter.information(QStringLiteral("当前版本 %1 已是最新版本。").arg(own));
        finish();
        return;
    }
    QString found = QStringLiteral("发现新版本：%1").arg(info.version);
    if (!info.date.isEmpty())
        found += crlf() + QStringLiteral("发布日期：%1").arg(info.date);
    found += crlf() + QStringLiteral("当前版本：%1").arg(own);
    if (!info.message.isEmpty())
        found += crlf() + crlf() + info.message;

    const QUrl base(f.url);
    const QUrl package = info.url.isEmpty() ? QUrl() : base.resolved(QUrl(info.url));
    QString refusal;
    if (!package.isValid() || package.isEmpty() ||
        (package.scheme() != QLatin1String("http") && package.scheme() != QLatin1String("https")))
        refusal = QStringLiteral("更新信息没有可用的下载地址，无法下载。");
    else if (info.sha256.isEmpty())
        refusal = QStringLiteral("更新信息缺少有效的 SHA-256 校验值，无法安全下载。");
    else if (!updatePackageName(package.toString()))
        refusal = QStringLiteral("下载地址指向的不是安装包文件，无法下载。");
    if (!refusal.isEmpty()) {
        m_prompter.information(found + crlf() + crlf() + refusal);
        finish();
        return;
    }
    if (m_prompter.question(found + crlf() + crlf() + QStringLiteral("是否现在下载新版本？")) !=
        Prompter::Answer::Yes) {
        finish();
        return;
    }
    startDownload(info, package.toString());
}

void UpdateCheck::startDownload(const UpdateInfo &info, const QString &url)
{
    QString target;
    try {
        HomeFolder::ensure();
        target = HomeFolder::file(*updatePackageName(url));
    } catch (const std::exception &) {
        m_prompter.information(QStringLiteral("无法创建主目录，不能下载安装包。"));
        finish();
        return;
    }
    m_downloadVersion = info.version;
    m_download.reset();
    m_download = std::make_unique<UpdateDownload>(url, target, info.sha256, maxPackageBytes);
    connect(m_download.get(), &UpdateDownload::finished, this, &UpdateCheck::onDownloaded,
            Qt::QueuedConnection);
    emit downloadStarted(m_download.get());
    m_download->start();
}

void UpdateCheck::onDownloaded(const UpdateDownload::Result &r)
{
    // The finished download stays until the next one: the progress dialog may still hold it.
    const QString target = m_download ? m_download->targetPath() : QString();
    using O = UpdateDownload::Outcome;
    QString text;
    switch (r.outcome) {
    case O::Saved:
        text = QStringLiteral("新版本 %1 的安装包已下载到：").arg(m_downloadVersion) + crlf() + target +
               crlf() + crlf() +
               QStringLiteral("文件大小 %1 字节，SHA-256 校验通过。本程序不会运行它，请退出程序后自行安装。")
                   .arg(r.bytes);
        break;
    case O::Cancelled:
        text = QStringLiteral("已取消下载，没有保留任何文件。");
        break;
    case O::HashMismatch:
        text = QStringLiteral("下载的文件未通过 SHA-256 校验（可能已损坏或被篡改），已删除。请稍后重试。");
        break;
    case O::Truncated:
        text = QStringLiteral("下载未完成（连接中断），已删除不完整的文件。请稍后重试。");
        break;
    case O::TooLarge:
        text = QStringLiteral("下载的文件超过大小上限，已停止下载并删除。");
        break;
    case O::WriteFailed:
        text = QStringLiteral("无法在主目录中保存安装包（%1），已删除不完整的文件。").arg(r.detail);
        break;
    case O::NetworkFailed:
        text = QStringLiteral("下载失败（%1），没有保留任何文件。请稍后重试。").arg(r.detail);
        break;
    }
    emit downloadEnded();
    m_prompter.information(text);
    finish();
}

void UpdateCheck::finish()
{
    m_running = false;
    emit checkFinished();
}
