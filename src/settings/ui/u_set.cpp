#include "settings/ui/u_set.h"
#include "calendar/HolidayTable.h"
#include "calendar/PhraseLibrary.h"
#include "calendar/ui/u_setjrzf.h"
#include "common/Prompter.h"
#include "common/VelaroError.h"
#include "settings/Skins.h"
#include "settings/ui/SkinApply.h"
#include "store/dm.h"
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFocusEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QTabWidget>
#include <QTimeEdit>
#include <QVBoxLayout>

namespace {

template <typename W> W *named(W *w, const char *name)
{
    w->setObjectName(QLatin1String(name));
    return w;
}

QCheckBox *check(const QString &caption, const char *name)
{
    return named(new QCheckBox(caption), name);
}
QRadioButton *radio(const QString &caption, const char *name)
{
    return named(new QRadioButton(caption), name);
}

// Runs fn; a raised error is said to the user instead of escaping a slot.
template <typename F> void guarded(Prompter &p, F &&fn)
{
    try {
        fn();
    } catch (const VelaroError &e) {
        p.information(e.text());
    }
}

} // namespace

Tfrm_set::Tfrm_set(TDataM &dm, QWidget *parent) : QDialog(parent), m_dm(dm), m_logic(dm)
{
    setWindowTitle(QStringLiteral("系统设置"));
    setObjectName(QStringLiteral("Tfrm_set"));
    pages = named(new QTabWidget(this), "pages");
    pages->addTab(buildGeneralPage(), QStringLiteral("一般设置"));
    pages->addTab(buildReceivePage(), QStringLiteral("收信设置"));
    pages->addTab(buildReminderPage(), QStringLiteral("提醒设置"));
    pages->addTab(buildSendPage(), QStringLiteral("发信设置"));

    okButton = named(new QPushButton(QStringLiteral("确定")), "okButton");
    cancelButton = named(new QPushButton(QStringLiteral("取消")), "cancelButton");
    okButton->setDefault(true);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(okButton);
    buttons->addWidget(cancelButton);
    auto *v = new QVBoxLayout(this);
    v->addWidget(pages);
    v->addLayout(buttons);

    chooseBackupFile = [this] {
        return QFileDialog::getSaveFileName(this, QStringLiteral("手动备份"), QString(),
                                            QStringLiteral("所有文件(*.*)"));
    };
    chooseRestoreFile = [this] {
        return QFileDialog::getOpenFileName(this, QStringLiteral("手动恢复"), QString(),
                                            QStringLiteral("所有文件(*.*)"));
    };
    connectBehaviour();
    SettingsValues loaded;
    guarded(m_dm.prompter(), [&] { loaded = m_logic.load(); });
    showValues(loaded);
}

QWidget *Tfrm_set::buildGeneralPage()
{
    auto *page = new QWidget;
    auto *v = new QVBoxLayout(page);

    auto *skinGroup = named(new QGroupBox(QStringLiteral("皮肤设置")), "skinGroup");
    auto *sh = new QHBoxLayout(skinGroup);
    skinBox = named(new QComboBox, "skinBox");
    skinBox->setMinimumWidth(160);
    sh->addWidget(new QLabel(QStringLiteral("更换皮肤")));
    sh->addWidget(skinBox);
    sh->addStretch();
    v->addWidget(skinGroup);

    auto *other = named(new QGroupBox(QStringLiteral("其他设置(公共设置)")), "otherGroup");
    auto *og = new QGridLayout(other);
    autoStartCheck = check(QStringLiteral("开机自动运行"), "autoStartCheck");
    startInTrayCheck = check(QStringLiteral("运行缩至任务栏"), "startInTrayCheck");
    autoLoginCheck = check(QStringLiteral("以存储设置自动登陆"), "autoLoginCheck");
    autoFilterCheck = check(QStringLiteral("自动下载过滤信息"), "autoFilterCheck");
    keepLogCheck = check(QStringLiteral("记录日志"), "keepLogCheck");
    autoUpdateCheck = check(QStringLiteral("启用自动更新"), "autoUpdateCheck");
    autoReconnectCheck = check(QStringLiteral("掉线自动重新登录"), "autoReconnectCheck");
    newNumbersCheck =
        check(QStringLiteral("新号码自动入新名单(导入手机号时选中则会降低导入速度)"), "newNumbersCheck");
    ignoreInvalidCheck =
        check(QStringLiteral("导入名片夹数据时忽略无效数据(生成错误数据文件和提示)"), "ignoreInvalidCheck");
    noSystemFoldersCheck =
        check(QStringLiteral("不使用系统内置的客户资料类别(重新登录后生效)"), "noSystemFoldersCheck");
    autoFilterCheck->setEnabled(false);
    og->addWidget(autoStartCheck, 0, 0);
    og->addWidget(startInTrayCheck, 0, 1);
    og->addWidget(autoLoginCheck, 0, 2);
    og->addWidget(autoFilterCheck, 1, 0);
    og->addWidget(keepLogCheck, 1, 1);
    og->addWidget(autoUpdateCheck, 1, 2);
    og->addWidget(autoReconnectCheck, 2, 0);
    og->addWidget(newNumbersCheck, 3, 0, 1, 3);
    og->addWidget(ignoreInvalidCheck, 4, 0, 1, 3);
    og->addWidget(noSystemFoldersCheck, 5, 0, 1, 3);
    v->addWidget(other);

    auto *dbGroup = named(new QGroupBox(QStringLiteral("数据库设置(公共设置)")), "databaseGroup");
    auto *dg = new QGridLayout(dbGroup);
    weeklyBackupCheck = check(QStringLiteral("每周"), "weeklyBackupCheck");
    weekdayBox = named(new QComboBox, "weekdayBox");
    weekdayBox->addItems(SettingsLogic::weekdays());
    dailyBackupCheck = check(QStringLiteral("每天"), "dailyBackupCheck");
    hourBox = named(new QComboBox, "hourBox");
    hourBox->addItems(SettingsLogic::hours());
    compactOnExitCheck = check(QStringLiteral("退出程序时压缩数据库"), "compactOnExitCheck");
    backupButton = named(new QPushButton(QStringLiteral("手动备份")), "backupButton");
    restoreButton = named(new QPushButton(QStringLiteral("手动恢复")), "restoreButton");
    // Plain text drawn as a link, so a skin can colour it like any label.
    backupHelpLink = named(new QLabel(QStringLiteral("如何备份数据")), "backupHelpLink");
    QFont linkFont = backupHelpLink->font();
    linkFont.setUnderline(true);
    backupHelpLink->setFont(linkFont);
    QPalette linkPalette = backupHelpLink->palette();
    linkPalette.setColor(QPalette::WindowText, linkPalette.color(QPalette::Link));
    backupHelpLink->setPalette(linkPalette);
    backupHelpLink->setCursor(Qt::PointingHandCursor);
    backupHelpLink->installEventFilter(this);
    auto *weekRow = new QHBoxLayout;
    weekRow->addWidget(weeklyBackupCheck);
    weekRow->addWidget(weekdayBox);
    weekRow->addWidget(new QLabel(QStringLiteral("自动备份数据")));
    weekRow->addStretch();
    auto *dayRow = new QHBoxLayout;
    dayRow->addWidget(dailyBackupCheck);
    dayRow->addWidget(hourBox);
    dayRow->addWidget(new QLabel(QStringLiteral("点自动备份数据")));
    dayRow->addStretch();
    dg->addLayout(weekRow, 0, 0);
    dg->addWidget(compactOnExitCheck, 0, 1);
    dg->addLayout(dayRow, 1, 0);
    auto *btnRow = new QHBoxLayout;
    btnRow->addWidget(backupButton);
    btnRow->addWidget(restoreButton);
    btnRow->addWidget(backupHelpLink);
    btnRow->addStretch();
    dg->addLayout(btnRow, 2, 0, 1, 2);
    v->addWidget(dbGroup);
    v->addStretch();
    return page;
}

QWidget *Tfrm_set::buildReceivePage()
{
    auto *page = new QWidget;
    auto *v = new QVBoxLayout(page);
    autoReplyCheck = check(QStringLiteral("启用收信自动回复"), "autoReplyCheck");
    replyTextEdit = named(new QPlainTextEdit, "replyTextEdit");
    replyTextEdit->setMaximumHeight(80);
    v->addWidget(autoReplyCheck);
    auto *rh = new QHBoxLayout;
    auto *replyLabel = new QLabel(QStringLiteral("回复内容"));
    replyLabel->setAlignment(Qt::AlignTop);
    rh->addWidget(replyLabel);
    rh->addWidget(replyTextEdit);
    v->addLayout(rh);

    auto *group = named(new QGroupBox(QStringLiteral("收信设置")), "receiveGroup");
    auto *g = new QGridLayout(group);
    trayScrollCheck = check(QStringLiteral("任务栏图标滚动显示"), "trayScrollCheck");
    popupCheck = check(QStringLiteral("弹出窗口提示"), "popupCheck");
    popupTextCheck = check(QStringLiteral("显示信息内容"), "popupTextCheck");
    forwardCheck = check(QStringLiteral("转发到手机"), "forwardCheck");
    forwardNumberEdit = named(new QLineEdit, "forwardNumberEdit");
    forwardNumberEdit->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), forwardNumberEdit));
    forwardNumberEdit->setMaxLength(20);
    forwardNumberEdit->installEventFilter(this);
    forwardAllCheck =
        check(QStringLiteral("转发给所有名片夹中的联系人(本软件必须保持登录状态)"), "forwardAllCheck");
    g->addWidget(trayScrollCheck, 0, 0);
    g->addWidget(popupCheck, 0, 1);
    g->addWidget(popupTextCheck, 0, 2);
    auto *fh = new QHBoxLayout;
    fh->addWidget(forwardCheck);
    fh->addWidget(forwardNumberEdit);
    fh->addStretch();
    g->addLayout(fh, 1, 0, 1, 3);
    g->addWidget(forwardAllCheck, 2, 0, 1, 3);
    v->addWidget(group);

    auto *modeGroup = named(new QGroupBox, "replyModeGroup");
    auto *mh = new QHBoxLayout(modeGroup);
    serverReplyRadio = radio(QStringLiteral("服务端转发和自动回复"), "serverReplyRadio");
    clientReplyRadio = radio(QStringLiteral("客户端转发和自动回复"), "clientReplyRadio");
    clientReplyRadio->setChecked(true);
    mh->addWidget(serverReplyRadio);
    mh->addWidget(clientReplyRadio);
    mh->addStretch();
    v->addWidget(modeGroup);
    v->addStretch();
    return page;
}

QWidget *Tfrm_set::buildReminderPage()
{
    auto *page = new QWidget;
    auto *v = new QVBoxLayout(page);
    auto *holidays = named(new QGroupBox(QStringLiteral("节日提醒")), "holidayGroup");
    auto *hh = new QHBoxLayout(holidays);
    holidayCheck = check(QStringLiteral("启用节日提醒"), "holidayCheck");
    holidaySetupButton = named(new QPushButton(QStringLiteral("设置")), "holidaySetupButton");
    hh->addWidget(holidayCheck);
    hh->addWidget(holidaySetupButton);
    hh->addStretch();
    v->addWidget(holidays);

    auto *birthdays = named(new QGroupBox(QStringLiteral("生日提醒")), "birthdayGroup");
    auto *bv = new QVBoxLayout(birthdays);
    birthdayCheck = check(QStringLiteral("启用生日提醒"), "birthdayCheck");
    bv->addWidget(birthdayCheck);
    auto *ph = new QHBoxLayout;
    greetingBox = named(new QComboBox, "greetingBox");
    greetingBox->setEditable(true);
    greetingBox->setInsertPolicy(QComboBox::NoInsert);
    greetingBox->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    greetingBox->setMinimumContentsLength(20);
    greetingBox->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    ph->addWidget(new QLabel(QStringLiteral("短语选择：")));
    ph->addWidget(greetingBox);
    bv->addLayout(ph);
    greetingEdit = named(new QPlainTextEdit, "greetingEdit");
    greetingEdit->setMaximumHeight(80);
    bv->addWidget(greetingEdit);
    auto *methods = named(new QGroupBox(QStringLiteral("生日计算方式")), "birthdayMethodGroup");
    auto *mh = new QHBoxLayout(methods);
    lunarRadio = radio(QStringLiteral("按农历"), "lunarRadio");
    solarRadio = radio(QStringLiteral("按阳历"), "solarRadio");
    bothRadio = radio(QStringLiteral("农历阳历都提醒"), "bothRadio");
    monthDayRadio = radio(QStringLiteral("只按月日信息"), "monthDayRadio");
    for (QRadioButton *r : {lunarRadio, solarRadio, bothRadio, monthDayRadio})
        mh->addWidget(r);
    mh->addStretch();
    bv->addWidget(methods);
    v->addWidget(birthdays);
    v->addStretch();
    return page;
}

QWidget *Tfrm_set::buildSendPage()
{
    auto *page = new QWidget;
    auto *v = new QVBoxLayout(page);
    v->addWidget(new QLabel(QStringLiteral("(如果选定附加文字，则附加文字计入短信字数)")));
    filterLineBreaksCheck = check(QStringLiteral("发送前过滤换行符和空格"), "filterLineBreaksCheck");
    v->addWidget(filterLineBreaksCheck);
    auto *words = new QGridLayout;
    lastWordCheck = check(QStringLiteral("结尾附加文字："), "lastWordCheck");
    lastWordEdit = named(new QLineEdit, "lastWordEdit");
    firstWordCheck = check(QStringLiteral("开头附加文字："), "firstWordCheck");
    firstWordEdit = named(new QLineEdit, "firstWordEdit");
    words->addWidget(firstWordCheck, 0, 0);
    words->addWidget(firstWordEdit, 0, 1);
    words->addWidget(lastWordCheck, 1, 0);
    words->addWidget(lastWordEdit, 1, 1);
    v->addLayout(words);

    // Kept, though nothing sends by it.
    prefixGroup = named(new QGroupBox, "prefixGroup");
    auto *pv = new QVBoxLayout(prefixGroup);
    addPrefixCheck = check(QStringLiteral("短信内容中自动添加企业简称"), "addPrefixCheck");
    prefixFirstCheck = check(QStringLiteral("内容前以公司简称做前缀"), "prefixFirstCheck");
    suffixCheck = check(QStringLiteral("内容尾以公司简称做结尾"), "suffixCheck");
    pv->addWidget(addPrefixCheck);
    pv->addWidget(prefixFirstCheck);
    pv->addWidget(suffixCheck);
    prefixGroup->setVisible(false);
    v->addWidget(prefixGroup);

    auto *quiet = named(new QGroupBox(QStringLiteral("免打扰时段")), "quietGroup");
    auto *qh = new QHBoxLayout(quiet);
    quietHoursCheck = check(QStringLiteral("启用免打扰时段"), "quietHoursCheck");
    quietFromEdit = named(new QTimeEdit, "quietFromEdit");
    quietToEdit = named(new QTimeEdit, "quietToEdit");
    for (QTimeEdit *t : {quietFromEdit, quietToEdit})
        t->setDisplayFormat(SettingsLogic::quietTimeFormat());
    qh->addWidget(quietHoursCheck);
    qh->addSpacing(12);
    qh->addWidget(new QLabel(QStringLiteral("从")));
    qh->addWidget(quietFromEdit);
    qh->addWidget(new QLabel(QStringLiteral("到")));
    qh->addWidget(quietToEdit);
    qh->addStretch();
    v->addWidget(quiet);
    v->addStretch();
    return page;
}

void Tfrm_set::connectBehaviour()
{
    connect(skinBox, &QComboBox::currentTextChanged, this, [this](const QString &name) {
        if (!m_loading)
            applySkin(name);
    });
    connect(autoStartCheck, &QCheckBox::toggled, this, [this](bool on) {
        startInTrayCheck->setEnabled(on);
        if (!on)
            startInTrayCheck->setChecked(false);
        guarded(m_dm.prompter(), [&] { m_logic.setAutoStart(on); });
    });
    connect(popupCheck, &QCheckBox::toggled, popupTextCheck, &QWidget::setEnabled);
    connect(forwardCheck, &QCheckBox::toggled, forwardNumberEdit, &QWidget::setEnabled);
    connect(autoReplyCheck, &QCheckBox::toggled, replyTextEdit, &QWidget::setEnabled);
    connect(forwardAllCheck, &QCheckBox::toggled, this, [this](bool on) {
        // Forwarding to every contact is this client's work: the gateway's mode is locked out.
        if (on && serverReplyRadio->isChecked())
            clientReplyRadio->setChecked(true);
        serverReplyRadio->setEnabled(!on);
    });
    connect(noSystemFoldersCheck, &QCheckBox::toggled, this,
            [this](bool on) { newNumbersCheck->setEnabled(!on); });
    connect(weeklyBackupCheck, &QCheckBox::toggled, weekdayBox, &QWidget::setEnabled);
    connect(dailyBackupCheck, &QCheckBox::toggled, hourBox, &QWidget::setEnabled);
    connect(holidayCheck, &QCheckBox::toggled, holidaySetupButton, &QWidget::setEnabled);
    connect(holidaySetupButton, &QPushButton::clicked, this, &Tfrm_set::openHolidays);
    connect(birthdayCheck, &QCheckBox::toggled, this, [this](bool on) {
        for (QWidget *w : std::initializer_list<QWidget *>{greetingBox, greetingEdit, lunarRadio, solarRadio,
                                                           bothRadio, monthDayRadio})
            w->setEnabled(on);
        if (on)
            refillGreetings();
    });
    connect(greetingBox, &QComboBox::activated, this, [this](int index) {
        const QString text = greetingBox->itemText(index);
        greetingEdit->setPlainText(text);
        greetingBox->setToolTip(text);
    });
    connect(addPrefixCheck, &QCheckBox::toggled, this, [this](bool on) {
        prefixFirstCheck->setEnabled(on);
        suffixCheck->setEnabled(on);
    });
    connect(prefixFirstCheck, &QCheckBox::clicked, this, [this](bool on) { suffixCheck->setChecked(!on); });
    connect(suffixCheck, &QCheckBox::clicked, this, [this](bool on) { prefixFirstCheck->setChecked(!on); });
    connect(lastWordCheck, &QCheckBox::toggled, this, [this](bool on) {
        lastWordEdit->setText(on ? SettingsLogic::lastWordWhenChecked() : QString());
    });
    connect(firstWordCheck, &QCheckBox::toggled, this,
            [this](bool on) { firstWordEdit->setText(on ? m_logic.firstWordWhenChecked() : QString()); });
    connect(quietHoursCheck, &QCheckBox::toggled, quietFromEdit, &QWidget::setEnabled);
    connect(quietHoursCheck, &QCheckBox::toggled, quietToEdit, &QWidget::setEnabled);
    connect(backupButton, &QPushButton::clicked, this, &Tfrm_set::backup);
    connect(restoreButton, &QPushButton::clicked, this, &Tfrm_set::restore);
    connect(okButton, &QPushButton::clicked, this, &Tfrm_set::confirm);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);

    // The state of unchecked boxes, before the stored values are shown.
    for (QWidget *w : std::initializer_list<QWidget *>{
             startInTrayCheck, popupTextCheck, forwardNumberEdit, replyTextEdit, weekdayBox, hourBox,
             holidaySetupButton, greetingBox, greetingEdit, lunarRadio, solarRadio, bothRadio, monthDayRadio,
             prefixFirstCheck, suffixCheck, quietFromEdit, quietToEdit})
        w->setEnabled(false);
}

void Tfrm_set::showValues(const SettingsValues &v)
{
    m_loading = true;
    skinBox->addItems(m_logic.skinNames());
    skinBox->setCurrentIndex(skinBox->findText(v.skin));
    m_loading = false;

    autoStartCheck->setChecked(v.autoStart);
    startInTrayCheck->setChecked(v.startInTray);
    autoLoginCheck->setChecked(v.autoLogin);
    autoFilterCheck->setChecked(v.autoFilter);
    keepLogCheck->setChecked(v.keepLog);
    autoUpdateCheck->setChecked(v.autoUpdate);
    newNumbersCheck->setChecked(v.newNumbersToContacts);
    ignoreInvalidCheck->setChecked(v.ignoreInvalid);
    autoReconnectCheck->setChecked(v.autoReconnect);
    noSystemFoldersCheck->setChecked(v.noSystemFolders);
    weeklyBackupCheck->setChecked(v.weeklyBackup);
    weekdayBox->setCurrentIndex(weekdayBox->findText(v.backupWeekday));
    compactOnExitCheck->setChecked(v.compactOnExit);
    dailyBackupCheck->setChecked(v.dailyBackup);
    hourBox->setCurrentIndex(hourBox->findText(v.backupHour));

    autoReplyCheck->setChecked(v.autoReply);
    replyTextEdit->setPlainText(v.replyText);
    trayScrollCheck->setChecked(v.trayScroll);
    popupCheck->setChecked(v.popup);
    popupTextCheck->setChecked(v.popupShowsText);
    forwardCheck->setChecked(v.forward);
    forwardNumberEdit->setText(v.forwardNumber);
    (v.serverReply ? serverReplyRadio : clientReplyRadio)->setChecked(true);
    forwardAllCheck->setChecked(v.forwardToAllContacts);

    holidayCheck->setChecked(v.holidayReminder);
    m_greeting = v.birthdayGreeting;
    greetingBox->setEditText(m_greeting);
    greetingBox->setToolTip(m_greeting);
    greetingEdit->setPlainText(m_greeting);
    birthdayCheck->setChecked(v.birthdayReminder);
    QRadioButton *methods[] = {lunarRadio, solarRadio, bothRadio, monthDayRadio};
    methods[qBound(1, v.birthdayMethod, 4) - 1]->setChecked(true);

    filterLineBreaksCheck->setChecked(v.filterLineBreaks);
    lastWordCheck->setChecked(v.lastWordOn);
    lastWordEdit->setText(v.lastWord);
    firstWordCheck->setChecked(v.firstWordOn);
    firstWordEdit->setText(v.firstWord);
    addPrefixCheck->setChecked(v.addPrefix);
    prefixFirstCheck->setChecked(v.prefixFirst);
    suffixCheck->setChecked(!v.prefixFirst);
    quietHoursCheck->setChecked(v.quietHours);
    quietFromEdit->setTime(v.quietFrom);
    quietToEdit->setTime(v.quietTo);
}

SettingsValues Tfrm_set::values() const
{
    SettingsValues v;
    v.skin = skinBox->currentText();
    v.autoStart = autoStartCheck->isChecked();
    v.startInTray = startInTrayCheck->isChecked();
    v.autoLogin = autoLoginCheck->isChecked();
    v.autoFilter = autoFilterCheck->isChecked();
    v.keepLog = keepLogCheck->isChecked();
    v.autoUpdate = autoUpdateCheck->isChecked();
    v.newNumbersToContacts = newNumbersCheck->isChecked();
    v.ignoreInvalid = ignoreInvalidCheck->isChecked();
    v.autoReconnect = autoReconnectCheck->isChecked();
    v.noSystemFolders = noSystemFoldersCheck->isChecked();
    v.weeklyBackup = weeklyBackupCheck->isChecked();
    v.backupWeekday = weekdayBox->currentText();
    v.compactOnExit = compactOnExitCheck->isChecked();
    v.dailyBackup = dailyBackupCheck->isChecked();
    v.backupHour = hourBox->currentText();
    v.autoReply = autoReplyCheck->isChecked();
    v.replyText = replyTextEdit->toPlainText();
    v.trayScroll = trayScrollCheck->isChecked();
    v.popup = popupCheck->isChecked();
    v.popupShowsText = popupTextCheck->isChecked();
    v.forward = forwardCheck->isChecked();
    v.forwardNumber = forwardNumberEdit->text();
    v.forwardToAllContacts = forwardAllCheck->isChecked();
    v.serverReply = !clientReplyRadio->isChecked();
    v.holidayReminder = holidayCheck->isChecked();
    v.birthdayReminder = birthdayCheck->isChecked();
    v.birthdayGreeting = greetingEdit->toPlainText();
    v.birthdayMethod = solarRadio->isChecked()      ? 2
                       : bothRadio->isChecked()     ? 3
                       : monthDayRadio->isChecked() ? 4
                                                    : 1;
    v.filterLineBreaks = filterLineBreaksCheck->isChecked();
    v.lastWordOn = lastWordCheck->isChecked();
    v.lastWord = lastWordEdit->text();
    v.firstWordOn = firstWordCheck->isChecked();
    v.firstWord = firstWordEdit->text();
    v.addPrefix = addPrefixCheck->isChecked();
    v.prefixFirst = prefixFirstCheck->isChecked();
    v.quietHours = quietHoursCheck->isChecked();
    v.quietFrom = quietFromEdit->time();
    v.quietTo = quietToEdit->time();
    return v;
}

bool Tfrm_set::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == backupHelpLink && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton)
        emit helpRequested(QStringLiteral("上传服务器"));
    if (watched == forwardNumberEdit && event->type() == QEvent::FocusOut) {
        const auto reason = static_cast<QFocusEvent *>(event)->reason();
        // Only a move inside this dialog is a leave: not a message box, another window or "取消".
        const bool inside = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
                            reason == Qt::MouseFocusReason || reason == Qt::ShortcutFocusReason;
        QWidget *next = QApplication::focusWidget();
        if (inside && forwardNumberEdit->isEnabled() && next != cancelButton) {
            QString text = forwardNumberEdit->text();
            const bool ok = m_logic.checkForwardNumber(text);
            forwardNumberEdit->setText(text);
            // Back once the focus change under way has finished.
            if (!ok)
                QMetaObject::invokeMethod(
                    forwardNumberEdit, [this] { forwardNumberEdit->setFocus(Qt::OtherFocusReason); },
                    Qt::QueuedConnection);
        }
    }
    return QDialog::eventFilter(watched, event);
}

void Tfrm_set::refillGreetings()
{
    QStringList greetings;
    guarded(m_dm.prompter(), [&] {
        PhraseLibrary library(m_dm);
        greetings = library.birthdayGreetings();
    });
    greetingBox->clear();
    greetingBox->addItems(greetings);
    greetingBox->setEditText(m_greeting);
}

void Tfrm_set::openHolidays()
{
    guarded(m_dm.prompter(), [&] {
        HolidayTable holidays(m_dm);
        PhraseLibrary phrases(m_dm);
        Tfrm_setjrzf dialog(holidays, phrases, m_dm.prompter(), this);
        execDialog ? execDialog(&dialog) : dialog.exec();
    });
}

void Tfrm_set::backup()
{
    const QString path = chooseBackupFile ? chooseBackupFile() : QString();
    if (m_logic.manualBackup(path))
        reject();
}

void Tfrm_set::restore()
{
    const QString path = chooseRestoreFile ? chooseRestoreFile() : QString();
    if (m_logic.manualRestore(path))
        reject();
}

void Tfrm_set::applySkin(const QString &name)
{
    Skins::apply(Skins::fileFor(name));
}

void Tfrm_set::confirm()
{
    SettingsValues v = values();
    bool ok = false;
    guarded(m_dm.prompter(), [&] { ok = m_logic.confirm(v); });
    forwardNumberEdit->setText(v.forwardNumber);
    replyTextEdit->setPlainText(v.replyText);
    if (ok) {
        accept();
        return;
    }
    switch (m_logic.refusedAt()) {
    case SettingsLogic::Field::ForwardNumber:
        pages->setCurrentIndex(1);
        forwardNumberEdit->setFocus();
        break;
    case SettingsLogic::Field::BackupWeekday:
        pages->setCurrentIndex(0);
        weekdayBox->setFocus();
        break;
    case SettingsLogic::Field::BackupHour:
        pages->setCurrentIndex(0);
        hourBox->setFocus();
        break;
    case SettingsLogic::Field::QuietFrom:
        pages->setCurrentIndex(3);
        quietFromEdit->setFocus();
        break;
    case SettingsLogic::Field::None:
        break;
    }
}
