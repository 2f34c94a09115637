#include "app/ui/VelaroApplication.h"
#include "app/ui/QtPrompter.h"
#include "common/Swallow.h"
#include "common/VelaroError.h"
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

VelaroApplication::VelaroApplication(int &argc, char **argv) : QApplication(argc, argv) {}

bool VelaroApplication::notify(QObject *receiver, QEvent *event)
{
    static QtPrompter fallback;
    return guarded(m_prompter ? *m_prompter : fallback,
                   [&] { return QApplication::notify(receiver, event); });
}

bool VelaroApplication::installChineseTranslations()
{
    const QLocale chinese(QLocale::Chinese, QLocale::China);
    QLocale::setDefault(chinese);
    const QString dir = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    bool loaded = false;
    for (const QString &name : {QStringLiteral("qtbase"), QStringLiteral("qt")}) {
        auto *t = new QTranslator(qApp);
        if (t->load(chinese, name, QStringLiteral("_"), dir) && QCoreApplication::installTranslator(t))
            loaded = true;
        else
            delete t;
    }
    return loaded;
}

bool VelaroApplication::guarded(Prompter &prompter, const std::function<bool()> &deliver)
{
    QString text;
    try {
        return deliver();
    } catch (const VelaroError &e) {
        text = e.text();
    } catch (const std::exception &e) {
        text = QString::fromUtf8(e.what());
    } catch (...) {
        text = QStringLiteral("未知错误");
    }
    // An error raised while showing an error can only be logged.
    swallow([&] { prompter.information(text, Prompter::defaultTitle()); });
    return false;
}
