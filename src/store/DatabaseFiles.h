#pragma once
#include <QString>
#include <QStringList>

// The shared database files the program builds itself from its data: the template a new
// customer's database is copied from (sms_template.dat) and the phrase library (rcyy.mdb).
class DatabaseFiles {
public:
    // Builds sms_template.dat / rcyy.mdb in the home folder from the program's data when missing
    // or from another program version. Raises VelaroError with a clear text on failure.
    static void ensureTemplate();
    static void ensurePhraseDatabase();
    static QString templatePath();
    static QString phrasePath();
    // Builds a database file from SQL scripts (resource paths), atomically.
    static void buildDatabaseFile(const QString &path, const QStringList &scripts, int userVersion);
    // The statements that give an empty server database the template's tables, in the server's
    // types: the same script the template is built from, translated.
    static QStringList serverSchemaStatements();
    static QString toServerForm(const QString &statement);
    // Splits a script into statements at ';' outside quotes and comments.
    static QStringList splitStatements(const QString &script);
};
