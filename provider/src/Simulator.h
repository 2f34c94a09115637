#pragma once
#include "DeliveryQueue.h"
#include "Faults.h"
#include "HttpServer.h"
#include "SimConfig.h"
#include "State.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QTcpServer>
#include <QTimer>
#include <memory>
#include <random>
#include <vector>

namespace Sim {

struct Connection;

// The provider: gateway on every configured port, web pages, admin requests, state file.
// Lives on one thread; everything it does runs on that thread's event loop.
// Its rules live one to a short file; provider/README.md lists them.
class Simulator : public QObject, private Sessions {
    Q_OBJECT
public:
    explicit Simulator(Config config, QObject *parent = nullptr);
    ~Simulator() override;

    bool start(QString *error);
    void stop(); // closes every connection and writes the state file
    QList<quint16> gatewayPorts() const;
    quint16 webPort() const { return m_web ? m_web->port() : 0; }

    // Admin operations (also reachable over HTTP under /admin/ from loopback).
    bool injectDeliver(const QString &login, const QString &src, const QString &content, QString *error,
                       const QString &dest = QString());
    bool setBalance(const QString &login, qint64 balance);
    void setFaults(const Faults &faults) { m_faults = faults; }
    Faults faults() const { return m_faults; }
    int closeConnections(const QString &login); // empty: all; returns how many
    int sendMalformed(const QString &login, const QString &kind, QString *error);
    int sendEnquireLink(const QString &login);
    void releaseScheduled() { m_queue.releaseAll(); } // reports and Delivers due now
    QJsonObject accountsJson() const;
    QJsonArray submitsJson(const QString &login) const { return m_state.submitsJson(login); }
    QJsonArray deliversJson(const QString &login) const { return m_state.deliversJson(login); }
    QJsonArray gatewayMessagesJson(const QString &login) const { return m_state.gatewayMessagesJson(login); }
    QJsonObject statsJson() const { return m_stats.toJson(qint64(m_connections.size())); }
    bool saveState(QString *error = nullptr);

    HttpServer::Response handleHttp(const HttpServer::Request &request);

    // The update file's package and its digest; the admin request "update" changes or breaks them.
    QByteArray updatePackage();
    QString updatePackageSha256();
    bool setUpdate(const QJsonObject &changes, QString *error);
    UpdateSeed update() const { return m_config.update; }

private:
    // Sessions
    Connection *sessionFor(const QString &login) const override;
    void write(Connection *c, const QByteArray &bytes) override;
    std::vector<Connection *> connections() const override;

    void onNewConnection(QTcpServer *server);
    void onReadyRead(Connection *c);
    void onDisconnected(Connection *c);
    void handlePacket(Connection *c, QByteArrayView packet);
    void answer(Connection *c, quint32 requestCommand, QByteArray bytes);
    void closeConnection(Connection *c);
    // The account of the connection's session; answers the request with an error status and
    // returns null when there is none or the customer number is not the session's.
    Account *sessionAccount(Connection *c, QByteArrayView customerNo, quint32 command, quint32 seq);

    void onLogin(Connection *c, QByteArrayView p, quint32 seq);
    void onLogout(Connection *c, quint32 seq);
    void sendFilterWords(Connection *c);
    void onSubmit(Connection *c, QByteArrayView p, quint32 seq);
    void onAffiche(Connection *c, quint32 seq);
    void onChangePassword(Connection *c, QByteArrayView p);
    void onAddPoint(Connection *c, QByteArrayView p);
    void onReplySetup(Connection *c, QByteArrayView p);
    void onDeliverDue(quint64 id, qint64 nowMs);
    void onEnquireLink(Connection *c, quint32 seq);
    void onEnquireLinkResponse(Connection *c, quint32 seq);
    void onLinkTimer(Connection *c);
    void sendLinkCheck(Connection *c);

    void markDirty();

    HttpServer::Response handleAdmin(const HttpServer::Request &request);
    HttpServer::Response handleSignUp(const HttpServer::Request &request);
    HttpServer::Response updateFileReply();
    HttpServer::Response updatePackageReply();
    QString updatePackagePath() const;

    Config m_config;
    Faults m_faults;
    QList<QTcpServer *> m_servers;
    std::unique_ptr<HttpServer> m_web;
    std::vector<std::unique_ptr<Connection>> m_connections;
    State m_state;
    Stats m_stats;
    DeliveryQueue m_queue;
    QTimer m_saveTimer;
    std::mt19937_64 m_random;
    bool m_dirty = false;
    QByteArray m_package;
    QString m_packageKey;
};

} // namespace Sim
