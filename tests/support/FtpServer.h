#pragma once
#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// pyftpdlib serving its own temporary folder on a free loopback port, one account with every
// right; stopped when destroyed.
class FtpServer {
public:
    static constexpr const char *kUser = "cards";
    static constexpr const char *kPassword = "cards-pass";

    FtpServer()
    {
        static const char *script = R"(
import sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer
a = DummyAuthorizer()
a.add_user(sys.argv[2], sys.argv[3], sys.argv[1], perm='elradfmw')
FTPHandler.authorizer = a
FTPHandler.auth_failed_timeout = 0.01
s = FTPServer(('127.0.0.1', 0), FTPHandler)
print(s.address[1], flush=True)
s.serve_forever()
)";
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.start(QStringLiteral("/usr/bin/python3"),
                        {QStringLiteral("-c"), QString::fromLatin1(script), m_root.path(),
                         QString::fromLatin1(kUser), QString::fromLatin1(kPassword)});
        QDeadlineTimer deadline(20000);
        QByteArray out;
        while (!out.contains('\n') && !deadline.hasExpired() && m_process.state() != QProcess::NotRunning) {
            m_process.waitForReadyRead(200);
            out += m_process.readAllStandardOutput();
        }
        m_port = quint16(out.trimmed().toUInt());
        if (m_port == 0)
            m_error = QStringLiteral("pyftpdlib did not start: ") +
                      QString::fromUtf8(m_process.readAllStandardError());
    }
    ~FtpServer()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    const QString &error() const { return m_error; }
    quint16 port() const { return m_port; }
    QString file(const QString &name) const { return m_root.filePath(name); }
    QStringList files() const { return QDir(m_root.path()).entryList(QDir::Files, QDir::Name); }

private:
    QTemporaryDir m_root;
    QProcess m_process;
    quint16 m_port = 0;
    QString m_error;
};
