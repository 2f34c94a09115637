#pragma once
#include "common/TableWriter.h"
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class AccountDatabase;

// The contact book written out: every column of v_user in the view's order under a header row of
// the column names (so the import reads it back: folders, fields, lunar flags), or as vCard cards.
class ContactExport {
public:
    enum class Kind { Table, VCard, VCardPerFolder };
    struct Target {
        Kind kind = Kind::Table;
        TableWriter::Format format = TableWriter::Format::Xlsx;
    };
    // Called every few hundred contacts with the count done and the total; false cancels.
    using Tick = std::function<bool(qint64 done, qint64 total)>;

    explicit ContactExport(AccountDatabase &db) : m_db(db) {}

    // The target an extension names: .xlsx .xls .csv .txt (comma-separated text) .vcf.
    static std::optional<Target> targetForPath(const QString &path);
    qint64 count();

    // Writes the contacts; path is a file, or a folder for one .vcf per contact folder. The number of
    // contacts written, or nullopt when cancelled (nothing is left then). Raises VelaroError.
    std::optional<qint64> save(const QString &path, const Target &target, const Tick &tick = {});
    // The files the last save wrote.
    const QStringList &files() const { return m_files; }

    // A file name for a folder's cards: characters no file name may hold become "_".
    static QString fileNameForFolder(const QString &folderName);

private:
    std::optional<qint64> saveTable(const QString &path, TableWriter::Format format, const Tick &tick);
    std::optional<qint64> saveCards(const QString &path, bool perFolder, const Tick &tick);

    AccountDatabase &m_db;
    QStringList m_files;
};
