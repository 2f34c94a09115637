#pragma once
#include "common/VelaroError.h"
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QVariant>
#include <initializer_list>

// Prepared statements with bound values, failing the way the statement runner fails:
// the statement, " >> " and the database's message.
namespace PreparedSql {

// A statement that failed because the server went away says so, whatever the server's language.
inline bool connectionLost(const QSqlError &e)
{
    if (e.type() == QSqlError::ConnectionError)
        return true;
    const QString code = e.nativeErrorCode();
    // Connection exceptions and an administrator's shutdown or termination of the session.
    if (code.startsWith(QLatin1String("08")) || code.startsWith(QLatin1String("57P")))
        return true;
    const QString t = e.databaseText() + e.driverText();
    for (const char *lost :
         {"server closed the connection", "no connection to the server", "connection to server was lost",
          "could not send data to server", "could not receive data from server", "terminating connection"})
        if (t.contains(QLatin1String(lost), Qt::CaseInsensitive))
            return true;
    return false;
}

inline QString errorText(const QSqlError &e)
{
    const QString t = e.databaseText().isEmpty() ? e.text() : e.databaseText();
    if (connectionLost(e))
        return QStringLiteral(
                   "与数据库服务器的连接已断开，本次操作没有完成。请确认服务器正常后重新登录。（") +
               t.trimmed() + QStringLiteral("）");
    return t;
}

inline void prepare(QSqlQuery &q, const QString &statement)
{
    if (!q.prepare(statement))
        throw VelaroError(statement + QStringLiteral(" >> ") + errorText(q.lastError()));
}

template <typename Values>
void execWith(QSqlQuery &q, const Values &values)
{
    int i = 0;
    for (const QVariant &v : values)
        q.bindValue(i++, v);
    if (!q.exec())
        throw VelaroError(q.lastQuery() + QStringLiteral(" >> ") + errorText(q.lastError()));
}

inline void exec(QSqlQuery &q, std::initializer_list<QVariant> values) { execWith(q, values); }
inline void exec(QSqlQuery &q, const QVariantList &values) { execWith(q, values); }

} // namespace PreparedSql
