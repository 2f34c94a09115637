/*
 * Creates, finds, reads and fills the editors of user-defined contact fields on a panel.
 * BuildFieldEditors marks each label and editor it creates with a dynamic property, so a later
 * build removes exactly those and leaves the panel's other children alone. Editors are named from
 * the field name, which lets fieldEditor find them again among the panel's direct children. The
 * text helpers handle QLineEdit and QPlainTextEdit and treat anything else as missing.
 * readFieldEditors and fillFieldEditors together let a caller keep typed values across a rebuild.
 */
#include "contacts/ui/FieldEditors.h"
#include "gateway/Md5.h"
#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVariant>
#include <QWidget>

namespace {

// The mark on every generated control, so that a rebuild removes exactly those.
const char *const kGenerated = "velaroFieldEditor";

} // namespace

QString fieldEditorName(const QString &field)
{
    // The same field name always gives the same object name, so lookups still work after a
    // rebuild.
    return QStringLiteral("edit_") + MD5Hex16(field);
}

void BuildFieldEditors(QWidget *panel, const std::vector<std::pair<QString, int>> &fields,
                       bool singleLineOnly)
{
    // An existing grid is reused; any other layout is deleted and replaced. Deleting a layout does
    // not delete its widgets.
    auto *grid = qobject_cast<QGridLayout *>(panel->layout());
    if (!grid) {
        delete panel->layout();
        grid = new QGridLayout(panel);
    }
    for (QWidget *w : panel->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        if (w->property(kGenerated).toBool()) {
            grid->removeWidget(w);
            // At once: the new editors take the same names.
            delete w;
        }
    // Rows of an earlier build stay in the grid, empty; only the new last row stretches.
    for (int r = 0; r < grid->rowCount(); ++r)
        grid->setRowStretch(r, 0);

    int row = 0;
    for (const auto &[name, kind] : fields) {
        auto *label = new QLabel(name, panel);
        label->setProperty(kGenerated, true);
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        QWidget *editor;
        // Kind 1 becomes a multi-line editor unless singleLineOnly is set; any other kind gets a
        // single line.
        if (kind == 1 && !singleLineOnly) {
            auto *memo = new QPlainTextEdit(panel);
            memo->setTabChangesFocus(true);
            const QFontMetrics fm(memo->font());
            // Four text lines plus the frame on both sides plus 8 pixels; for example, a line
            // spacing of 16 and a frame of 1 give 64 + 2 + 8 = 74.
            memo->setFixedHeight(fm.lineSpacing() * 4 + 2 * memo->frameWidth() + 8);
            // A tall editor's label sits level with its first line.
            label->setAlignment(Qt::AlignRight | Qt::AlignTop);
            editor = memo;
        } else {
            editor = new QLineEdit(panel);
        }
        editor->setObjectName(fieldEditorName(name));
        editor->setProperty(kGenerated, true);
        grid->addWidget(label, row, 0);
        grid->addWidget(editor, row, 1);
        ++row;
    }
    grid->setColumnStretch(1, 1);
    // The row after the last field takes the spare height and keeps the editors at the top; with
    // no fields this is row 0.
    grid->setRowStretch(row, 1);
    panel->adjustSize();
}

QWidget *fieldEditor(QWidget *panel, const QString &field)
{
    // Searches direct children only, so an editor nested deeper is not found and the result is
    // nullptr.
    return panel->findChild<QWidget *>(fieldEditorName(field), Qt::FindDirectChildrenOnly);
}

QString fieldEditorText(QWidget *panel, const QString &field)
{
    QWidget *w = fieldEditor(panel, field);
    if (auto *e = qobject_cast<QLineEdit *>(w))
        return e->text();
    if (auto *m = qobject_cast<QPlainTextEdit *>(w))
        return m->toPlainText();
    // An empty string when the field has no editor or its widget is of another type.
    return QString();
}

void setFieldEditorText(QWidget *panel, const QString &field, const QString &text)
{
    QWidget *w = fieldEditor(panel, field);
    if (auto *e = qobject_cast<QLineEdit *>(w))
        e->setText(text);
    else if (auto *m = qobject_cast<QPlainTextEdit *>(w))
        m->setPlainText(text);
}

std::map<QString, QString>
readFieldEditors(QWidget *panel, const std::vector<std::pair<QString, int>> &fields, bool nonEmptyOnly)
{
    std::map<QString, QString> out;
    for (const auto &f : fields) {
        // Only fields with a name and an existing editor produce keys.
        if (f.first.isEmpty() || !fieldEditor(panel, f.first))
            continue;
        const QString text = fieldEditorText(panel, f.first).trimmed();
        // Without nonEmptyOnly, blank editors are still returned as empty strings.
        if (!nonEmptyOnly || !text.isEmpty())
            out[f.first] = text;
    }
    return out;
}

void fillFieldEditors(QWidget *panel, const std::map<QString, QString> &values)
{
    // Names with no editor on the panel are ignored by setFieldEditorText.
    for (const auto &[name, value] : values)
        if (!name.isEmpty())
            setFieldEditorText(panel, name, value.trimmed());
}
