/*
 * Writes every row of the v_user view, either as a table file through TableWriter or as vCard text
 * through VCardWriter, with the target chosen from the file extension by targetForPath. save
 * clears the list of written files and then calls saveTable or saveCards. Both read v_user ordered
 * by folder code and then contact id, call the Tick callback every kTickRows rows, and return the
 * number written, or nullopt when the callback cancels. Failures are raised as VelaroError.
 * m_files gets paths only when a run completes, so after a cancel or failure files() is empty.
 */
#include "contacts/ContactExport.h"
#include "common/VelaroError.h"
#include "contacts/VCardWriter.h"
#include "store/AccountDatabase.h"
#include "store/SqlDialect.h"
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>
#include <QSqlRecord>
#include <memory>

namespace {

// The number of rows between progress calls, and so also how often a cancel is noticed.
constexpr int kTickRows = 256;

// A stored time without its time of day when that is midnight: a birthday is a date.
QString cellText(const QVariant &v)
{
    // Only a 19-character text ending in " 00:00:00" loses its time: "1990-05-01 00:00:00" becomes
    // "1990-05-01", while "1990-05-01 08:30:00" stays whole.
    QString s = SqlDialect::displayText(v);
    if (s.size() == 19 && s.endsWith(QLatin1String(" 00:00:00")))
        s.chop(9);
    return s;
}

QString fail(const QString &path, const QString &reason)
{
    return QStringLiteral("无法写入文件 %1：%2").arg(QDir::toNativeSeparators(path), reason);
}

} // namespace

std::optional<ContactExport::Target> ContactExport::targetForPath(const QString &path)
{
    // Case-insensitive, so "Book.XLSX" gives the xlsx target. For a vCard target, save looks only
    // at kind and ignores format. VCardPerFolder is never returned here; the caller sets it.
    const QString ext = QFileInfo(path).suffix().toLower();
    if (ext == QLatin1String("vcf"))
        return Target{Kind::VCard, TableWriter::Format::Csv};
    if (ext == QLatin1String("txt") || ext == QLatin1String("csv"))
        return Target{Kind::Table, TableWriter::Format::Csv};
    if (ext == QLatin1String("xls"))
        return Target{Kind::Table, TableWriter::Format::Xls};
    if (ext == QLatin1String("xlsx"))
        return Target{Kind::Table, TableWriter::Format::Xlsx};
    // Any other extension, or none, gives nullopt.
    return std::nullopt;
}

qint64 ContactExport::count()
{
    // Serves as the progress total and as the figure checked against the sheet limit.
    return m_db.scalar(QStringLiteral("select count(*) from v_user")).toLongLong();
}

QString ContactExport::fileNameForFolder(const QString &folderName)
{
    QString name = folderName.trimmed();
    // Control characters and the characters reserved in Windows file names become "_": "a/b" gives
    // "a_b.vcf".
    for (QChar &c : name)
        if (c.unicode() < 0x20 || QStringLiteral("/\\:*?\"<>|").contains(c))
            c = QLatin1Char('_');
    // An empty name, ".", or ".." becomes 未命名, so no file is named after the folder itself or its
    // parent.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        name = QStringLiteral("未命名");
    return name + QStringLiteral(".vcf");
}

std::optional<qint64> ContactExport::save(const QString &path, const Target &target, const Tick &tick)
{
    // Cleared first, so a run that throws or is cancelled reports no files.
    m_files.clear();
    if (target.kind == Kind::Table)
        return saveTable(path, target.format, tick);
    return saveCards(path, target.kind == Kind::VCardPerFolder, tick);
}

std::optional<qint64> ContactExport::saveTable(const QString &path, TableWriter::Format format,
                                               const Tick &tick)
{
    const qint64 total = count();
    // One sheet, so that the import (which reads the first sheet) gets every contact back.
    const int sheetRows = TableWriter::maxSheetRows(format);
    // maxSheetRows is 0 when a format has no limit. The header takes one row, so a limit of 100
    // rows allows 99 contacts.
    if (sheetRows && total > sheetRows - 1)
        throw VelaroError(QStringLiteral("名片共有 %1 条，超过 Excel 97-2003 文件一个工作表能保存的 %2 "
                                         "条，请另存为 .xlsx 或 .csv 文件。")
                              .arg(total)
                              .arg(sheetRows - 1));
    QSqlQuery q = m_db.newQuery();
    m_db.ExecSqlOn(q, QStringLiteral("select * from v_user order by 编码,编号"), true);
    const QSqlRecord rec = q.record();
    QStringList cells;
    for (int i = 0; i < rec.count(); ++i)
        cells << rec.fieldName(i);
    std::unique_ptr<TableWriter> writer = TableWriter::create(path, format, QStringLiteral("通信录"));
    writer->writeHeader(cells);
    qint64 done = 0;
    while (q.next()) {
        cells.clear();
        for (int i = 0; i < rec.count(); ++i)
            cells << cellText(q.value(i));
        writer->writeRow(cells);
        ++done;
        // A cancel returns at once without calling finish, and m_files stays empty.
        if (tick && done % kTickRows == 0 && !tick(done, total))
            return std::nullopt;
    }
    writer->finish();
    m_files << path;
    // This last call reports the final count; its return value is ignored because the file is
    // already complete.
    if (tick)
        tick(done, total);
    return done;
}

std::optional<qint64> ContactExport::saveCards(const QString &path, bool perFolder, const Tick &tick)
{
    const qint64 total = count();
    // A folder that already exists is accepted; mkpath fails only when the folder cannot be made.
    if (perFolder && !QDir().mkpath(path))
        throw VelaroError(fail(path, QStringLiteral("无法创建文件夹。")));
    QSqlQuery q = m_db.newQuery();
    m_db.ExecSqlOn(
        q, QStringLiteral("select 编码,类别,姓名,手机,生日,是农历,备注 from v_user order by 编码,编号"),
        true);
    std::unique_ptr<QSaveFile> file;
    QStringList written;
    QSet<QString> usedNames;
    // file is the card file being written, written holds the files already committed, usedNames
    // holds lower-cased names so that names differing only in case still collide, and currentCode
    // is the folder code of the open file.
    QString currentCode;
    // A cancel or a failure takes back what this run wrote, so no partial set of files remains.
    auto discard = [&] {
        if (file)
            file->cancelWriting();
        file.reset();
        for (const QString &f : written)
            QFile::remove(f);
    };
    auto commit = [&] {
        if (!file)
            return;
        // A failed commit resets file first, so discard removes only the earlier committed files
        // and never calls cancelWriting on the failed one.
        if (!file->commit()) {
            const QString reason = fail(file->fileName(), file->errorString());
            file.reset();
            discard();
            throw VelaroError(reason);
        }
        written << file->fileName();
        file.reset();
    };
    auto open = [&](const QString &name) {
        file = std::make_unique<QSaveFile>(name);
        // Without the direct-write fallback every card file goes through a temporary file, so a
        // cancelled file never replaces an existing one.
        file->setDirectWriteFallback(false);
        if (!file->open(QIODevice::WriteOnly)) {
            const QString reason = fail(name, file->errorString());
            file.reset();
            discard();
            throw VelaroError(reason);
        }
    };
    // In single-file mode the target is opened up front, so an empty view still yields an empty
    // .vcf. In per-folder mode no file is made and only the folder remains.
    if (!perFolder)
        open(path);
    qint64 done = 0;
    QByteArray buffer;
    auto flush = [&] {
        // A short write counts as a failure and takes back everything this run wrote.
        if (!buffer.isEmpty() && file->write(buffer) != buffer.size()) {
            const QString reason = fail(file->fileName(), file->errorString());
            discard();
            throw VelaroError(reason);
        }
        buffer.clear();
    };
    while (q.next()) {
        VCardWriter::Contact c;
        const QString code = q.value(0).toString();
        c.folder = q.value(1).toString();
        c.name = q.value(2).toString();
        c.number = q.value(3).toString();
        c.birthday = cellText(q.value(4));
        c.lunar = q.value(5).toString().trimmed() == QLatin1String("1");
        c.note = q.value(6).toString();
        // A new file starts on the first row and at each change of 编码. The rows are ordered by 编码,
        // so each folder's contacts arrive together.
        if (perFolder && (!file || code != currentCode)) {
            if (file)
                flush();
            commit();
            QString name = fileNameForFolder(c.folder);
            // Folders of one name under different parents each get their own file.
            if (usedNames.contains(name.toLower()))
                name = fileNameForFolder(c.folder + QLatin1Char('_') + code);
            // Example: a second folder named 家人 with code "0102" is written as 家人_0102.vcf.
            usedNames.insert(name.toLower());
            open(QDir(path).filePath(name));
            currentCode = code;
        }
        buffer += VCardWriter::card(c);
        ++done;
        // Cards collect in memory and are written in blocks once the buffer passes 1 MiB.
        if (buffer.size() > (1 << 20))
            flush();
        if (tick && done % kTickRows == 0 && !tick(done, total)) {
            discard();
            return std::nullopt;
        }
    }
    if (file) {
        flush();
        commit();
    }
    m_files = written;
    if (tick)
        tick(done, total);
    return done;
}
