#pragma once
#include <QDialog>
#include <QPointer>

class QLabel;
class QProgressBar;
class QPushButton;
class UpdateDownload;

// Follows one package download: a progress bar and "取消". Closes itself when the download ends;
// closing it by hand cancels the download.
class UpdateProgressDialog : public QDialog {
    Q_OBJECT
public:
    explicit UpdateProgressDialog(UpdateDownload *download, QWidget *parent = nullptr);

    QLabel *statusLabel = nullptr;
    QProgressBar *progressBar = nullptr;
    QPushButton *cancelButton = nullptr;

    void showProgress(qint64 received, qint64 total);

protected:
    void reject() override;

private:
    QPointer<UpdateDownload> m_download;
};
