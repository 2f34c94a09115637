#pragma once
#include <QString>
#include <map>
#include <utility>
#include <vector>

class QWidget;

// The editors of the user-defined contact fields on a panel: one right-aligned label and one
// editor per field (name, kind 0 short or 1 long text). Each editor is named "edit_" + MD5Hex16 of
// the field name so that it is found again by the name alone. The panel's layout is theirs; calling
// again replaces every generated control.
void BuildFieldEditors(QWidget *panel, const std::vector<std::pair<QString, int>> &fields,
                       bool singleLineOnly);

QString fieldEditorName(const QString &field);
// The editor of the field, or nullptr when the panel has none.
QWidget *fieldEditor(QWidget *panel, const QString &field);
QString fieldEditorText(QWidget *panel, const QString &field);
void setFieldEditorText(QWidget *panel, const QString &field, const QString &text);
// The trimmed text of each field that has an editor; with nonEmptyOnly, only those holding text.
std::map<QString, QString> readFieldEditors(QWidget *panel,
                                            const std::vector<std::pair<QString, int>> &fields,
                                            bool nonEmptyOnly = false);
// Fills the editors that exist with the trimmed values.
void fillFieldEditors(QWidget *panel, const std::map<QString, QString> &values);
