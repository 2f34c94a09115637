#include "common/Swallow.h"
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcErrors, "velaro.errors")

void logDroppedError(const QString &text)
{
    qCWarning(lcErrors).noquote() << "error dropped:" << text;
}
