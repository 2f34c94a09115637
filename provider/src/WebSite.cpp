// The provider's web pages: forbidden words, help page, update file, reachability; sign-up and
// the admin requests are passed on.
#include "Simulator.h"
#include "WebReplies.h"

#include <QFile>

namespace Sim {

namespace {
// The exact line the client strips from the word list.
const char FilterMeta[] = "<meta http-equiv=\"Content-Type\"  content=\"text/html;charset=gb2312\">";
} // namespace

HttpServer::Response Simulator::handleHttp(const HttpServer::Request &r)
{
    const QString &path = r.path;
    if (path.startsWith(QLatin1String("/admin/"))) {
        if (!r.peer.isLoopback())
            return {403, "text/plain", "admin requests are accepted from loopback only\n"};
        return handleAdmin(r);
    }
    if (path == u"/wdkh/AutoRegUser_action.asp") {
        if (r.method != "POST")
            return {405, "text/plain", "POST only\n"};
        return handleSignUp(r);
    }
    if (r.method != "GET" && r.method != "HEAD")
        return {405, "text/plain", "GET only\n"};
    if (path == u"/sdk_asp/Filter.asp")
        return gbkText(QString::fromLatin1(FilterMeta) + QStringLiteral("\r\n") +
                       m_config.forbiddenWords.join(QLatin1Char('\t')));
    if (path == u"/vlro/vlrofaq_oem.html") {
        QFile page(QStringLiteral(":/velaro-provider/vlrofaq_oem.html"));
        page.open(QIODevice::ReadOnly);
        return {200, "text/html; charset=utf-8", page.readAll()};
    }
    if (path == u"/msgbatch/updatefiles/velsend_update_AgentVer.inf")
        return updateFileReply();
    if (path.size() > 1 && path == updatePackagePath())
        return updatePackageReply();
    if (path == u"/" || path == u"/index.html")
        return {
            200, "text/html; charset=utf-8",
            QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>velaro-provider</title>"
                           "</head><body><h1>短信服务平台（模拟）</h1><p>服务正常运行。</p>"
                           "<p><a href=\"/vlro/vlrofaq_oem.html\">常见问题</a></p></body></html>\n")
                .toUtf8()};
    return {404, "text/plain", "not found\n"};
}

} // namespace Sim
