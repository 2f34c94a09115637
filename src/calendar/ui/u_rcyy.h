#pragma once
#include <QDialog>
#include <functional>

class PhraseLibrary;
class Prompter;
class QAction;
class QGroupBox;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QStandardItemModel;
class QTableView;

// "常用短语": browses and edits the phrase library by category; "选择(&S)" closes with OK and the
// caller takes contentText(). Every change is stored at once, also when the dialog is cancelled.
class Tfrm_rcyy : public QDialog {
    Q_OBJECT
public:
    Tfrm_rcyy(PhraseLibrary &library, Prompter &prompter, QWidget *parent = nullptr);

    // The memo's text, line breaks as CR LF (what the compose box and the greetings take).
    QString contentText() const;
    qint64 currentCategoryId() const;
    qint64 currentPhraseId() const;

    // Each widget's object name is its member name.
    QGroupBox *categoryGroup = nullptr;          // "分类"
    QTableView *categoryGrid = nullptr;          // read-only, hint "右键菜单删除"
    QMenu *categoryMenu = nullptr;               // its pop-up menu
    QAction *categoryDeleteAction = nullptr;     // "删除(&D)"
    QLineEdit *categoryEdit = nullptr;           // the category name
    QPushButton *addCategoryButton = nullptr;    // "增加"
    QPushButton *renameCategoryButton = nullptr; // "修改"
    QPushButton *removeCategoryButton = nullptr; // "删除"
    QGroupBox *phraseGroup = nullptr;            // "短语列表"
    QTableView *phraseGrid = nullptr;            // read-only, hint "双击选择"
    QGroupBox *contentGroup = nullptr;           // "详细内容"
    QPlainTextEdit *contentEdit = nullptr;       // Content
    QGroupBox *editGroup = nullptr;              // "编辑操作"
    QPushButton *changePhraseButton = nullptr;   // "修改"
    QPushButton *addPhraseButton = nullptr;      // "增加"
    QPushButton *removePhraseButton = nullptr;   // "删除"
    QPushButton *selectButton = nullptr;         // "选择(&S)"
    QPushButton *cancelButton = nullptr;         // "取消(&C)"

    void addCategory();
    void renameCategory();
    void removeCategory();
    void addPhrase();
    void changePhrase();
    void removePhrase();

private:
    // Reads the library again and moves to the category and phrase of these keys (when they are
    // gone, to the row where they were).
    void reloadCategories(qint64 categoryId);
    void reloadPhrases(qint64 phraseId);
    void showCategory(int row);
    void showPhrase(int row);
    void guarded(const std::function<void()> &fn);

    PhraseLibrary &m_library;
    Prompter &m_prompter;
    QStandardItemModel *m_categories = nullptr;
    QStandardItemModel *m_phrases = nullptr;
};
