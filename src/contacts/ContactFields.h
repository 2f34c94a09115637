#pragma once
#include <QObject>
#include <QString>
#include <QStringList>
#include <utility>
#include <vector>

class TDataM;

// The user-defined contact fields: each is a row of 自定义名片列 and a column of the same name in
// 用户表, listed by the contact view v_user. A field is added or removed with its column and the
// view in one transaction, so the three never disagree. Questions and messages go through the
// prompter.
class ContactFields : public QObject {
    Q_OBJECT
public:
    explicit ContactFields(TDataM &dm, QObject *parent = nullptr);

    enum Kind { ShortText = 0, LongText = 1 };
    // The fixed columns of the contact table and the view.
    static const QStringList &reservedNames();
    // "简短型" or "较长型", as the field list shows a kind.
    static QString kindName(int kind);
    // The choices of the kind box, in kind order.
    static QStringList kindChoices();

    // Each field with its kind, in table order.
    std::vector<std::pair<QString, int>> fields();
    // Adds a field of that kind; false, with the reason shown, when the name is refused or the
    // database failed (then nothing changed).
    bool addField(const QString &name, int kind);
    // Asks, then drops the field and every value in it; false when declined or failed.
    bool removeField(const QString &name);
    // Offers to create, as long-text fields, the fields incoming contact data has and the contact
    // table lacks: -1 cancelled (the caller abandons), 0 nothing created, 1 created.
    int EnsureCustomColumns(const QStringList &incomingFieldNames);

    // Why the trimmed name cannot become a new field; empty when it can.
    QString refusal(const QString &name);

signals:
    // After every change of the fields: the contact list, the field menu and the editors rebuild.
    void fieldsChanged();

private:
    // Why a name, whatever the fields already are, cannot be a column name or a placeholder.
    QString unusable(const QString &name) const;
    bool isColumn(const QString &name, const QStringList &columns) const;

    TDataM &m_dm;
};
