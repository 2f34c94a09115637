#pragma once
#include "calendar/HolidayTable.h"
#include <QDialog>
#include <functional>

class PhraseLibrary;
class Prompter;
class QCheckBox;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QStandardItemModel;
class QTabBar;
class QTableView;

// "节日祝福语设置": the holidays on three pages (Gregorian, lunar, the user's own) with the greeting
// of each, edited in the grid or picked from the phrase library; user-defined holidays are added
// and removed on the third page. Every change is stored at once.
class Tfrm_setjrzf : public QDialog {
    Q_OBJECT
public:
    Tfrm_setjrzf(HolidayTable &holidays, PhraseLibrary &phrases, Prompter &prompter,
                 QWidget *parent = nullptr);

    HolidayTable::Page page() const;
    void setPage(HolidayTable::Page page);
    // The key of the grid's current row, 0 when there is none.
    qint64 currentHolidayId() const;
    // Selects the row of that key on the current page; false when it is not there.
    bool selectHoliday(qint64 id);

    // Grid columns.
    enum Column { MonthColumn = 0, DayColumn = 1, NameColumn = 2, GreetingColumn = 3 };

    // Each widget's object name is its member name.
    QTabBar *pageTabs = nullptr;             // "公历", "农历", "自定义"
    QTableView *holidayGrid = nullptr;       // 月, 日, 节日名称, 短语 (短语 editable)
    QPushButton *pickPhraseButton = nullptr; // the current row's 短语 from the phrase library
    QWidget *userPanel = nullptr;            // shown on "自定义"
    QSpinBox *monthSpin = nullptr;
    QSpinBox *daySpin = nullptr;
    QLineEdit *nameEdit = nullptr;
    QCheckBox *lunarCheck = nullptr;     // "是农历"
    QPushButton *addButton = nullptr;    // "增加"
    QPushButton *removeButton = nullptr; // "删除"
    QPushButton *okButton = nullptr;     // "确定"

    // Runs the phrase picker instead of showing it modally (tests answer it there).
    std::function<int(QDialog *)> execDialog;

    void pickPhrase();
    void addHoliday();
    void removeHoliday();

private:
    void reload(qint64 keepId);
    void greetingEdited(int row, const QString &text);
    void guarded(const std::function<void()> &fn);

    HolidayTable &m_holidays;
    PhraseLibrary &m_phrases;
    Prompter &m_prompter;
    QStandardItemModel *m_model = nullptr;
    bool m_loading = false;
};
