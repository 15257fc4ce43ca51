#pragma once

// One value read from a server's database file with a connection of its
// own, for tests that look at what an upload applied.

#include "server/store/serverdatabase.h"

#include <QSqlQuery>
#include <QString>
#include <QVariant>

inline QVariant scalar(const QString& dbPath, const QString& sql)
{
    nolserver::ServerDatabase db(dbPath);
    QString error;
    if (!db.open("quill", &error))
        return QVariant(error);
    QSqlQuery q(db.connection());
    if (!q.exec(sql) || !q.next())
        return QVariant();
    const QVariant v = q.value(0);
    q.finish();
    return v;
}
