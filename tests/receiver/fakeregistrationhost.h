/*
 * A test double for the registration's host. The user's fields, the server location and the last
 * error are public members that a test sets up and reads afterwards. Each mutating or network call
 * also appends a text entry to `calls`, so one string list shows both the order of calls and their
 * arguments. Settings, secrets and time come from in-memory fakes the host owns. `sendToServerTCP`
 * is steered by `sendSucceeds`, `sendError` and an optional `onSend` hook.
 */
#pragma once

// A receiver control as the registration sees it, recording every call.

#include "platform/testing/memorysecretstore.h"
#include "receiver/forms/frmmsgbox.h"
#include "receiver/session/registration.h"

#include "platform/testing/fakeclock.h"
#include "platform/testing/fakeshell.h"
#include "platform/testing/memorysettingsstore.h"

#include <QStringList>

#include <functional>

class FakeRegistrationHost : public listerra::RegistrationHost
{
public:
    platform::SettingsStore& settings() override { return store; }
    platform::SecretStore& secrets() override { return secretStore; }
    platform::Clock& clock() override { return fakeClock; }
    // The forms' boxes: the unowned ones, which the tests read.
    listerra::MessageBoxes& messageBoxes() override { return listerra::MessageBoxes::unowned(); }

    QString myEmailAddress() const override { return email; }
    void setMyEmailAddress(const QString& v) override
    {
        email = v;
        // The entry carries the new value, so a test checks what was stored and when with a single
        // comparison.
        calls << QStringLiteral("setMyEmailAddress:") + v;
    }
    QString myPassword() const override { return password; }
    void setMyPassword(const QString& v) override
    {
        password = v;
        calls << QStringLiteral("setMyPassword:") + v;
    }
    QString myFirstName() const override { return firstName; }
    QString myLastName() const override { return lastName; }
    QString myIPAddress() const override { return ipAddress; }
    QString myDaemonPort() const override { return daemonPort; }
    QString sysOpEmailAddress() const override { return sysOp; }
    void setRegistered(bool v) override
    {
        registered = v;
        calls << QStringLiteral("setRegistered:%1").arg(v);
    }

    QString serverHost() const override { return host; }
    void moveServer(const QString& h, int p) override
    {
        host = h;
        port = p;
        calls << QStringLiteral("moveServer:%1:%2").arg(h).arg(p);
    }
    QString lastError() const override { return error; }
    // This setter adds nothing to `calls`, so tests see error changes only through `error` or
    // `lastError()`.
    void setLastError(const QString& v) override { error = v; }
    // "send" is logged and `onSend` runs before the outcome is decided. A failed send still shows
    // in `calls`, but it leaves `sent` untouched and puts `sendError` into `error` for the
    // caller's `lastError()`.
    bool sendToServerTCP(const QString& line) override
    {
        calls << QStringLiteral("send");
        if (onSend)
            onSend();
        if (!sendSucceeds) {
            error = sendError;
            return false;
        }
        sent << line;
        return true;
    }
    void logOn() override
    {
        calls << QStringLiteral("logOn");
        ++logOns;
    }
    void shutMeDown() override
    {
        calls << QStringLiteral("shutMeDown");
        ++shutDowns;
    }
    void openServerMailAddress(const QString& address) override
    {
        // A URL is recorded only when `FakeShell` reports that it opened one, taking the newest
        // entry of `shell.opened`. No entry goes into `calls`.
        if (shell.openMailFromServer(address))
            urls << shell.opened.constLast();
    }

    void raiseRegisterError(const QString& errMsg) override
    {
        calls << QStringLiteral("RegisterError:") + errMsg;
        registerErrors << errMsg;
    }
    void raiseRcvdRegisterResponse(int outcome, int note) override
    {
        calls << QStringLiteral("RcvdRegisterResponse:%1:%2").arg(outcome).arg(note);
        responses << qMakePair(outcome, note);
    }

    QString setting(const QString& key) const
    {
        return store.read(QStringLiteral("TarvoPVT"), QStringLiteral("Settings"), key,
                          QStringLiteral("<none>"));
    }
    void setSetting(const QString& key, const QString& value)
    {
        store.write(QStringLiteral("TarvoPVT"), QStringLiteral("Settings"), key, value);
    }

    platform::testing::FakeClock fakeClock;
    platform::testing::MemorySettingsStore store;
    platform::testing::MemorySecretStore secretStore;

    QString email, password, firstName, lastName;
    // Defaults that a registration reads without any test setting them first.
    QString ipAddress = QStringLiteral("10.1.2.3");
    QString daemonPort = QStringLiteral("1024");
    QString sysOp;
    bool registered = false;
    QString host = QStringLiteral("server.example");
    int port = 1961;
    QString error;

    // The send script: when `sendSucceeds` is false, each send fails with `sendError`. A test can
    // flip either one from inside `onSend`.
    bool sendSucceeds = true;
    QString sendError = QStringLiteral("ERR : Connection Timed Out");
    std::function<void()> onSend;

    // Entries in call order, such as "setMyPassword:Secret1" or "moveServer:server.example:1961".
    QStringList calls;
    QStringList sent;
    QStringList urls;
    platform::testing::FakeShell shell;
    QStringList registerErrors;
    QList<QPair<int, int>> responses;
    int logOns = 0;
    int shutDowns = 0;
};
