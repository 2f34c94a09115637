#include "store/DatabaseFiles.h"
#include "common/HomeFolder.h"
#include "common/ProgramVersion.h"
#include "common/VelaroError.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// A missing resource raises with its path rather than yielding an empty database.
QString readResource(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw VelaroError(QStringLiteral("程序数据 %1 缺失，无法建立数据库。").arg(path));
    return QString::fromUtf8(f.readAll());
}

} // namespace

QStringList DatabaseFiles::splitStatements(const QString &script)
{
    QStringList out;
    QString cur;
    QChar quote;
    // The only state is the quote character currently open. Inside quotes everything is copied,
    // and a doubled quote just closes and reopens, so 'it''s' stays whole. Example: "a;'x;y' --
    // c;\nb" gives "a" and "'x;y' \nb".
    for (int i = 0; i < script.size(); ++i) {
        const QChar c = script[i];
        if (!quote.isNull()) {
            cur += c;
            if (c == quote)
                quote = QChar();
            continue;
        }
        // The comment's text, including any ';', is dropped and only its line break is kept, so
        // words on either side are not joined.
        if (c == QLatin1Char('-') && i + 1 < script.size() && script[i + 1] == QLatin1Char('-')) {
            while (i < script.size() && script[i] != QLatin1Char('\n'))
                ++i;
            cur += QLatin1Char('\n');
            continue;
        }
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            quote = c;
            cur += c;
            continue;
        }
        // Empty pieces such as ";;" give no statement; a last statement without ';' is still kept
        // below.
        if (c == QLatin1Char(';')) {
            if (!cur.trimmed().isEmpty())
                out << cur.trimmed();
            cur.clear();
            continue;
        }
        cur += c;
    }
    if (!cur.trimmed().isEmpty())
        out << cur.trimmed();
    return out;
}

QString DatabaseFiles::templatePath()
{
    return HomeFolder::file(QStringLiteral("sms_template.dat"));
}
QString DatabaseFiles::phrasePath()
{
    return HomeFolder::file(QStringLiteral("rcyy.mdb"));
}

void DatabaseFiles::buildDatabaseFile(const QString &path, const QStringList &scripts, int userVersion)
{
    // The temporary file sits in the target's folder, so a failed build never leaves a half-made
    // file under the target's name.
    const QString dir = QFileInfo(path).absolutePath();
    const QString tmp = QDir(dir).filePath(
        QStringLiteral("~CP") + QUuid::createUuid().toString(QUuid::Id128).left(12) + QStringLiteral(".tmp"));
    const QString name = QStringLiteral("velaro_build_") + QUuid::createUuid().toString(QUuid::Id128);
    QString failure;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(tmp);
        if (!db.open()) {
            failure = db.lastError().text();
        } else {
            QSqlQuery q(db);
            db.transaction();
            for (const QString &script : scripts) {
                for (const QString &stmt : splitStatements(readResource(script))) {
                    // The first failing statement stops the build, reported in the statement
                    // runner's form: statement, " >> ", database message.
                    if (!q.exec(stmt)) {
                        failure = stmt + QStringLiteral(" >> ") + q.lastError().databaseText();
                        break;
                    }
                }
                if (!failure.isEmpty())
                    break;
            }
            // ensureTemplate compares this stamp on later starts.
            if (failure.isEmpty() && !q.exec(QStringLiteral("PRAGMA user_version=%1").arg(userVersion)))
                failure = q.lastError().text();
            if (failure.isEmpty() && !db.commit())
                failure = db.lastError().text();
            if (!failure.isEmpty())
                db.rollback();
            q.finish();
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(name);
    if (failure.isEmpty())
        HomeFolder::makePrivateFile(tmp);
    if (failure.isEmpty() &&
        std::rename(QFile::encodeName(tmp).constData(), QFile::encodeName(path).constData()) != 0)
        failure = QString::fromLocal8Bit(strerror(errno));
    // On any failure the temporary file is deleted and the error names the target path.
    if (!failure.isEmpty()) {
        QFile::remove(tmp);
        throw VelaroError(QStringLiteral("无法建立数据库文件 %1：%2").arg(path, failure));
    }
}

void DatabaseFiles::ensureTemplate()
{
    HomeFolder::ensure();
    const QString path = templatePath();
    // The same number is written into user_version. For example, with 35 here and 34 in the file,
    // the template is rebuilt.
    const int want = *versionNumber(GetProgramVersion(false));
    if (QFileInfo::exists(path)) {
        // A template left by another program version would give new customers old tables.
        int have = -1;
        const QString name = QStringLiteral("velaro_tpl_") + QUuid::createUuid().toString(QUuid::Id128);
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(path);
            db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
            if (db.open()) {
                QSqlQuery q(db);
                if (q.exec(QStringLiteral("PRAGMA user_version")) && q.next())
                    have = q.value(0).toInt();
                q.finish();
                db.close();
            }
        }
        QSqlDatabase::removeDatabase(name);
        if (have == want)
            return;
    }
    buildDatabaseFile(path, {QStringLiteral(":/data/schema/main.sql")}, want);
}

void DatabaseFiles::ensurePhraseDatabase()
{
    HomeFolder::ensure();
    // An existing phrase file is never checked for its version or rebuilt.
    if (QFileInfo::exists(phrasePath()))
        return;
    QStringList scripts{QStringLiteral(":/data/schema/phrases.sql")};
    if (QFile::exists(QStringLiteral(":/data/schema/phrases_seed.sql")))
        scripts << QStringLiteral(":/data/schema/phrases_seed.sql");
    buildDatabaseFile(phrasePath(), scripts, 1);
}

QString DatabaseFiles::toServerForm(const QString &statement)
{
    // Example: "id INTEGER PRIMARY KEY AUTOINCREMENT, t datetime" becomes "id serial PRIMARY KEY,
    // t varchar(19)".
    QString s = statement;
    // A generated key that behaves like the file's: a later insert continues after the highest.
    static const QRegularExpression autoKey(
        QStringLiteral("\\bINTEGER\\s+PRIMARY\\s+KEY\\s+AUTOINCREMENT\\b"),
        QRegularExpression::CaseInsensitiveOption);
    s.replace(autoKey, QStringLiteral("serial PRIMARY KEY"));
    // Times are written and read as "yyyy-MM-dd HH:mm:ss" text on both kinds; a server timestamp
    // would come back as a date-time value and read differently.
    static const QRegularExpression dateTime(QStringLiteral("\\bdatetime\\b"),
                                             QRegularExpression::CaseInsensitiveOption);
    s.replace(dateTime, QStringLiteral("varchar(19)"));
    return s;
}

QStringList DatabaseFiles::serverSchemaStatements()
{
    QStringList out;
    for (const QString &stmt : splitStatements(readResource(QStringLiteral(":/data/schema/main.sql"))))
        out << toServerForm(stmt);
    return out;
}
