#pragma once
#include <QObject>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <initializer_list>
#include <optional>
#include <vector>

class TDataM;

// Statements on the shared phrase database, each prepared with its values bound.
namespace PhraseSql {
QSqlQuery run(const QSqlDatabase &db, const QString &statement, std::initializer_list<QVariant> values = {});
QVariant scalar(const QSqlDatabase &db, const QString &statement,
                std::initializer_list<QVariant> values = {});
// Runs fn in one transaction of the phrase database; rolls back and rethrows on any error.
void inTransaction(QSqlDatabase db, const std::function<void()> &fn);
} // namespace PhraseSql

// The library of ready-made texts in the phrase database: categories (分类表) and their phrases
// (短语表). Refusals and questions go through the prompter; database errors are raised.
class PhraseLibrary : public QObject {
    Q_OBJECT
public:
    struct Category {
        qint64 id = 0; // 编号
        QString name;  // 类别
    };
    struct Phrase {
        qint64 id = 0;         // 编码
        qint64 categoryId = 0; // 类编码
        QString text;          // 内容
    };

    explicit PhraseLibrary(TDataM &dm, QObject *parent = nullptr);

    // Every category, by key.
    std::vector<Category> categories();
    // The phrases of one category, by key.
    std::vector<Phrase> phrases(qint64 categoryId);
    // The texts of the category "生日祝福", offered as birthday greetings.
    QStringList birthdayGreetings();

    // The new category's key; nullopt when refused (a blank or existing name, said to the user).
    std::optional<qint64> addCategory(const QString &name);
    // Renames a category; false when the name is blank (said to the user).
    bool renameCategory(qint64 id, const QString &name);
    // Asks, then removes the category and all its phrases together; false when declined.
    bool removeCategory(qint64 id);

    // The new phrase's key; nullopt when refused (no category, a blank text, or the same text
    // already in that category, said to the user).
    std::optional<qint64> addPhrase(qint64 categoryId, const QString &text);
    // Changes a phrase's text; false when the text is blank (said to the user).
    bool changePhrase(qint64 id, const QString &text);
    // Asks, then removes the phrase; false when declined.
    bool removePhrase(qint64 id);

signals:
    // After every stored change: views of the library read it again.
    void changed();

private:
    QSqlDatabase db();
    TDataM &m_dm;
};
