#pragma once
#include <QAbstractTableModel>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

class TDataM;
class ContactFolders;
class ContactFields;

// A resident identity number's birthday as "YYYY-MM-DD", a leading "'" ignored: characters 7-14
// of an 18-character number, or 7-12 of a 15-character one (19YY from 50 on, else 20YY). Any other
// length, or an 18-character number whose check digit (ISO 7064 MOD 11-2, "X" for 10) is wrong,
// gives none (a null string); checkDigitWrong then tells the two apart.
QString BirthdayFromIdNumber(const QString &idNumber, bool *checkDigitWrong = nullptr);

// The rows loaded for import, held in memory. columns are the header row's names as the file
// gives them, trimmed; every row is a list of cell texts (numeric cells as the digits a
// spreadsheet shows), missing trailing cells read as empty. A vCard file gives the columns
// VCardReader::columns() (姓名, 手机, 类别, 生日, 备注), one row per number. Edits in the preview
// grid and rows dropped by the check change only these rows, never the file.
struct ImportTable {
    QStringList columns;
    std::vector<QStringList> rows;
    // The column of that name (trimmed, case ignored), or -1.
    int column(const QString &name) const;
    QString cell(int row, int column) const;
};

// The preview grid's model over the loaded rows: every cell editable.
class ImportRowsModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit ImportRowsModel(ImportTable &table, QObject *parent = nullptr);
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    // After the table was replaced or rows were dropped.
    void reload();

private:
    ImportTable &m_table;
};

// The contact import: a spreadsheet, text file or vCard file loaded, checked row by row, and
// appended to the contact book in one transaction. Questions and messages go through the
// prompter; the check's error lines are returned for the caller to show.
class ContactImport {
public:
    ContactImport(TDataM &dm, ContactFolders &folders, ContactFields &fields);

    // Called every few hundred rows with the rows done and the total; false cancels.
    using Progress = std::function<bool(int done, int total)>;

    // Reads the first table of the file (header row first) or every card of a vCard file. On failure
    // the rows stay as they were and the reason is raised as VelaroError with the text to show.
    void load(const QString &path, const Progress &progress = {});
    // Rows given directly (tests, other readers).
    void setTable(ImportTable table, const QString &sourcePath = QString());
    ImportTable &table() { return m_table; }
    const QString &sourcePath() const { return m_path; }
    // Every row goes into this folder whatever its 类别 says (the command line's --folder); empty
    // keeps each row's own.
    void setFolderOverride(const QString &name) { m_folderOverride = name.trimmed(); }

    static constexpr int MaxErrorLines = 100;
    struct CheckResult {
        bool passed = false;
        bool cancelled = false;
        // The error lines (in listing mode at most MaxErrorLines, then the line saying so).
        QStringList errors;
        // Skip mode: the rows dropped, and the two files written beside the source.
        int skipped = 0;
        QString badRowsFile, errorLinesFile;
    };
    // Checks every row. In skip mode bad rows are dropped from the loaded rows and written, with
    // their error lines, beside the source file, which are then opened; the check passes. Otherwise
    // it passes only without error lines. A missing 手机 or 类别 column is shown and fails.
    CheckResult CheckImportData(bool skipMode, const Progress &progress = {});
    // The setting IgnoreInvalid.
    bool ignoreInvalid() const;

    struct ImportResult {
        enum Outcome { Imported, Abandoned, Cancelled, Failed } outcome = Failed;
        int imported = 0, duplicates = 0;
        // The message shown (summary, or why nothing was imported).
        QString message;
    };
    // Offers missing fields, then appends the rows in one transaction: all of them or, on an error
    // or a cancel, none. The summary or the error is shown.
    ImportResult importRows(const Progress &progress = {});

    static QString summaryText(int imported, int duplicates);
    static QString missingColumnText(const QString &column);
    static QString tooManyErrorsText();

    // Opens a written error file with the desktop's program; the window sets it.
    std::function<void(const QString &path)> openFile;

private:
    struct RowFacts {
        QString number, folder, name, birthday, idNumber, derived;
    };
    RowFacts facts(int row) const;
    QString rowErrors(const RowFacts &f, int row) const;
    QString errorLine(const RowFacts &f, const QString &errors, int rowNumber) const;
    QString csvLine(const QStringList &values) const;
    bool writeText(const QString &path, const QString &text, QString *why) const;

    TDataM &m_dm;
    ContactFolders &m_folders;
    ContactFields &m_fields;
    ImportTable m_table;
    QString m_path;
    QString m_folderOverride;
};

// A date as a cell may hold it: "yyyy-MM-dd", "yyyy/M/d", "yyyy.M.d", "yyyyMMdd", "yyyy年M月d日",
// any of them followed by a time.
std::optional<QDate> parseImportDate(const QString &text);
