#include "settings/ui/SkinApply.h"
#include "settings/Skins.h"
#include <QApplication>
#include <QPalette>
#include <QRegularExpression>
#include <QStyle>

void Skins::apply(const QString &file)
{
    const QString sheet = Skins::styleSheet(file);
    // Style sheets cannot colour the links of rich text; the palette does.
    static const QRegularExpression linkColor(QStringLiteral("link-color:\\s*(#[0-9a-fA-F]{6})"));
    const QRegularExpressionMatch m = linkColor.match(sheet);
    QPalette palette = QApplication::style() ? QApplication::style()->standardPalette() : QPalette();
    if (m.hasMatch()) {
        palette.setColor(QPalette::Link, QColor(m.captured(1)));
        palette.setColor(QPalette::LinkVisited, QColor(m.captured(1)));
    }
    // After the sheet: a new application style sheet puts its style's own palette in place.
    qApp->setStyleSheet(sheet);
    QApplication::setPalette(palette);
}
