#pragma once
#include <QAbstractButton>
#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QMetaObject>
#include <QObject>
#include <gtest/gtest.h>
#include <initializer_list>

// A control that widget tests look up with findChild by its role name.
struct RoleName {
    const char *name;
    const QMetaObject *type;
    const char *caption; // nullptr for a control without one
};

inline QString captionOf(const QObject *o)
{
    if (const auto *b = qobject_cast<const QAbstractButton *>(o))
        return b->text();
    if (const auto *a = qobject_cast<const QAction *>(o))
        return a->text();
    if (const auto *g = qobject_cast<const QGroupBox *>(o))
        return g->title();
    if (const auto *l = qobject_cast<const QLabel *>(o))
        return l->text();
    return QString();
}

// Each role name names exactly one object under root, of its type and with its caption.
inline void expectRoleNames(const QObject &root, std::initializer_list<RoleName> roles)
{
    for (const RoleName &r : roles) {
        const QList<QObject *> found = root.findChildren<QObject *>(QLatin1String(r.name));
        ASSERT_EQ(found.size(), 1) << r.name;
        EXPECT_TRUE(found.first()->inherits(r.type->className())) << r.name;
        if (r.caption)
            EXPECT_EQ(captionOf(found.first()).toStdString(), r.caption) << r.name;
    }
}
