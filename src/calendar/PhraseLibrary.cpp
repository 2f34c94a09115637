/*
 * Reads and edits a two-table phrase store: categories in 分类表 and phrases in 短语表, linked through
 * 类编码. The PhraseSql helpers prepare and execute each statement with bound values. They also wrap
 * multi-statement edits in one transaction, which PhraseLibrary uses for its add and remove steps.
 * Each edit first checks its input and reports refusals through the data module's prompter, then
 * emits changed() after a stored change. The connection is fetched from the data module on each
 * call rather than held.
 */
#include "calendar/PhraseLibrary.h"
#include "common/Prompter.h"
#include "common/VelaroError.h"
#include "store/PreparedSql.h"
#include "store/dm.h"

namespace PhraseSql {

// Forward-only because every caller steps through the rows once; the query comes back already
// executed, so callers go straight to next().
QSqlQuery run(const QSqlDatabase &db, const QString &statement, std::initializer_list<QVariant> values)
{
    QSqlQuery q(db);
    q.setForwardOnly(true);
    PreparedSql::prepare(q, statement);
    PreparedSql::exec(q, values);
    return q;
}

// Gives the first column of the first row, or an invalid QVariant when there is no row; toLongLong
// turns that into 0.
QVariant scalar(const QSqlDatabase &db, const QString &statement, std::initializer_list<QVariant> values)
{
    QSqlQuery q = run(db, statement, values);
    return q.next() ? q.value(0) : QVariant();
}

// A failed BEGIN throws before fn runs. An exception from fn, including one raised by a statement
// inside it, is rolled back and rethrown unchanged.
void inTransaction(QSqlDatabase db, const std::function<void()> &fn)
{
    if (!db.transaction())
        throw VelaroError(QStringLiteral("BEGIN >> ") + PreparedSql::errorText(db.lastError()));
    try {
        fn();
    } catch (...) {
        db.rollback();
        throw;
    }
    if (!db.commit()) {
        // The commit error is read before the rollback, which could otherwise replace lastError
        // with its own result.
        const QString msg = PreparedSql::errorText(db.lastError());
        db.rollback();
        throw VelaroError(QStringLiteral("COMMIT >> ") + msg);
    }
}

} // namespace PhraseSql

using PhraseSql::run;
using PhraseSql::scalar;

PhraseLibrary::PhraseLibrary(TDataM &dm, QObject *parent) : QObject(parent), m_dm(dm) {}

QSqlDatabase PhraseLibrary::db()
{
    return m_dm.db().phraseConnection();
}

std::vector<PhraseLibrary::Category> PhraseLibrary::categories()
{
    std::vector<Category> out;
    QSqlQuery q = run(db(), QStringLiteral("select 编号, 类别 from 分类表 order by 编号"));
    while (q.next())
        out.push_back({q.value(0).toLongLong(), q.value(1).toString()});
    return out;
}

std::vector<PhraseLibrary::Phrase> PhraseLibrary::phrases(qint64 categoryId)
{
    std::vector<Phrase> out;
    QSqlQuery q =
        run(db(), QStringLiteral("select 编码, 类编码, 内容 from 短语表 where 类编码=? order by 编码"),
            {categoryId});
    while (q.next())
        out.push_back({q.value(0).toLongLong(), q.value(1).toLongLong(), q.value(2).toString()});
    return out;
}

QStringList PhraseLibrary::birthdayGreetings()
{
    QStringList out;
    // Matches by category name, so an absent 生日祝福 category gives an empty list.
    QSqlQuery q = run(db(),
                      QStringLiteral("select 内容 from 短语表 where 类编码 in (select 编号 from 分类表 where "
                                     "类别=?) order by 编码"),
                      {QStringLiteral("生日祝福")});
    while (q.next())
        out << q.value(0).toString();
    return out;
}

std::optional<qint64> PhraseLibrary::addCategory(const QString &name)
{
    // Only the blank test trims; the name is stored exactly as given, so names differing only by
    // spaces count as different.
    if (name.trimmed().isEmpty()) {
        m_dm.prompter().information(QStringLiteral("请输入类别名称!"));
        return std::nullopt;
    }
    const QSqlDatabase d = db();
    std::optional<qint64> key;
    // The look-up and the new key are taken in the transaction that adds the row.
    PhraseSql::inTransaction(d, [&] {
        // Returning early leaves key empty, which after the commit becomes the existing-name
        // refusal below.
        if (run(d, QStringLiteral("select 类别 from 分类表 where 类别=?"), {name}).next())
            return;
        // The next key is one above the largest: keys 1, 2, 5 give 6, and an empty table gives 1
        // because coalesce turns the null max into 0.
        key = scalar(d, QStringLiteral("select coalesce(max(编号),0)+1 from 分类表")).toLongLong();
        run(d, QStringLiteral("insert into 分类表 (编号, 类别) values (?,?)"), {*key, name});
    });
    if (!key) {
        m_dm.prompter().information(QStringLiteral("此类别名称已经存在!"));
        return std::nullopt;
    }
    emit changed();
    return key;
}

bool PhraseLibrary::renameCategory(qint64 id, const QString &name)
{
    if (name.trimmed().isEmpty()) {
        m_dm.prompter().information(QStringLiteral("请输入类别名称!"));
        return false;
    }
    // An unknown id updates no row, yet changed is still emitted and true returned.
    run(db(), QStringLiteral("update 分类表 set 类别=? where 编号=?"), {name, id});
    emit changed();
    return true;
}

bool PhraseLibrary::removeCategory(qint64 id)
{
    if (m_dm.prompter().question(QStringLiteral("真的要删除此类别吗? 同时将删除此类别下的所有短语"),
                                 Prompter::Buttons::YesNo, QStringLiteral("提示")) != Prompter::Answer::Yes)
        return false;
    const QSqlDatabase d = db();
    PhraseSql::inTransaction(d, [&] {
        // Phrases go before their category, and both deletes share one transaction, so a failure
        // leaves neither removed.
        run(d, QStringLiteral("delete from 短语表 where 类编码=?"), {id});
        run(d, QStringLiteral("delete from 分类表 where 编号=?"), {id});
    });
    emit changed();
    return true;
}

std::optional<qint64> PhraseLibrary::addPhrase(qint64 categoryId, const QString &text)
{
    const QSqlDatabase d = db();
    // The category is checked first and outside the transaction, so a missing category is reported
    // even when the text is also blank.
    if (!run(d, QStringLiteral("select 编号 from 分类表 where 编号=?"), {categoryId}).next()) {
        m_dm.prompter().information(QStringLiteral("请先选择短语所属的类别!"));
        return std::nullopt;
    }
    if (text.trimmed().isEmpty()) {
        m_dm.prompter().information(QStringLiteral("请输入短语内容!"));
        return std::nullopt;
    }
    std::optional<qint64> key;
    PhraseSql::inTransaction(d, [&] {
        // Duplicates are looked for only within this category; the same text in another category
        // is accepted.
        if (run(d, QStringLiteral("select 编码 from 短语表 where 内容=? and 类编码=?"), {text, categoryId})
                .next())
            return;
        // The key is taken over the whole table, not per category, so phrase keys stay unique
        // across categories.
        key = scalar(d, QStringLiteral("select coalesce(max(编码),0)+1 from 短语表")).toLongLong();
        run(d, QStringLiteral("insert into 短语表 (编码, 类编码, 内容) values (?,?,?)"),
            {*key, categoryId, text});
    });
    if (!key) {
        m_dm.prompter().information(QStringLiteral("要增加的短语内容在当前类别下已经存在!"));
        return std::nullopt;
    }
    emit changed();
    return key;
}

bool PhraseLibrary::changePhrase(qint64 id, const QString &text)
{
    if (text.trimmed().isEmpty()) {
        m_dm.prompter().information(QStringLiteral("请输入短语内容!"));
        return false;
    }
    run(db(), QStringLiteral("update 短语表 set 内容=? where 编码=?"), {text, id});
    emit changed();
    return true;
}

bool PhraseLibrary::removePhrase(qint64 id)
{
    if (m_dm.prompter().question(QStringLiteral("真的要删除此短语吗?"), Prompter::Buttons::YesNo,
                                 QStringLiteral("提示")) != Prompter::Answer::Yes)
        return false;
    run(db(), QStringLiteral("delete from 短语表 where 编码=?"), {id});
    emit changed();
    return true;
}
