#pragma once
#include "../store/StoreFixture.h"
#include "GeneratedFiles.h"
#include "sending/SendList.h"
#include <QDir>
#include <QSqlQuery>
#include <QStringList>

// A customer database with a send list on it; events are counted instead of processed.
struct SendingFixture : StoreFixture {
    std::unique_ptr<SendList> list;
    int eventRounds = 0;
    QStringList captions;

    explicit SendingFixture(DbKind kind = DbKind::Sqlite) : StoreFixture(kind)
    {
        open(QStringLiteral("1"));
        list = std::make_unique<SendList>(*dm);
        list->processEvents = [this] { ++eventRounds; };
        QObject::connect(list.get(), &SendList::captionChanged, [this](const QString &c) { captions << c; });
    }
    QStringList tableNumbers(const QString &order = QStringLiteral("号码"))
    {
        QSqlQuery q = db().newQuery();
        db().ExecSqlOn(q, "select 号码 from 发送缓存表 order by " + order, true);
        QStringList out;
        while (q.next())
            out << q.value(0).toString();
        return out;
    }
    void addContact(const QString &folder, const QString &phone, const QString &name)
    {
        QSqlQuery q = db().newQuery();
        q.prepare(QStringLiteral("insert into 用户表 (类别,手机,姓名) values (?,?,?)"));
        q.addBindValue(folder);
        q.addBindValue(phone.isNull() ? QVariant() : QVariant(phone));
        q.addBindValue(name);
        ASSERT_TRUE(q.exec());
    }
};

// The number files, written once per run by the real spreadsheet writers.
inline QString numberFiles()
{
    return generatedFiles(QStringLiteral("tests/sending/fixtures/make_number_files.py"), 60000);
}
inline QString numberFile(const QString &name)
{
    return QDir(numberFiles()).filePath(name);
}
