#pragma once
#include "PgServer.h"
#include "TempHome.h"
#include "common/Clock.h"
#include "common/IniFile.h"
#include "common/ScriptedPrompter.h"
#include "store/dm.h"
#include <QSet>
#include <QSqlQuery>
#include <gtest/gtest.h>
#include <memory>
#include <string>

// The two kinds of customer database every store test runs on.
enum class DbKind { Sqlite, Postgres };

inline std::string dbKindName(const testing::TestParamInfo<DbKind> &info)
{
    return info.param == DbKind::Sqlite ? "Sqlite" : "Postgres";
}

// INSTANTIATE_TEST_SUITE_P(Kinds, Suite, VELARO_BOTH_DB_KINDS);
#define VELARO_BOTH_DB_KINDS testing::Values(DbKind::Sqlite, DbKind::Postgres), dbKindName

// A case run once on the desktop file and once on the test server.
class OnBothDbKinds : public testing::TestWithParam<DbKind> {
protected:
    void SetUp() override
    {
        if (GetParam() == DbKind::Postgres)
            VELARO_REQUIRE_PG_SERVER();
    }
};

// Points a customer number at the test server: its section of DBConfig.ini and an empty
// database VLRO_<customer>, made once per home folder.
class ServerCustomers {
public:
    explicit ServerCustomers(const TempHome &home) : m_home(home) {}
    void prepare(const QString &customer, const QString &user = PgServer::user(),
                 const QString &password = QString())
    {
        if (m_prepared.contains(customer))
            return;
        m_prepared.insert(customer);
        PgServer *server = PgServer::instance();
        ASSERT_TRUE(server) << PgServer::skipReason().toStdString();
        IniFile ini;
        ini.load(m_home.file("DBConfig.ini"));
        ini.setValue(customer, "DBType", "1");
        ini.setValue(customer, "DBSource", QStringLiteral("%1:%2").arg(PgServer::host()).arg(server->port()));
        ini.setValue(customer, "DBuser", user);
        ini.setValue(customer, "DBPassword", password);
        ASSERT_TRUE(ini.save(m_home.file("DBConfig.ini")));
        server->recreateDatabase("VLRO_" + customer);
    }
    // A customer written again (another user, a wrong port) is set up afresh by the next prepare.
    void forget(const QString &customer) { m_prepared.remove(customer); }

private:
    const TempHome &m_home;
    QSet<QString> m_prepared;
};

// A data module in its own home folder with a settable clock and a scripted prompter; its customer
// databases are files, or databases on the test server.
struct StoreFixture {
    TempHome home;
    ScriptedPrompter prompter;
    ManualClock clock{QDateTime(QDate(2008, 5, 4), QTime(13, 2, 9))};
    std::unique_ptr<TDataM> dm = std::make_unique<TDataM>(prompter, clock);
    int exitRequests = 0;
    const DbKind kind;
    ServerCustomers server{home};

    explicit StoreFixture(DbKind k = DbKind::Sqlite) : kind(k)
    {
        dm->requestExit = [this] { ++exitRequests; };
    }
    ~StoreFixture() { dm.reset(); }
    bool onServer() const { return kind == DbKind::Postgres; }
    // Opens the customer's database of this fixture's kind.
    bool open(const QString &customer)
    {
        if (onServer())
            server.prepare(customer);
        return db().OpenAccountDatabase(customer);
    }
    AccountDatabase &db() { return dm->db(); }
    QVariant scalar(const QString &sql) { return db().scalar(sql); }
    int count(const QString &table) { return scalar("select count(*) from " + table).toInt(); }
};
