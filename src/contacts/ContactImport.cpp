#include "contacts/ContactImport.h"
#include "common/GbkCodec.h"
#include "common/Prompter.h"
#include "common/TableWriter.h"
#include "common/VelaroError.h"
#include "contacts/ContactExport.h"
#include "contacts/ContactFields.h"
#include "contacts/ContactFolders.h"
#include "contacts/VCardReader.h"
#include "sending/NumberRules.h"
#include "sending/TableReader.h"
#include "store/PreparedSql.h"
#include "store/dm.h"
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>
#include <QSet>
#include <QSqlQuery>

namespace {

const QString kNumber = QStringLiteral("手机");
const QString kFolder = QStringLiteral("类别");
const QString kName = QStringLiteral("姓名");
const QString kBirthday = QStringLiteral("生日");
const QString kIdNumber = QStringLiteral("身份证号码");
const QString kLunar = QStringLiteral("是农历");
const QString kReminder = QStringLiteral("生日提醒");
const QString kJoined = QStringLiteral("加入时间");
const QString kExpires = QStringLiteral("到期时间");
const QString kId = QStringLiteral("编号");

constexpr int kTickRows = 256;

// Thrown inside the import's transaction when the user cancels; rolls everything back.
struct Cancelled {};

QVariant nullText()
{
    return QVariant(QMetaType::fromType<QString>());
}

bool tick(const ContactImport::Progress &progress, int done, int total)
{
    return !progress || progress(done, total);
}

QString loadFailedText(const QString &why)
{
    return QStringLiteral("要导入的数据格式不对请核对!!! 错误信息为:  ") + why;
}

} // namespace

QString BirthdayFromIdNumber(const QString &idNumber, bool *checkDigitWrong)
{
    if (checkDigitWrong)
        *checkDigitWrong = false;
    QString id = idNumber;
    if (id.startsWith(QLatin1Char('\'')))
        id = id.mid(1);
    if (id.size() == 18) {
        static const int weights[17] = {7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2};
        static const char checks[] = "10X98765432";
        int sum = 0;
        bool digits = true;
        for (int i = 0; i < 17; ++i) {
            if (!id[i].isDigit() || id[i].unicode() > 0x7F) {
                digits = false;
                break;
            }
            sum += (id[i].unicode() - '0') * weights[i];
        }
        if (!digits || id[17].toUpper() != QLatin1Char(checks[sum % 11])) {
            if (checkDigitWrong)
                *checkDigitWrong = true;
            return {};
        }
        return id.mid(6, 4) + QLatin1Char('-') + id.mid(10, 2) + QLatin1Char('-') + id.mid(12, 2);
    }
    if (id.size() == 15) {
        const QString yy = id.mid(6, 2);
        bool ok = false;
        const int y = yy.toInt(&ok);
        const QString century = ok && y >= 50 ? QStringLiteral("19") : QStringLiteral("20");
        return century + yy + QLatin1Char('-') + id.mid(8, 2) + QLatin1Char('-') + id.mid(10, 2);
    }
    return {};
}

std::optional<QDate> parseImportDate(const QString &text)
{
    QString s = text.trimmed();
    if (s.isEmpty())
        return std::nullopt;
    // A time after the day ("1990-03-07 00:00:00", "1990-03-07T00:00:00") is not part of a birthday.
    s = s.section(QLatin1Char(' '), 0, 0).section(QLatin1Char('T'), 0, 0);
    for (const char *f : {"yyyy-M-d", "yyyy/M/d", "yyyy.M.d", "yyyyMMdd", "yyyy年M月d日"}) {
        const QDate d = QDate::fromString(s, QString::fromUtf8(f));
        if (d.isValid() && d.year() >= 1000)
            return d;
    }
    return std::nullopt;
}

// ---- loaded rows ----

int ImportTable::column(const QString &name) const
{
    for (int i = 0; i < columns.size(); ++i)
        if (columns[i].compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

QString ImportTable::cell(int row, int column) const
{
    if (column < 0 || row < 0 || row >= int(rows.size()))
        return {};
    return rows[size_t(row)].value(column);
}

ImportRowsModel::ImportRowsModel(ImportTable &table, QObject *parent)
    : QAbstractTableModel(parent), m_table(table)
{
}

int ImportRowsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_table.rows.size());
}

int ImportRowsModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_table.columns.size());
}

QVariant ImportRowsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole))
        return {};
    return m_table.cell(index.row(), index.column());
}

bool ImportRowsModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!index.isValid() || role != Qt::EditRole || index.row() >= int(m_table.rows.size()))
        return false;
    QStringList &row = m_table.rows[size_t(index.row())];
    while (row.size() <= index.column())
        row << QString();
    row[index.column()] = value.toString();
    emit dataChanged(index, index, {Qt::DisplayRole, Qt::EditRole});
    return true;
}

QVariant ImportRowsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return {};
    if (orientation == Qt::Horizontal)
        return m_table.columns.value(section);
    return section + 1;
}

Qt::ItemFlags ImportRowsModel::flags(const QModelIndex &index) const
{
    return QAbstractTableModel::flags(index) | Qt::ItemIsEditable;
}

void ImportRowsModel::reload()
{
    beginResetModel();
    endResetModel();
}

// ---- the import ----

ContactImport::ContactImport(TDataM &dm, ContactFolders &folders, ContactFields &fields)
    : m_dm(dm), m_folders(folders), m_fields(fields)
{
}

QString ContactImport::summaryText(int imported, int duplicates)
{
    return QStringLiteral("本次成功导入") + QString::number(imported) + QStringLiteral("条,重复") +
           QString::number(duplicates) + QStringLiteral("条");
}

QString ContactImport::missingColumnText(const QString &column)
{
    return QStringLiteral("找不到指定的<") + column + QStringLiteral(">列!");
}

QString ContactImport::tooManyErrorsText()
{
    return QStringLiteral("错误记录条数已超过") + QString::number(MaxErrorLines) +
           QStringLiteral("条,由于错误数据过多，暂时退出处理，请更正后再导入");
}

bool ContactImport::ignoreInvalid() const
{
    return m_dm.ReadSetting(QStringLiteral("IgnoreInvalid"), QStringLiteral("0")).trimmed() ==
           QLatin1String("1");
}

void ContactImport::setTable(ImportTable table, const QString &sourcePath)
{
    m_table = std::move(table);
    m_path = sourcePath;
}

void ContactImport::load(const QString &path, const Progress &progress)
{
    ImportTable t;
    try {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            throw VelaroError(
                QStringLiteral("无法读取文件“%1”：%2").arg(QFileInfo(path).fileName(), f.errorString()));
        const QByteArray head = f.read(4096);
        f.close();
        const QString ext = QFileInfo(path).suffix().toLower();
        if (ext == QLatin1String("vcf") || ext == QLatin1String("vcard") ||
            VCardReader::looksLikeVCard(head)) {
            t.columns = VCardReader::columns();
            t.rows = VCardReader::readFile(path);
            // Cards without a category go into a folder named after the file.
            const int folder = t.column(kFolder);
            const QString fallback = QFileInfo(path).completeBaseName();
            for (QStringList &r : t.rows)
                if (r[folder].trimmed().isEmpty())
                    r[folder] = fallback;
        } else {
            std::unique_ptr<TableReader> reader = TableReader::open(path);
            if (reader->tableNames().isEmpty())
                throw VelaroError(QStringLiteral("文件里没有工作表。"));
            bool stopped = false;
            bool first = true;
            reader->forEachRow(
                0,
                [&](QStringList &&row) {
                    if (first) {
                        first = false;
                        for (const QString &c : row)
                            t.columns << c.trimmed();
                        return;
                    }
                    // Blank lines inside the used range are no contacts.
                    bool blank = true;
                    for (const QString &c : row)
                        if (!c.trimmed().isEmpty()) {
                            blank = false;
                            break;
                        }
                    if (!blank) {
                        if (row.size() > t.columns.size())
                            row = row.mid(0, t.columns.size());
                        t.rows.push_back(std::move(row));
                    }
                },
                [&](int read) {
                    if (!tick(progress, read, 0))
                        stopped = true;
                    return !stopped;
                });
            if (stopped)
                throw VelaroError(QStringLiteral("读取已取消。"));
            while (!t.columns.isEmpty() && t.columns.last().isEmpty())
                t.columns.removeLast();
            if (t.columns.isEmpty())
                throw VelaroError(QStringLiteral("文件的第一行没有列名。"));
        }
    } catch (const VelaroError &e) {
        throw VelaroError(loadFailedText(e.text()));
    } catch (const std::bad_alloc &) {
        throw VelaroError(loadFailedText(QStringLiteral("文件过大，内存不足。")));
    }
    m_table = std::move(t);
    m_path = path;
}

ContactImport::RowFacts ContactImport::facts(int row) const
{
    RowFacts f;
    const ImportTable &t = m_table;
    f.number = t.cell(row, t.column(kNumber)).trimmed();
    f.folder = m_folderOverride.isEmpty() ? t.cell(row, t.column(kFolder)).trimmed() : m_folderOverride;
    f.name = t.cell(row, t.column(kName));
    f.birthday = t.cell(row, t.column(kBirthday)).trimmed();
    f.idNumber = t.cell(row, t.column(kIdNumber)).trimmed();
    f.derived = BirthdayFromIdNumber(f.idNumber);
    return f;
}

QString ContactImport::rowErrors(const RowFacts &f, int row) const
{
    QString errors;
    if (f.number.isEmpty())
        errors += QStringLiteral("手机号 列不能为空;");
    if (f.folder.isEmpty())
        errors += QStringLiteral("类别 列不能为空;");
    if (!IsValidNumber(f.number))
        errors += QStringLiteral("手机或小灵通号码不正确!");
    const QString birthday = f.birthday.isEmpty() ? f.derived : f.birthday;
    if (!birthday.isEmpty() && !parseImportDate(birthday))
        errors += QStringLiteral("提供的生日信息不正确");
    // A wrong check digit means a mistyped number, or one a spreadsheet stored as a rounded number.
    bool wrongCheck = false;
    BirthdayFromIdNumber(f.idNumber, &wrongCheck);
    if (wrongCheck)
        errors += QStringLiteral("身份证号码不正确(校验位不符);");
    const int lunar = m_table.column(kLunar);
    if (lunar >= 0) {
        const QString v = m_table.cell(row, lunar).trimmed();
        if (!v.isEmpty() && v != QLatin1String("0") && v != QLatin1String("1"))
            errors += QStringLiteral("是农历 列只能填1或0;");
    }
    return errors;
}

QString ContactImport::errorLine(const RowFacts &f, const QString &errors, int rowNumber) const
{
    QString line = QStringLiteral("错误信息：") + errors + QStringLiteral(" 错误位置: 第") +
                   QString::number(rowNumber) + QStringLiteral("条,具体内容：") +
                   QStringLiteral("手机号码：") + f.number + QLatin1Char(';');
    if (m_table.column(kName) >= 0)
        line += QStringLiteral("姓名：") + f.name + QLatin1Char(';');
    if (m_table.column(kBirthday) >= 0)
        line += QStringLiteral("生日：") + f.birthday + QLatin1Char(';');
    if (m_table.column(kIdNumber) >= 0)
        line += QStringLiteral("身份证号码：") + f.idNumber + QLatin1Char(';') +
                QStringLiteral("提取的生日日期为：") + f.derived + QLatin1Char(';');
    return line;
}

QString ContactImport::csvLine(const QStringList &values) const
{
    // Quoted where needed, so the corrected file can be imported again as it is.
    return TableWriter::delimitedLine(values, QLatin1Char(','));
}

bool ContactImport::writeText(const QString &path, const QString &text, QString *why) const
{
    // GBK as the program's other text files; UTF-8 (with a BOM, so readers know) when a character
    // has no GBK form, rather than losing it.
    QByteArray bytes;
    if (const auto gbk = Gbk::encode(text))
        bytes = *gbk;
    else
        bytes = QByteArray("\xEF\xBB\xBF") + text.toUtf8();
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit()) {
        *why = f.errorString();
        return false;
    }
    return true;
}

ContactImport::CheckResult ContactImport::CheckImportData(bool skipMode, const Progress &progress)
{
    Prompter &p = m_dm.prompter();
    CheckResult r;
    if (m_table.column(kNumber) < 0) {
        p.information(missingColumnText(kNumber));
        return r;
    }
    if (m_folderOverride.isEmpty() && m_table.column(kFolder) < 0) {
        p.information(missingColumnText(kFolder));
        return r;
    }
    const int total = int(m_table.rows.size());
    QStringList badRows;
    std::vector<QStringList> kept;
    if (skipMode)
        kept.reserve(m_table.rows.size());
    for (int i = 0; i < total; ++i) {
        if ((i % kTickRows == 0 || i + 1 == total) && !tick(progress, i + 1, total)) {
            r.cancelled = true;
            return r; // nothing dropped yet: the rows stay as they were
        }
        const RowFacts f = facts(i);
        const QString errors = rowErrors(f, i);
        if (errors.isEmpty()) {
            if (skipMode)
                kept.push_back(m_table.rows[size_t(i)]); // shared, and the rows stay whole if cancelled
            continue;
        }
        r.errors << errorLine(f, errors, i + 1);
        if (skipMode) {
            if (badRows.isEmpty())
                badRows << csvLine(m_table.columns);
            badRows << csvLine(m_table.rows[size_t(i)]);
        } else if (r.errors.size() >= MaxErrorLines && i + 1 < total) {
            r.errors << tooManyErrorsText();
            break;
        }
    }
    if (!skipMode) {
        r.passed = r.errors.isEmpty();
        return r;
    }
    r.skipped = int(badRows.isEmpty() ? 0 : badRows.size() - 1);
    if (r.skipped > 0) {
        const QFileInfo src(m_path.isEmpty() ? QStringLiteral("导入数据") : m_path);
        const QString stem = src.dir().filePath(src.completeBaseName());
        r.badRowsFile = stem + QStringLiteral("_错误数据.txt");
        r.errorLinesFile = stem + QStringLiteral("_错误提示.txt");
        QString why;
        // Without the files the user could not tell which rows were left out: then nothing is dropped.
        if (!writeText(r.badRowsFile, badRows.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"), &why) ||
            !writeText(r.errorLinesFile, r.errors.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"),
                       &why)) {
            p.information(QStringLiteral("无法保存错误数据文件：") + why);
            r.badRowsFile.clear();
            r.errorLinesFile.clear();
            return r;
        }
        m_table.rows = std::move(kept);
        if (openFile) {
            openFile(r.badRowsFile);
            openFile(r.errorLinesFile);
        }
    }
    r.passed = true;
    return r;
}

ContactImport::ImportResult ContactImport::importRows(const Progress &progress)
{
    Prompter &p = m_dm.prompter();
    AccountDatabase &db = m_dm.db();
    ImportResult res;
    const int total = int(m_table.rows.size());
    if (total == 0) {
        res.outcome = ImportResult::Imported;
        res.message = summaryText(0, 0);
        p.information(res.message);
        return res;
    }
    const int cBirthday = m_table.column(kBirthday), cId = m_table.column(kIdNumber);
    const int cPath = m_table.column(ContactExport::folderPathColumn());
    int current = -1;
    int fieldsCreated = 0;
    try {
        db.inTransaction([&] {
            fieldsCreated = m_fields.EnsureCustomColumns(m_table.columns);
            if (fieldsCreated == -1)
                throw Cancelled{};
            // File column -> contact column, by name; 编号 is the local key, 类别 and 手机 are set below.
            const QStringList local = m_dm.schema().contactTableColumns();
            std::vector<std::pair<int, QString>> copied;
            for (int i = 0; i < m_table.columns.size(); ++i) {
                const QString &name = m_table.columns[i];
                if (name.isEmpty() || name.compare(kId, Qt::CaseInsensitive) == 0 ||
                    name.compare(kFolder, Qt::CaseInsensitive) == 0 ||
                    name.compare(kNumber, Qt::CaseInsensitive) == 0 ||
                    name.compare(kBirthday, Qt::CaseInsensitive) == 0)
                    continue;
                for (const QString &l : local)
                    if (l.compare(name, Qt::CaseInsensitive) == 0) {
                        if (std::none_of(copied.begin(), copied.end(),
                                         [&](const auto &c) { return c.second == l; }))
                            copied.emplace_back(i, l);
                        break;
                    }
            }
            const bool birthday = cBirthday >= 0 || cId >= 0;
            QString columns = QStringLiteral("类别,手机");
            QString marks = QStringLiteral("?,?");
            if (birthday) {
                columns += QStringLiteral(",生日");
                marks += QStringLiteral(",?");
            }
            for (const auto &c : copied) {
                columns += QLatin1Char(',') + SqlDialect::quoteIdent(c.second);
                marks += QStringLiteral(",?");
            }
            QSqlQuery add = db.newQuery();
            PreparedSql::prepare(add, QStringLiteral("insert into 用户表 (") + columns +
                                          QStringLiteral(") values (") + marks + QLatin1Char(')'));

            QHash<QString, QString> codes;       // folder name -> code
            QHash<QString, QSet<QString>> filed; // folder code -> numbers filed there
            QSqlQuery numbersOf = db.newQuery();
            PreparedSql::prepare(numbersOf, QStringLiteral("select 手机 from 用户表 where 类别=?"));
            for (current = 0; current < total; ++current) {
                if ((current % kTickRows == 0 || current + 1 == total) && !tick(progress, current + 1, total))
                    throw Cancelled{};
                const RowFacts f = facts(current);
                const QString number = NormalizeNumber(f.number);
                // An exported book names each folder's path: the tree is rebuilt, unless the
                // folder was changed in the preview or one folder was chosen for every row.
                QStringList path;
                if (cPath >= 0 && m_folderOverride.isEmpty()) {
                    path = ContactFolders::splitPath(m_table.cell(current, cPath).trimmed());
                    if (path.last().trimmed() != f.folder)
                        path.clear();
                }
                const QString key = path.isEmpty() ? f.folder : QChar(1) + path.join(QChar(0));
                auto code = codes.find(key);
                if (code == codes.end()) {
                    code = codes.insert(key, path.isEmpty() ? m_folders.EnsureTopFolder(f.folder)
                                                            : m_folders.EnsureFolderPath(path));
                    if (!filed.contains(*code)) {
                        QSet<QString> &set = filed[*code];
                        PreparedSql::exec(numbersOf, {*code});
                        while (numbersOf.next())
                            set.insert(numbersOf.value(0).toString().trimmed());
                        numbersOf.finish();
                    }
                }
                QSet<QString> &inFolder = filed[*code];
                if (inFolder.contains(number)) {
                    ++res.duplicates;
                    continue;
                }
                QVariantList values{*code, number};
                if (birthday) {
                    QString b = f.birthday;
                    if (b.isEmpty() && cId >= 0)
                        b = f.derived;
                    if (b.isEmpty())
                        values << nullText();
                    else if (const auto d = parseImportDate(b))
                        values << d->toString(QStringLiteral("yyyy-MM-dd"));
                    else
                        throw VelaroError(QStringLiteral("提供的生日信息不正确"));
                }
                for (const auto &[column, local] : copied) {
                    const QString raw = m_table.cell(current, column);
                    const QString v = raw.trimmed();
                    if (local == kLunar) {
                        if (!v.isEmpty() && v != QLatin1String("0") && v != QLatin1String("1"))
                            throw VelaroError(QStringLiteral("是农历 列只能填1或0"));
                        values << (v.isEmpty() ? QStringLiteral("0") : v);
                    } else if (local == kReminder) {
                        bool ok = true;
                        const int n = v.isEmpty() ? 0 : v.toInt(&ok);
                        if (!ok)
                            throw VelaroError(QStringLiteral("生日提醒 列应为整数"));
                        values << n;
                    } else if (local == kJoined || local == kExpires) {
                        if (v.isEmpty()) {
                            values << nullText();
                            continue;
                        }
                        const auto d = parseImportDate(v);
                        if (!d)
                            throw VelaroError(local + QStringLiteral(" 不是日期"));
                        const QTime t =
                            QTime::fromString(v.section(QLatin1Char(' '), 1, 1), QStringLiteral("H:m:s"));
                        values << QDateTime(*d, t.isValid() ? t : QTime(0, 0))
                                      .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
                    } else {
                        values << raw;
                    }
                }
                PreparedSql::exec(add, values);
                inFolder.insert(number);
                ++res.imported;
            }
            current = -1;
        });
    } catch (const Cancelled &) {
        if (fieldsCreated == 1)
            emit m_fields.fieldsChanged();
        res.outcome = fieldsCreated == -1 ? ImportResult::Abandoned : ImportResult::Cancelled;
        if (res.outcome == ImportResult::Cancelled) {
            res.message = QStringLiteral("导入已取消，没有导入任何数据。");
            p.information(res.message);
        }
        res.imported = res.duplicates = 0;
        return res;
    } catch (const VelaroError &e) {
        if (fieldsCreated == 1)
            emit m_fields.fieldsChanged();
        QString text = QStringLiteral("要导入的数据格式不对请核对!! 导入中断 ! 错误信息为: ") + e.text();
        if (current >= 0 && current < total) {
            const RowFacts f = facts(current);
            text += QStringLiteral("\r\n\r\n") + QStringLiteral("手机号码：") + f.number;
            if (m_table.column(kName) >= 0)
                text += QStringLiteral("\r\n") + QStringLiteral("姓名：") + f.name;
            if (cBirthday >= 0)
                text += QStringLiteral("\r\n") + QStringLiteral("生日：") + f.birthday;
            if (cId >= 0)
                text += QStringLiteral("\r\n") + QStringLiteral("身份证号码：") + f.idNumber +
                        QStringLiteral("\r\n") + QStringLiteral("提取的生日日期为：") + f.derived;
        }
        // Everything ran in one transaction: the book is as it was before.
        text += QStringLiteral("\r\n\r\n没有导入任何数据。");
        res.outcome = ImportResult::Failed;
        res.imported = res.duplicates = 0;
        res.message = text;
        p.information(text);
        return res;
    }
    res.outcome = ImportResult::Imported;
    res.message = summaryText(res.imported, res.duplicates);
    p.information(res.message);
    return res;
}
