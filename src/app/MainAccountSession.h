#pragma once
#include "account/AccountForms.h"
#include "app/MainController.h"
#include "store/dm.h"

// The account dialogs' view of the session: the password they check against, the change that
// the main window keeps as its pending password, and the recharge.
class MainAccountSession : public AccountSession {
public:
    explicit MainAccountSession(MainController &controller) : m_controller(controller) {}
    QString sessionPassword() const override { return m_controller.dm().sms().session().Password; }
    void changePassword(const QString &newPassword) override { m_controller.changePassword(newPassword); }
    void addPoint(const QString &cardNo, const QString &cardPassword) override
    {
        m_controller.dm().sms().AddPoint(cardNo, cardPassword);
    }

private:
    MainController &m_controller;
};
