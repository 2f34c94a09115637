#include "account/ui/UpdateProgressDialog.h"
#include "account/UpdateCheck.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

UpdateProgressDialog::UpdateProgressDialog(UpdateDownload *download, QWidget *parent)
    : QDialog(parent), m_download(download)
{
    setObjectName(QStringLiteral("updateProgressDialog"));
    setWindowTitle(QStringLiteral("下载新版本"));
    setMinimumWidth(420);
    auto *v = new QVBoxLayout(this);
    auto *name =
        new QLabel(QStringLiteral("正在下载：%1").arg(QFileInfo(download->targetPath()).fileName()), this);
    name->setObjectName(QStringLiteral("packageLabel"));
    v->addWidget(name);
    progressBar = new QProgressBar(this);
    progressBar->setObjectName(QStringLiteral("progressBar"));
    progressBar->setRange(0, 0); // busy until the size is known
    v->addWidget(progressBar);
    statusLabel = new QLabel(QStringLiteral("正在连接服务器…"), this);
    statusLabel->setObjectName(QStringLiteral("statusLabel"));
    v->addWidget(statusLabel);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    cancelButton = new QPushButton(QStringLiteral("取消"), this);
    cancelButton->setObjectName(QStringLiteral("cancelButton"));
    buttons->addWidget(cancelButton);
    v->addLayout(buttons);

    connect(cancelButton, &QPushButton::clicked, this, &UpdateProgressDialog::reject);
    connect(download, &UpdateDownload::progress, this, &UpdateProgressDialog::showProgress);
    connect(download, &UpdateDownload::finished, this, &QDialog::accept);
}

void UpdateProgressDialog::showProgress(qint64 received, qint64 total)
{
    const QLocale c = QLocale::c();
    if (total > 0) {
        progressBar->setRange(0, 1000);
        progressBar->setValue(int(qBound(qint64(0), received * 1000 / total, qint64(1000))));
        statusLabel->setText(
            QStringLiteral("已下载 %1 / %2 KB")
                .arg(c.toString((received + 1023) / 1024), c.toString((total + 1023) / 1024)));
    } else {
        statusLabel->setText(QStringLiteral("已下载 %1 KB").arg(c.toString((received + 1023) / 1024)));
    }
}

void UpdateProgressDialog::reject()
{
    // The download reports its end (and the check its message) once the worker has stopped.
    if (m_download && !m_download->cancelRequested()) {
        m_download->cancel();
        cancelButton->setEnabled(false);
        statusLabel->setText(QStringLiteral("正在取消…"));
        return;
    }
    QDialog::reject();
}
