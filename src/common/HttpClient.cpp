#include "common/HttpClient.h"
#include <curl/curl.h>
#include <mutex>

namespace {

void globalInit()
{
    // curl_global_init is not thread-safe; run it once before the first handle.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Where the body goes: kept in memory or handed to a sink, within the size limit.
struct BodyTarget {
    QByteArray *body = nullptr;
    const HttpClient::Sink *sink = nullptr;
    const HttpClient::Progress *progress = nullptr;
    qint64 maxBytes = 0;
    qint64 received = 0;
    bool tooLarge = false;
};

size_t takeBody(char *data, size_t size, size_t count, void *user)
{
    auto *t = static_cast<BodyTarget *>(user);
    const size_t n = size * count;
    t->received += qint64(n);
    if (t->maxBytes > 0 && t->received > t->maxBytes) {
        t->tooLarge = true;
        return 0; // ends the transfer with a write error
    }
    if (t->sink)
        return (*t->sink)(data, qsizetype(n)) ? n : 0;
    t->body->append(data, qsizetype(n));
    return n;
}

int reportProgress(void *user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t)
{
    auto *t = static_cast<BodyTarget *>(user);
    return (*t->progress)(qint64(now), qint64(total)) ? 0 : 1;
}

long curlProxyType(HttpClient::ProxyKind kind)
{
    switch (kind) {
    case HttpClient::ProxyKind::Socks4:
        return CURLPROXY_SOCKS4;
    case HttpClient::ProxyKind::Socks4a:
        return CURLPROXY_SOCKS4A;
    case HttpClient::ProxyKind::Socks5:
        // Host names are resolved by the proxy, as a browser behind it would.
        return CURLPROXY_SOCKS5_HOSTNAME;
    default:
        return CURLPROXY_HTTP;
    }
}

HttpClient::Response perform(const QString &url, const QByteArray *postBody, const HttpClient::Options &o,
                             const HttpClient::Sink *sink = nullptr,
                             const HttpClient::Progress *progress = nullptr)
{
    globalInit();
    HttpClient::Response r;
    CURL *curl = curl_easy_init();
    if (!curl) {
        r.errorText = QStringLiteral("无法初始化 HTTP 连接");
        return r;
    }
    char errbuf[CURL_ERROR_SIZE] = {0};
    const QByteArray urlBytes = url.toUtf8();
    curl_easy_setopt(curl, CURLOPT_URL, urlBytes.constData());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L); // required for timeouts on worker threads
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, long(o.timeoutMs));
    BodyTarget target;
    target.body = &r.body;
    target.sink = sink;
    target.progress = progress;
    target.maxBytes = o.maxBodyBytes;
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, takeBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &target);
    if (sink) {
        // A download may take long; only a stall ends it. Nothing but the web protocols, also
        // after a redirect: the address comes from a file on the network.
        const long stallSeconds = qMax(1L, long(o.timeoutMs / 1000));
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, stallSeconds);
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    } else {
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, long(o.timeoutMs));
    }
    if (progress) {
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, reportProgress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &target);
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    }
    const QByteArray userAgent = o.userAgent;
    curl_easy_setopt(curl, CURLOPT_USERAGENT, userAgent.constData());
    curl_slist *headers = nullptr;
    for (const QByteArray &h : o.headers)
        headers = curl_slist_append(headers, h.constData());
    if (headers)
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    if (o.cookies)
        curl_easy_setopt(curl, CURLOPT_COOKIEFILE, ""); // the cookie engine, in memory only
    // An explicit choice: without a proxy in the options, the environment's proxy is not used either.
    QByteArray proxyHost, proxyUser, proxyPass;
    if (o.proxy.kind == HttpClient::ProxyKind::None) {
        curl_easy_setopt(curl, CURLOPT_PROXY, "");
    } else {
        proxyHost = o.proxy.host.toUtf8();
        curl_easy_setopt(curl, CURLOPT_PROXY, proxyHost.constData());
        curl_easy_setopt(curl, CURLOPT_PROXYPORT, long(o.proxy.port));
        curl_easy_setopt(curl, CURLOPT_PROXYTYPE, curlProxyType(o.proxy.kind));
        // The chosen proxy serves every host; the environment's no_proxy list would bypass it.
        curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
        if (!o.proxy.user.isEmpty()) {
            proxyUser = o.proxy.user.toUtf8();
            proxyPass = o.proxy.password.toUtf8();
            curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, proxyUser.constData());
            curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, proxyPass.constData());
        }
    }
    if (postBody) {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, postBody->constData());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, long(postBody->size()));
    }
    const CURLcode rc = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &r.status);
    if (rc != CURLE_OK) {
        r.errorText = QString::fromUtf8(errbuf[0] ? errbuf : curl_easy_strerror(rc));
        r.body.clear();
        r.tooLarge = target.tooLarge;
        r.truncated = rc == CURLE_PARTIAL_FILE;
    }
    curl_easy_cleanup(curl);
    curl_slist_free_all(headers);
    return r;
}

} // namespace

HttpClient::Response HttpClient::get(const QString &url, const Options &options)
{
    return perform(url, nullptr, options);
}

HttpClient::Response HttpClient::postForm(const QString &url, const Form &fields, const Options &options)
{
    const QByteArray body = encodeForm(fields);
    return perform(url, &body, options);
}

HttpClient::Response HttpClient::post(const QString &url, const QByteArray &body, const Options &options)
{
    return perform(url, &body, options);
}

HttpClient::Response HttpClient::download(const QString &url, const Sink &sink, const Progress &progress,
                                          const Options &options)
{
    return perform(url, nullptr, options, &sink, progress ? &progress : nullptr);
}

QByteArray HttpClient::encodeForm(const Form &fields)
{
    QByteArray out;
    for (const auto &f : fields) {
        if (!out.isEmpty())
            out += '&';
        out += f.first.toPercentEncoding() + '=' + f.second.toPercentEncoding();
    }
    return out;
}
