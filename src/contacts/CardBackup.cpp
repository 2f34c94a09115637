/*
 * Backs up the two contact tables (类别表 and 用户表) to an FTP server as a password-protected zip, and
 * merges a downloaded backup into the local database. On upload, readTable turns each table into
 * columns and rows. tableBytes serialises them to tagged JSON, deflateRaw and encrypt seal each
 * entry, packArchive writes the entries raw with minizip, and transfer sends the zip under a side
 * name before renaming it. On download, transfer fills memory up to MaxArchiveBytes, readArchive
 * checks, decrypts and inflates each entry, and parseTable rebuilds the tables. MergeCards then
 * adds the folders and contacts that are missing locally. The archive password is derived from the
 * account's name and password; progress goes out through the progress signal, and m_cancel or
 * cancelled() stops the work.
 */
#include "contacts/CardBackup.h"
#include "common/Prompter.h"
#include "common/VelaroError.h"
#include "contacts/ContactFields.h"
#include "contacts/ContactFolders.h"
#include "store/PreparedSql.h"
#include "store/SqlDialect.h"
#include "store/dm.h"
#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QUrl>
#include <curl/curl.h>
#include <minizip/unzip.h>
#include <minizip/zip.h>
#include <mutex>
#include <zlib.h>

namespace {

// The tag written into every table's JSON and demanded by parseTable, so that other JSON is
// refused.
const QString kFormat = QStringLiteral("velaro-cards");
const QString kTimeFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");

// Null or invalid values become JSON null, integer types become numbers, and dates become text.
// Everything else becomes its string form, so its type is not kept across a round trip.
QJsonValue toJson(const QVariant &v)
{
    if (v.isNull() || !v.isValid())
        return QJsonValue::Null;
    switch (v.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return QJsonValue(v.toLongLong());
    case QMetaType::Double:
        return QJsonValue(v.toDouble());
    case QMetaType::Bool:
        // Stored as 1/0 so fromJson reads it back as an integer.
        return QJsonValue(v.toBool() ? 1 : 0);
    case QMetaType::QDateTime:
        return QJsonValue(v.toDateTime().toString(kTimeFormat));
    case QMetaType::QDate:
        return QJsonValue(v.toDate().toString(QStringLiteral("yyyy-MM-dd")));
    default:
        return QJsonValue(v.toString());
    }
}

// A whole-valued number such as 3.0 comes back as qint64 3, while 2.5 stays a double. Strings stay
// strings; null, booleans, arrays and objects become an empty QVariant, and dates come back as
// plain strings.
QVariant fromJson(const QJsonValue &v)
{
    if (v.isDouble()) {
        const double d = v.toDouble();
        if (d == double(qint64(d)))
            return QVariant(qint64(d));
        return QVariant(d);
    }
    if (v.isString())
        return QVariant(v.toString());
    return QVariant();
}

QByteArray tableBytes(const QString &name, const CardTable &t)
{
    QJsonArray rows;
    for (const QVariantList &r : t.rows) {
        QJsonArray row;
        for (const QVariant &v : r)
            row.append(toJson(v));
        rows.append(row);
    }
    QJsonObject o{{QStringLiteral("format"), kFormat},
                  {QStringLiteral("table"), name},
                  {QStringLiteral("columns"), QJsonArray::fromStringList(t.columns)},
                  {QStringLiteral("rows"), rows}};
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// Any flaw rejects the whole table: bad JSON, a non-object, a wrong tag or table name, non-array
// columns or rows, a blank column name, or a row whose width differs from the column count.
std::optional<CardTable> parseTable(const QString &name, const QByteArray &bytes)
{
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();
    if (o.value(QStringLiteral("format")).toString() != kFormat ||
        o.value(QStringLiteral("table")).toString() != name ||
        !o.value(QStringLiteral("columns")).isArray() || !o.value(QStringLiteral("rows")).isArray())
        return std::nullopt;
    CardTable t;
    for (const QJsonValue &c : o.value(QStringLiteral("columns")).toArray()) {
        if (!c.isString() || c.toString().trimmed().isEmpty())
            return std::nullopt;
        t.columns << c.toString();
    }
    for (const QJsonValue &r : o.value(QStringLiteral("rows")).toArray()) {
        const QJsonArray a = r.toArray();
        // A non-array row converts to an empty array, so the isArray test catches it even when the
        // table has no columns.
        if (!r.isArray() || a.size() != t.columns.size())
            return std::nullopt;
        QVariantList row;
        row.reserve(a.size());
        for (const QJsonValue &v : a)
            row << fromJson(v);
        t.rows.push_back(std::move(row));
    }
    return t;
}

// The stored name is trimmed and compared case-insensitively; -1 when absent, which cell() turns
// into an empty string.
int columnOf(const CardTable &t, const QString &name)
{
    for (int i = 0; i < t.columns.size(); ++i)
        if (t.columns[i].trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

QString cell(const QVariantList &row, int column)
{
    // QVariantList::value gives an invalid QVariant past the end, so a short row also yields an
    // empty string.
    return column < 0 ? QString() : row.value(column).toString().trimmed();
}

// Traditional PKWARE encryption, done here because the system's minizip is built without it.
class ZipCrypto {
public:
    // The three keys start from fixed values and are then advanced by each password byte in turn.
    explicit ZipCrypto(const QByteArray &password)
    {
        for (char c : password)
            update(uint8_t(c));
    }
    // Both directions feed the plaintext byte into update, so encryption and decryption stay in
    // step only if bytes are processed in the same order from the same password.
    uint8_t encrypt(uint8_t plain)
    {
        const uint8_t c = plain ^ stream();
        update(plain);
        return c;
    }
    uint8_t decrypt(uint8_t cipher)
    {
        const uint8_t p = cipher ^ stream();
        update(p);
        return p;
    }

private:
    // One byte step of CRC-32 using zlib's lookup table.
    uint32_t crc(uint32_t c, uint8_t b) const { return uint32_t(m_table[(c ^ b) & 0xff]) ^ (c >> 8); }
    void update(uint8_t b)
    {
        m_k0 = crc(m_k0, b);
        m_k1 = (m_k1 + (m_k0 & 0xff)) * 134775813u + 1;
        m_k2 = crc(m_k2, uint8_t(m_k1 >> 24));
    }
    uint8_t stream() const
    {
        // Each keystream byte depends only on the low 16 bits of k2.
        const uint32_t t = (m_k2 | 2) & 0xffff;
        return uint8_t((t * (t ^ 1)) >> 8);
    }
    const z_crc_t *m_table = get_crc_table();
    uint32_t m_k0 = 0x12345678u, m_k1 = 0x23456789u, m_k2 = 0x34567890u;
};

// Negative window bits produce a raw deflate stream with no zlib header or trailer, which is the
// form a zip entry stores.
QByteArray deflateRaw(const QByteArray &bytes)
{
    z_stream z{};
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw VelaroError(QStringLiteral("无法压缩名片数据，名片数据没有上传。"));
    // deflateBound gives the worst-case output size, so a single deflate call with Z_FINISH must
    // reach Z_STREAM_END; anything else throws.
    QByteArray out(qsizetype(deflateBound(&z, uLong(bytes.size()))), Qt::Uninitialized);
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.constData()));
    z.avail_in = uInt(bytes.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = uInt(out.size());
    const int rc = deflate(&z, Z_FINISH);
    out.truncate(qsizetype(z.total_out));
    deflateEnd(&z);
    if (rc != Z_STREAM_END)
        throw VelaroError(QStringLiteral("无法压缩名片数据，名片数据没有上传。"));
    return out;
}

// The 12-byte header ends with the checksum's high byte, which lets a reader tell a wrong password.
QByteArray encrypt(const QByteArray &compressed, const QByteArray &password, uint32_t crc)
{
    ZipCrypto z(password);
    QByteArray out;
    out.reserve(compressed.size() + 12);
    // Eleven random bytes go through the cipher first, so identical data under the same password
    // encrypts differently each time.
    for (int i = 0; i < 11; ++i)
        out.append(char(z.encrypt(uint8_t(QRandomGenerator::global()->bounded(256)))));
    // For a checksum of 0xA1B2C3D4 this header byte is 0xA1.
    out.append(char(z.encrypt(uint8_t(crc >> 24))));
    for (char c : compressed)
        out.append(char(z.encrypt(uint8_t(c))));
    return out;
}

// Decrypts and inflates one entry; nullopt unless the password fits and exactly `size` bytes with
// that checksum come out. Never inflates beyond the declared size.
std::optional<QByteArray> open(const QByteArray &sealed, const QByteArray &password, uint32_t crc,
                               qint64 size)
{
    // The whole entry is decrypted before anything is checked; callers must pass at least the 12
    // header bytes, which readArchive ensures.
    ZipCrypto z(password);
    QByteArray data(sealed.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < sealed.size(); ++i)
        data[i] = char(z.decrypt(uint8_t(sealed[i])));
    // With a wrong password this byte still matches about once in 256 tries, so the size and
    // checksum tests below remain necessary.
    if (uint8_t(data[11]) != uint8_t(crc >> 24))
        return std::nullopt;
    z_stream s{};
    if (inflateInit2(&s, -MAX_WBITS) != Z_OK)
        return std::nullopt;
    // One spare byte lets oversized data show itself: with size 1000, a stream that inflates to
    // 1001 bytes ends with produced 1001 and is refused, and a longer one cannot reach
    // Z_STREAM_END.
    QByteArray out(size + 1, Qt::Uninitialized);
    s.next_in = reinterpret_cast<Bytef *>(data.data() + 12);
    s.avail_in = uInt(data.size() - 12);
    s.next_out = reinterpret_cast<Bytef *>(out.data());
    s.avail_out = uInt(out.size());
    const int rc = inflate(&s, Z_FINISH);
    const qint64 produced = qint64(s.total_out);
    inflateEnd(&s);
    if (rc != Z_STREAM_END || produced != size)
        return std::nullopt;
    out.truncate(size);
    // The checksum is taken over the inflated bytes and must equal the one recorded for the entry.
    if (crc32(0L, reinterpret_cast<const Bytef *>(out.constData()), uInt(out.size())) != crc)
        return std::nullopt;
    return out;
}

void curlInit()
{
    // curl_global_init is not thread-safe, so call_once runs it exactly once per process.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// State shared between transfer() and the libcurl callbacks for one transfer. Only download or
// upload is set; uploaded is the read offset into upload; tooLarge is set by writeBytes; cancel is
// polled by the progress callback; and owner emits the progress signal.
struct Transfer {
    QByteArray *download = nullptr;
    const QByteArray *upload = nullptr;
    qint64 uploaded = 0;
    bool tooLarge = false;
    const std::atomic_bool *cancel = nullptr;
    CardBackup *owner = nullptr;
};

size_t writeBytes(char *data, size_t size, size_t count, void *user)
{
    auto *t = static_cast<Transfer *>(user);
    const qint64 n = qint64(size * count);
    // Returning a count other than the one handed in makes libcurl abort with a write error;
    // tooLarge lets transfer() tell the size limit apart from other write failures.
    if (t->download->size() + n > CardBackup::MaxArchiveBytes) {
        t->tooLarge = true;
        return 0;
    }
    t->download->append(data, n);
    return size_t(n);
}

size_t readBytes(char *buffer, size_t size, size_t count, void *user)
{
    auto *t = static_cast<Transfer *>(user);
    // Copies at most what is left of the upload; returning 0 tells libcurl the upload is finished.
    const qint64 n = std::min<qint64>(qint64(size * count), t->upload->size() - t->uploaded);
    memcpy(buffer, t->upload->constData() + t->uploaded, size_t(n));
    t->uploaded += n;
    return size_t(n);
}

} // namespace

CardBackup::CardBackup(TDataM &dm, ContactFolders &folders, ContactFields &fields, QObject *parent)
    : QObject(parent), m_dm(dm), m_folders(folders), m_fields(fields), m_config(ProviderConfig::load())
{
}

QString CardBackup::remoteName(const QString &accountName)
{
    // The account name is trimmed: " bob " gives "bob_CardsData.zip".
    return accountName.trimmed() + QStringLiteral("_CardsData.zip");
}

QByteArray CardBackup::archivePassword(const Account &account)
{
    // Only someone who can log in as the account can read its archive.
    QCryptographicHash h(QCryptographicHash::Sha256);
    // The tag, the trimmed name, a newline and the password are hashed in this order. Changing any
    // part, including a changed account password, makes older archives unreadable.
    h.addData(QByteArrayLiteral("velaro-cards\n"));
    h.addData(account.name.trimmed().toUtf8());
    h.addData(QByteArrayLiteral("\n"));
    h.addData(account.password.toUtf8());
    // The first 32 hex characters of the SHA-256 digest (128 bits) serve as the zip password.
    return h.result().toHex().left(32);
}

QByteArray CardBackup::packArchive(const CardTable &folders, const CardTable &contacts,
                                   const QByteArray &password)
{
    // minizip writes to a path, so the zip is built in a temporary directory that is removed when
    // dir goes out of scope, after readAll.
    QTemporaryDir dir;
    if (!dir.isValid())
        throw VelaroError(QStringLiteral("无法创建临时文件夹，名片数据没有上传。"));
    const QString path = dir.filePath(QStringLiteral("cards.zip"));
    zipFile zf = zipOpen64(QFile::encodeName(path).constData(), APPEND_STATUS_CREATE);
    if (!zf)
        throw VelaroError(QStringLiteral("无法创建名片数据压缩文件，名片数据没有上传。"));
    bool ok = true;
    auto add = [&](const QString &entry, const QByteArray &bytes) {
        // Each entry is stamped with the current local time, month counted from 0 as in struct tm.
        zip_fileinfo info{};
        const QDateTime now = QDateTime::currentDateTime();
        info.tmz_date.tm_year = uInt(now.date().year());
        info.tmz_date.tm_mon = uInt(now.date().month() - 1);
        info.tmz_date.tm_mday = uInt(now.date().day());
        info.tmz_date.tm_hour = uInt(now.time().hour());
        info.tmz_date.tm_min = uInt(now.time().minute());
        info.tmz_date.tm_sec = uInt(now.time().second());
        // The checksum is taken over the uncompressed JSON; it seeds the encryption header and is
        // recorded for the entry.
        const uLong crc = crc32(0L, reinterpret_cast<const Bytef *>(bytes.constData()), uInt(bytes.size()));
        const QByteArray sealed = encrypt(deflateRaw(bytes), password, uint32_t(crc));
        // The entry is written as it is (deflated and encrypted here); bit 0 marks it encrypted,
        // bit 11 a UTF-8 name.
        ok = ok &&
             zipOpenNewFileInZip4_64(zf, entry.toUtf8().constData(), &info, nullptr, 0, nullptr, 0, nullptr,
                                     Z_DEFLATED, Z_DEFAULT_COMPRESSION, 1, -MAX_WBITS, DEF_MEM_LEVEL,
                                     Z_DEFAULT_STRATEGY, nullptr, 0, 0, (1 << 11) | 1, 0) == ZIP_OK;
        // Because the entry was opened raw, minizip stores these bytes without compressing them
        // again.
        ok = ok && zipWriteInFileInZip(zf, sealed.constData(), unsigned(sealed.size())) == ZIP_OK;
        // A raw entry needs its uncompressed size and checksum supplied here, since minizip never
        // saw the original bytes.
        ok = ok && zipCloseFileInZipRaw64(zf, ZPOS64_T(bytes.size()), crc) == ZIP_OK;
    };
    add(folderEntry(), tableBytes(QStringLiteral("类别表"), folders));
    add(contactEntry(), tableBytes(QStringLiteral("用户表"), contacts));
    // zipClose runs even after an earlier failure so the handle is released; ok keeps any earlier
    // failure.
    ok = zipClose(zf, nullptr) == ZIP_OK && ok;
    QFile f(path);
    if (!ok || !f.open(QIODevice::ReadOnly))
        throw VelaroError(QStringLiteral("无法创建名片数据压缩文件，名片数据没有上传。"));
    return f.readAll();
}

std::optional<std::pair<CardTable, CardTable>> CardBackup::readArchive(const QByteArray &archive,
                                                                       const QByteArray &password)
{
    // Oversized input is refused before anything touches the disk.
    if (archive.size() > MaxArchiveBytes)
        return std::nullopt;
    QTemporaryDir dir;
    if (!dir.isValid())
        return std::nullopt;
    const QString path = dir.filePath(QStringLiteral("cards.zip"));
    {
        // The inner scope closes the file before unzOpen64 opens it by path.
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(archive) != archive.size())
            return std::nullopt;
    }
    unzFile uf = unzOpen64(QFile::encodeName(path).constData());
    if (!uf)
        return std::nullopt;
    std::optional<CardTable> folders, contacts;
    bool ok = true;
    int entries = 0;
    // The loop stops at the first refused entry or when the archive has no more entries.
    for (int r = unzGoToFirstFile(uf); ok && r == UNZ_OK; r = unzGoToNextFile(uf)) {
        unz_file_info64 info{};
        // Reading at most sizeof(name)-1 bytes keeps the name null-terminated; a longer name is
        // cut short and then matches neither table.
        char name[256] = {0};
        // Only the two tables belong in the archive; anything else is not ours.
        if (++entries > 2 ||
            unzGetCurrentFileInfo64(uf, &info, name, sizeof(name) - 1, nullptr, 0, nullptr, 0) != UNZ_OK ||
            qint64(info.uncompressed_size) > MaxTableBytes ||
            qint64(info.compressed_size) > MaxArchiveBytes || info.compressed_size < 12 ||
            info.compression_method != Z_DEFLATED || !(info.flag & 1)) {
            ok = false;
            break;
        }
        const QString entry = QString::fromUtf8(name);
        const bool isFolders = entry == folderEntry(), isContacts = entry == contactEntry();
        int method = 0, level = 0;
        // Unknown names and a second copy of either table are refused. Passing raw=1 hands back
        // the stored bytes without inflating them, so open() does the decryption and inflation
        // itself.
        if ((!isFolders && !isContacts) || (isFolders && folders) || (isContacts && contacts) ||
            unzOpenCurrentFile2(uf, &method, &level, 1) != UNZ_OK) {
            ok = false;
            break;
        }
        QByteArray sealed(qsizetype(info.compressed_size), Qt::Uninitialized);
        qint64 got = 0;
        // Reads in chunks of at most 1 MiB; a short or failed read leaves got below the size and
        // the entry is refused.
        while (got < sealed.size()) {
            const int n = unzReadCurrentFile(uf, sealed.data() + got,
                                             unsigned(std::min<qint64>(1 << 20, sealed.size() - got)));
            if (n <= 0)
                break;
            got += n;
        }
        unzCloseCurrentFile(uf);
        // The password, the inflated size and the checksum must all agree.
        const std::optional<QByteArray> bytes =
            got == sealed.size() ? open(sealed, password, uint32_t(info.crc), qint64(info.uncompressed_size))
                                 : std::nullopt;
        if (!bytes) {
            ok = false;
            break;
        }
        if (isFolders)
            folders = parseTable(QStringLiteral("类别表"), *bytes);
        else
            contacts = parseTable(QStringLiteral("用户表"), *bytes);
        // A table that fails parseTable rejects the whole archive.
        if (!(isFolders ? folders.has_value() : contacts.has_value()))
            ok = false;
    }
    unzClose(uf);
    // Both tables must be present; an archive holding only one is unreadable.
    if (!ok || !folders || !contacts)
        return std::nullopt;
    return std::make_pair(std::move(*folders), std::move(*contacts));
}

// Columns come in the query record's order and each row keeps the database's own QVariant values,
// which toJson later converts.
CardTable CardBackup::readTable(const QString &table)
{
    CardTable t;
    QSqlQuery q = m_dm.db().newQuery();
    m_dm.db().ExecSqlOn(q, QStringLiteral("select * from ") + table, true);
    const QSqlRecord rec = q.record();
    for (int i = 0; i < rec.count(); ++i)
        t.columns << rec.fieldName(i);
    while (q.next()) {
        QVariantList row;
        row.reserve(rec.count());
        for (int i = 0; i < rec.count(); ++i)
            row << q.value(i);
        t.rows.push_back(std::move(row));
    }
    return t;
}

// Performs one FTP transfer: a download into *download when download is set, otherwise an upload
// of *upload. Returns an empty string on success, or text for the user.
QString CardBackup::transfer(const QString &remote, QByteArray *download, const QByteArray *upload)
{
    curlInit();
    CURL *curl = curl_easy_init();
    if (!curl)
        return QStringLiteral("无法初始化与名片备份服务器的连接。");
    Transfer t;
    t.download = download;
    t.upload = upload;
    t.cancel = m_cancel;
    t.owner = this;
    const QString base = QStringLiteral("ftp://%1:%2/").arg(m_config.ftpHost).arg(m_config.ftpPort);
    // A new upload goes under a side name first and replaces the old archive only once complete.
    const QString sideName = remote + QStringLiteral(".part");
    // The file name is percent-encoded so spaces and non-ASCII characters form a valid URL path.
    const QByteArray url =
        (base + QString::fromLatin1(QUrl::toPercentEncoding(upload ? sideName : remote))).toUtf8();
    const QByteArray user = m_config.ftpUser.toUtf8(), pass = m_config.ftpPassword.toUtf8();
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
    // Stops libcurl from using signals for its timeouts, which is needed when it runs off the main
    // thread.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // An empty proxy string turns proxy use off, including proxies set through environment
    // variables.
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_USERNAME, user.constData());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, pass.constData());
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, long(m_timeoutMs));
    // Set in whole seconds and never below 1: m_timeoutMs 500 gives 1 second, and 15000 gives 15.
    curl_easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, long(std::max(1, m_timeoutMs / 1000)));
    // A stalled transfer ends; a slow but moving one of a large book does not.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, long(std::max(1, m_timeoutMs / 1000)));
    // Progress callbacks run only with NOPROGRESS off; they also carry the cancel check.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(
        curl, CURLOPT_XFERINFOFUNCTION,
        +[](void *user, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t ulTotal, curl_off_t ulNow) {
            auto *t = static_cast<Transfer *>(user);
            if (t->cancel && t->cancel->load())
                return 1;
            if (t->upload)
                emit t->owner->progress(QStringLiteral("正在上传名片数据"), qint64(ulNow), qint64(ulTotal));
            else
                emit t->owner->progress(QStringLiteral("正在下载名片数据"), qint64(dlNow), qint64(dlTotal));
            return 0;
        });
    struct curl_slist *rename = nullptr;
    QByteArray rnfr, rnto;
    if (upload) {
        curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, readBytes);
        curl_easy_setopt(curl, CURLOPT_READDATA, &t);
        curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, curl_off_t(upload->size()));
        rnfr = ("RNFR " + sideName).toUtf8();
        rnto = ("RNTO " + remote).toUtf8();
        rename = curl_slist_append(rename, rnfr.constData());
        rename = curl_slist_append(rename, rnto.constData());
        // POSTQUOTE commands run only after the upload itself succeeds, so the rename from the
        // side name happens only for a complete file.
        curl_easy_setopt(curl, CURLOPT_POSTQUOTE, rename);
    } else {
        // Refuses a download whose announced size is too large; writeBytes covers a server that
        // announces no size.
        curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(MaxArchiveBytes));
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeBytes);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    }
    const CURLcode rc = curl_easy_perform(curl);
    // The error buffer's text is more specific than the generic one for rc, and both are read
    // before cleanup.
    const QString detail = QString::fromUtf8(errbuf[0] ? errbuf : curl_easy_strerror(rc));
    curl_easy_cleanup(curl);
    curl_slist_free_all(rename);
    switch (rc) {
    case CURLE_OK:
        return QString();
    case CURLE_ABORTED_BY_CALLBACK:
        return cancelledText();
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
        return QStringLiteral("无法连接名片备份服务器 %1:%2，请检查网络后重试。（%3）")
            .arg(m_config.ftpHost)
            .arg(m_config.ftpPort)
            .arg(detail);
    case CURLE_LOGIN_DENIED:
        return QStringLiteral("名片备份服务器拒绝登录，请与服务商联系。（%1）").arg(detail);
    case CURLE_OPERATION_TIMEDOUT:
        return QStringLiteral("名片备份服务器长时间没有响应，操作已中止。（%1）").arg(detail);
    case CURLE_REMOTE_FILE_NOT_FOUND:
        // On upload this code means the server would not accept the path; on download it means no
        // backup exists for the account.
        return upload ? QStringLiteral("名片备份服务器拒绝保存名片数据。（%1）").arg(detail) : notFoundText();
    case CURLE_FILESIZE_EXCEEDED:
    case CURLE_WRITE_ERROR:
        // Only a download hitting the size limit gets the size message; other write errors, and
        // every upload, fall through to the generic text.
        if (!upload && (t.tooLarge || rc == CURLE_FILESIZE_EXCEEDED))
            return QStringLiteral("服务器上的名片数据过大，已拒绝读取。本地名片数据没有改变。");
        [[fallthrough]];
    default:
        return QStringLiteral("与名片备份服务器传输名片数据失败。（%1）").arg(detail);
    }
}

QString CardBackup::storeArchive(const Account &account, const CardTable &folders, const CardTable &contacts)
{
    // A total of 0 signals that progress is indeterminate.
    emit progress(QStringLiteral("正在打包名片数据"), 0, 0);
    QByteArray archive;
    try {
        archive = packArchive(folders, contacts, archivePassword(account));
    } catch (const VelaroError &e) {
        return e.text();
    }
    // A cancel requested during packing skips the network entirely.
    const QString error =
        cancelled() ? cancelledText() : transfer(remoteName(account.name), nullptr, &archive);
    // Any cancellation, whether seen here or by the progress callback, is reported with
    // upload-specific text.
    return error == cancelledText() ? QStringLiteral("操作已取消，名片数据没有上传。") : error;
}

// tables is set only when both the download and readArchive succeed. A wrong password, damaged
// data and a foreign archive all give the same unreadable text.
CardBackup::Fetched CardBackup::fetchArchive(const Account &account)
{
    Fetched f;
    QByteArray archive;
    f.error = transfer(remoteName(account.name), &archive, nullptr);
    if (!f.error.isEmpty())
        return f;
    emit progress(QStringLiteral("正在解开名片数据"), 0, 0);
    f.tables = readArchive(archive, archivePassword(account));
    if (!f.tables)
        f.error = unreadableText();
    return f;
}

// Confirms with the user before checking the login, then reads both tables. Any VelaroError from
// reading, packing or sending ends as a single message.
bool CardBackup::UploadCards(const Account &account)
{
    Prompter &p = m_dm.prompter();
    if (p.question(uploadQuestion(), Prompter::Buttons::YesNo, QStringLiteral("提示")) !=
        Prompter::Answer::Yes)
        return false;
    if (account.name.trimmed().isEmpty()) {
        p.information(notLoggedInText());
        return false;
    }
    QString error;
    try {
        const CardTable folders = readTable(QStringLiteral("类别表"));
        const CardTable contacts = readTable(QStringLiteral("用户表"));
        error = storeArchive(account, folders, contacts);
    } catch (const VelaroError &e) {
        error = e.text();
    }
    p.information(error.isEmpty() ? uploadedText() : error);
    return error.isEmpty();
}

// No confirmation is asked before downloading. MergeCards reports its own failures, so a false
// result from it is returned without a further message.
bool CardBackup::DownloadCards(const Account &account)
{
    Prompter &p = m_dm.prompter();
    if (account.name.trimmed().isEmpty()) {
        p.information(notLoggedInText());
        return false;
    }
    const Fetched f = fetchArchive(account);
    if (!f.tables) {
        p.information(f.error);
        return false;
    }
    if (!MergeCards(f.tables->first, f.tables->second))
        return false;
    p.information(mergedText());
    return true;
}

bool CardBackup::MergeCards(const CardTable &folders, const CardTable &contacts)
{
    Prompter &p = m_dm.prompter();
    AccountDatabase &db = m_dm.db();
    // Fields are created first (in their own step, as the user confirms them); the folders and
    // contacts then go in together or not at all.
    if (!contacts.rows.empty() && m_fields.EnsureCustomColumns(contacts.columns) == -1) {
        p.information(cancelledText());
        return false;
    }
    QStringList local;
    try {
        local = m_dm.schema().contactTableColumns();
    } catch (const VelaroError &e) {
        p.information(e.text());
        return false;
    }
    // Downloaded column -> local spelling; 编号 is the local key and 类别 is mapped.
    std::vector<std::pair<int, QString>> copied;
    // Maps downloaded column index to local column name, keeping only columns that exist locally.
    // 编号, 类别 and 手机 are skipped because the insert supplies 类别 and 手机 itself. When two downloaded
    // columns match the same local name (such as "姓名" and " 姓名 "), the first one wins.
    for (int i = 0; i < contacts.columns.size(); ++i) {
        const QString name = contacts.columns[i].trimmed();
        if (name.compare(QStringLiteral("编号"), Qt::CaseInsensitive) == 0 ||
            name.compare(QStringLiteral("类别"), Qt::CaseInsensitive) == 0 ||
            name.compare(QStringLiteral("手机"), Qt::CaseInsensitive) == 0)
            continue;
        for (const QString &l : local)
            if (l.compare(name, Qt::CaseInsensitive) == 0) {
                if (std::none_of(copied.begin(), copied.end(), [&](const auto &c) { return c.second == l; }))
                    copied.emplace_back(i, l);
                break;
            }
    }
    // With copied = [(3, 姓名), (5, 地址)] this becomes "insert into 用户表 (类别,手机,<quoted 姓名>,<quoted
    // 地址>) values (?,?,?,?)".
    QString insert = QStringLiteral("insert into 用户表 (类别,手机");
    QString marks = QStringLiteral("?,?");
    for (const auto &c : copied) {
        insert += QLatin1Char(',') + SqlDialect::quoteIdent(c.second);
        marks += QStringLiteral(",?");
    }
    insert += QStringLiteral(") values (") + marks + QLatin1Char(')');

    // A missing column gives -1, and cell() then reads every value in it as an empty string.
    const int fCode = columnOf(folders, QStringLiteral("编码")),
              fName = columnOf(folders, QStringLiteral("名称")),
              fCount = columnOf(folders, QStringLiteral("数量"));
    const int cNumber = columnOf(contacts, QStringLiteral("手机")),
              cFolder = columnOf(contacts, QStringLiteral("类别"));
    const qint64 total = qint64(contacts.rows.size());
    try {
        db.inTransaction([&] {
            QHash<QString, QString> codeMap;
            // Folders are matched to local ones by name, and blank names are skipped. codeMap
            // translates downloaded codes into local ones, keeping the first mapping when a code
            // repeats.
            for (const QVariantList &row : folders.rows) {
                const QString c = cell(row, fCode), n = cell(row, fName);
                if (n.isEmpty())
                    continue;
                QString l = m_folders.FolderCodeByName(n).trimmed();
                if (l.isEmpty()) {
                    l = m_folders.NextTopCode();
                    // An empty code means no top-level code is left; the throw aborts the whole
                    // merge, not just this folder.
                    if (l.isEmpty())
                        throw VelaroError(
                            QStringLiteral("顶级名片夹已有99个，无法为“%1”增加名片夹。").arg(n));
                    // A new folder is created at top level: parent '0', level 0, its full name
                    // equal to its name, and its count taken from the download or 0.
                    db.execBound(QStringLiteral("insert into 类别表(编码,名称,父级,次序,级次,全名,数量) "
                                                "values(?,?,'0',1,0,?,?)"),
                                 {l, n, n, fCount < 0 ? qint64(0) : row.value(fCount).toLongLong()});
                }
                if (!codeMap.contains(c))
                    codeMap.insert(c, l);
            }
            QSqlQuery exists = db.newQuery();
            PreparedSql::prepare(exists, QStringLiteral("select 1 from 用户表 where 手机=? and 类别=?"));
            QSqlQuery add = db.newQuery();
            PreparedSql::prepare(add, insert);
            qint64 done = 0;
            // A contact is inserted only when no local row has the same 手机 in the mapped 类别. A
            // folder code absent from codeMap maps to an empty 类别.
            for (const QVariantList &row : contacts.rows) {
                // Cancel is checked on every row; the thrown text equals cancelledText so the
                // catch shows it alone.
                if (cancelled())
                    throw VelaroError(cancelledText());
                const QString m = cell(row, cNumber);
                const QString l = codeMap.value(cell(row, cFolder));
                PreparedSql::exec(exists, {m, l});
                if (!exists.next()) {
                    QVariantList values{l, m};
                    for (const auto &c : copied)
                        values << row.value(c.first);
                    PreparedSql::exec(add, values);
                }
                // Releases the lookup's result set before exists is run again for the next row.
                exists.finish();
                emit progress(QStringLiteral("正在合并名片数据"), ++done, total);
            }
            // Folder counts are recomputed after the inserts, inside the same transaction.
            m_folders.RecountFolders();
        });
    } catch (const VelaroError &e) {
        p.information(e.text() == cancelledText()
                          ? e.text()
                          : QStringLiteral("合并名片数据失败，本地名片数据没有改变。错误信息为：") +
                                e.text());
        return false;
    }
    // Emitted only after the transaction completes without an error.
    emit cardsMerged();
    return true;
}
