#pragma once
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <functional>

enum class HttpProxyKind { None, Http, Socks4, Socks4a, Socks5 };

struct HttpProxy {
    HttpProxyKind kind = HttpProxyKind::None;
    QString host;
    quint16 port = 0;
    QString user;
    QString password;
};

struct HttpOptions {
    int timeoutMs = 30000;
    HttpProxy proxy;
    QByteArray userAgent = "Velaro";
    QList<QByteArray> headers; // extra request lines, "Name: value"; they replace curl's own of that name
    bool cookies = false;      // cookies set during the exchange go along with its redirects
    // A body larger than this ends the exchange with an error (0: no limit); a hostile server
    // cannot fill the memory.
    qint64 maxBodyBytes = 0;
};

struct HttpResponse {
    long status = 0;   // HTTP status; 0 when no answer arrived
    QByteArray body;   // raw bytes as sent by the server
    QString errorText; // empty when the exchange completed (whatever the status)
    bool tooLarge = false;  // the body passed maxBodyBytes
    bool truncated = false; // the connection closed before the announced length arrived
    bool completed() const { return errorText.isEmpty(); }
    bool ok() const { return completed() && status >= 200 && status < 300; }
};

// Blocking HTTP through libcurl. Every call uses its own handle, so any thread may call it;
// widgets run it on a worker and take the result back to the main thread.
class HttpClient {
public:
    using ProxyKind = HttpProxyKind;
    using Proxy = HttpProxy;
    using Options = HttpOptions;
    using Response = HttpResponse;
    using Form = QList<QPair<QByteArray, QByteArray>>;

    static Response get(const QString &url, const Options &options = Options());
    // Posts application/x-www-form-urlencoded fields; names and values are sent as given bytes
    // (callers choose the encoding, e.g. GBK for the provider's forms).
    static Response postForm(const QString &url, const Form &fields, const Options &options = Options());
    // Posts a body that the caller has encoded already.
    static Response post(const QString &url, const QByteArray &body, const Options &options = Options());
    static QByteArray encodeForm(const Form &fields);

    // Receives a chunk of the body; false stops the transfer.
    using Sink = std::function<bool(const char *data, qsizetype size)>;
    // Bytes so far and the announced length (0 when unknown); false stops the transfer.
    using Progress = std::function<bool(qint64 received, qint64 total)>;
    // GET over http or https only, the body streamed to sink instead of kept. timeoutMs bounds the
    // connection and any stall, not the whole transfer. The callbacks run on the calling thread;
    // progress also runs while nothing arrives, so a stop request is seen within a second.
    static Response download(const QString &url, const Sink &sink, const Progress &progress,
                             const Options &options = Options());
};
