/*
 * Stands in for the message boxes, the single-instance lock and the group-service link that the
 * group tool's main window is built on, so tests can drive the window with no server and no
 * visible boxes. FakeBoxes and FakeLink record what they are asked as readable strings that tests
 * compare, and FakeLock answers from a flag. Each synchronous service override except Disconnect
 * goes through call(), which lists the call, runs the optional during hook and returns answer;
 * lastError() follows the same flag. The asynchronous request overrides pass their answer through
 * later(), which with hold set parks it in held until release() or failHeld() delivers it.
 */
#pragma once

#include "grouptool/common/messageboxes.h"
#include "grouptool/mainwindow/grouplink.h"
#include "platform/instancelock.h"

#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>

// Fakes of what the group tool's main window works with.

class FakeBoxes : public grouptool::MessageBoxes
{
public:
    // The icon is ignored; only the title and lines are kept.
    void show(const QStringList& lines, const QString& title, Icon) override
    {
        // Two lines "A", "B" under title "T" are recorded as "T: A / B".
        shown << title + ": " + lines.join(" / ");
    }
    QStringList shown;
};

// Tests set other before the window checks for a second instance.
class FakeLock : public platform::InstanceLock
{
public:
    bool otherInstanceRunning() override { return other; }
    bool other = false;
};

// The group-service component as a script: every call is listed; answers
// come from `answer`; `during` runs inside a call (the component's wait).
class FakeLink : public grouptool::GroupLink
{
public:
    // Tests raise the table form; the window takes the typed one.
    FakeLink() { raiseTypedFromTables(); }

    // The text is listed before during runs, so the hook already sees it in calls; answer is read
    // after the hook, so a hook that flips answer changes what this call returns.
    bool call(const QString& text)
    {
        calls << text;
        if (during)
            during(text);
        return answer;
    }
    bool SetServer(const QString& a, const QString& p) override
    {
        return call("SetServer(" + a + "," + p + ")");
    }
    bool LogOnAndLoad(const QString& c, const QString& p) override
    {
        return call("LogOnAndLoad(" + c + "," + p + ")");
    }
    bool DeleteGroup(const QString& g) override { return call("DeleteGroup(" + g + ")"); }
    bool DeletePerson(const QString& e, const QString& g) override
    {
        return call("DeletePerson(" + e + "," + g + ")");
    }
    bool SetCanBroadcast(const QString& e, const QString& g, const QString& yn) override
    {
        return call("SetCanBroadcast(" + e + "," + g + "," + yn + ")");
    }
    bool SetBroadcastToAll(const QString& e, const QString& g, const QString& yn) override
    {
        return call("SetBroadcastToAll(" + e + "," + g + "," + yn + ")");
    }
    bool MovePerson(const QString& e, const QString& f, const QString& t) override
    {
        return call("MovePerson(" + e + "," + f + "," + t + ")");
    }
    bool AddPerson(const QString& e, const QString& f, const QString& l, bool c1, bool c2, bool w,
                   const QString& g, bool last) override
    {
        // Each arg() fills the lowest placeholder still open: the first fills %1 to %3 with the
        // three names, and the rest fill %4 to %8 in order.
        return call(QStringLiteral("AddPerson(%1,%2,%3,%4,%5,%6,%7,%8)")
                        .arg(e, f, l)
                        .arg(c1)
                        .arg(c2)
                        .arg(w)
                        .arg(g)
                        .arg(last));
    }
    bool SetIMEnabled(const QString& g, bool on) override
    {
        return call(QStringLiteral("SetIMEnabled(%1,%2)").arg(g).arg(on));
    }
    bool ApplyAdminInfo(const QString& p, const QString& i1, const QString& i2, const QString& i3,
                        const QString& i4, const QString& i5, const QString& i6,
                        const QString& email, bool enabled, const QString& password) override
    {
        // enabled is written as "true" or "false"; the password is listed like any other field.
        return call(
            QStringList{p, i1, i2, i3, i4, i5, i6, email, enabled ? "true" : "false", password}
                .join(',')
                .prepend("ApplyAdminInfo(")
                .append(')'));
    }
    bool GetUserPassword(const QString& e) override { return call("GetUserPassword(" + e + ")"); }
    bool GetBroadcastHistory() override { return call("GetBroadcastHistory()"); }
    // Empty while calls succeed; the error text only once answer is false.
    QString lastError() const override { return answer ? QString() : error; }

    // The asynchronous form: each call is listed (and answered from `answer`)
    // when it is made; with `hold` set, its answer waits in `held` until
    // release() gives it, as a server that answers later.
    void requestDeleteGroup(const QString& g, QObject* c, Answer a) override
    {
        // The base request is given the answer wrapped by later(), so with hold set its outcome is
        // parked instead of delivered.
        NolGroupService::requestDeleteGroup(g, c, later(c, std::move(a)));
    }
    void requestDeletePerson(const QString& e, const QString& g, QObject* c, Answer a) override
    {
        NolGroupService::requestDeletePerson(e, g, c, later(c, std::move(a)));
    }
    void requestSetCanBroadcast(const QString& e, const QString& g, const QString& yn, QObject* c,
                                Answer a) override
    {
        NolGroupService::requestSetCanBroadcast(e, g, yn, c, later(c, std::move(a)));
    }
    void requestSetBroadcastToAll(const QString& e, const QString& g, const QString& yn, QObject* c,
                                  Answer a) override
    {
        NolGroupService::requestSetBroadcastToAll(e, g, yn, c, later(c, std::move(a)));
    }
    void requestMovePerson(const QString& e, const QString& f, const QString& t, QObject* c,
                           Answer a) override
    {
        NolGroupService::requestMovePerson(e, f, t, c, later(c, std::move(a)));
    }
    void requestAddPerson(const QString& e, const QString& f, const QString& l, bool c1, bool c2,
                          bool w, const QString& g, bool last, QObject* c, Answer a) override
    {
        NolGroupService::requestAddPerson(e, f, l, c1, c2, w, g, last, c, later(c, std::move(a)));
    }
    void requestSetIMEnabled(const QString& g, bool on, QObject* c, Answer a) override
    {
        NolGroupService::requestSetIMEnabled(g, on, c, later(c, std::move(a)));
    }
    // Gives the oldest held answer; false when none is held.
    bool release()
    {
        // Each call removes exactly one held entry, so a loop of release() calls ends when held is
        // empty.
        if (held.isEmpty())
            return false;
        const Held h = held.takeFirst();
        // A context object destroyed while the answer was held leaves guard null; its answer is
        // then dropped, but the entry still counts as released.
        if (h.guard)
            h.answer(h.outcome);
        return true;
    }
    // Answers every held request Failed, as when the connection goes.
    void failHeld(const QString& why)
    {
        // Every held outcome is replaced first, so even answers queued before the failure report
        // it.
        for (Held& h : held)
            h.outcome = groupservice::Outcome::failed(why);
        while (release()) {
        }
    }
    Answer later(QObject* context, Answer a)
    {
        // hold is read when the request is made, so it has to be set before the request for that
        // request to be held.
        if (!hold)
            return a;
        // The QPointer follows the context's lifetime, so release() can tell whether the object
        // that asked still exists.
        return [this, guard = QPointer<QObject>(context), a](const groupservice::Outcome& o) {
            held << Held{guard, a, o};
        };
    }
    struct Held
    {
        QPointer<QObject> guard;
        Answer answer;
        groupservice::Outcome outcome;
    };
    // Off by default, so request answers pass straight through.
    bool hold = false;
    QList<Held> held;
    // Not listed among the calls: closing the connection sends nothing.
    void Disconnect() override { ++disconnects; }

    QStringList calls;
    bool answer = true;
    QString error = QStringLiteral("The server said no.");
    // Counts Disconnect calls, which do not appear in calls.
    int disconnects = 0;
    // Runs inside call(), standing in for what happens while the real component waits; empty means
    // nothing runs.
    std::function<void(const QString&)> during;
};
