#pragma once
#include "HttpServer.h"
#include "common/GbkCodec.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace Sim {

inline HttpServer::Response gbkText(const QString &text, const QByteArray &type = "text/html; charset=gb2312")
{
    return {200, type, Gbk::encodeLossy(text)};
}

inline HttpServer::Response jsonReply(const QJsonValue &value, int status = 200)
{
    const QJsonDocument doc =
        value.isArray() ? QJsonDocument(value.toArray()) : QJsonDocument(value.toObject());
    return {status, "application/json", doc.toJson(QJsonDocument::Indented)};
}

inline HttpServer::Response jsonFailure(const QString &text, int status = 400)
{
    return jsonReply(QJsonObject{{QStringLiteral("error"), text}}, status);
}

} // namespace Sim
