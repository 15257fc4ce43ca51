/*
 * Manages one control's alert windows: two arrays of guarded pointers hold up to 101 windows per
 * kind, made on first use and reused after they close. DisplayBCast works out the counter parts
 * first, so a bad arrival time fails before any window or slot is touched. It then takes the
 * lowest free slot from the process-wide table, loads that window if it is not loaded, marks the
 * slot, fills, shows, raises and announces the window, and emits windowShown. CounterPartsFor
 * reads the issued age at fixed places and can add the exact time since arrival part by part.
 * FormatTimeSinceIssue keeps its own single-precision breakdown.
 */
#include "alertwindows.h"

#include "frmbcast.h"
#include "frmbcastwebpage.h"

#include "components/receiverprotocol/messages.h"
#include "platform/clock.h"
#include "platform/shell.h"
#include "receiver/broadcast.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <limits>

namespace listerra {

namespace {

// The parts of a "DD:HH:MM:SS" text at its fixed places (characters 1-2,
// 4-5, 7-8, 10-11), each read by its leading number.
AlertWindows::CounterParts partsAt(const QString& t)
{
    AlertWindows::CounterParts p;
    // For "01:02:03:04" the pieces are "01", "02", "03" and "04", giving 1, 2, 3 and 4.
    p.days = receiverprotocol::leadingNumber(t.mid(0, 2));
    p.hours = receiverprotocol::leadingNumber(t.mid(3, 2));
    p.minutes = receiverprotocol::leadingNumber(t.mid(6, 2));
    p.seconds = receiverprotocol::leadingNumber(t.mid(9, 2));
    return p;
}

struct Breakdown
{
    int days = 0, hours = 0, minutes = 0, seconds = 0;
};

// The single-precision breakdown of a count of seconds.
Breakdown breakDown(int secs)
{
    Breakdown b;
    // The count becomes a float fraction of a day, and each step scales the remainder up and
    // floors it once it reaches 1. A negative count keeps every remainder below 1, so all four
    // parts stay 0.
    float a = float(double(secs) / 86400.0);
    float r = a;
    if (a >= 1) {
        b.days = int(std::floor(a));
        r = float(double(a) - b.days);
    }
    r = float(double(r) * 24);
    if (r >= 1) {
        b.hours = int(std::floor(r));
        r = float(double(r) - b.hours);
    }
    r = float(double(r) * 60);
    if (r >= 1) {
        b.minutes = int(std::floor(r));
        r = float(double(r) - b.minutes);
    }
    r = float(double(r) * 60);
    if (r >= 1)
        b.seconds = int(std::floor(r));
    return b;
}

QString twoDigits(int n)
{
    // Only 0-9 get a leading zero; 100 days or more print three digits.
    return n > 9 ? QString::number(n) : QStringLiteral("0") + QString::number(n);
}

int addClamped(int a, int b)
{
    // Added in 64 bits and then clamped, so two large parts give the int maximum instead of
    // overflowing.
    const qint64 s = qint64(a) + b;
    return int(
        std::clamp<qint64>(s, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// Field 15, "MM/dd/yy hh:mm:ss" (two- or four-digit year, seconds and time
// optional); two-digit years 69-99 are 1969-1999, 00-68 are 2000-2068.
QDateTime readArrival(const QString& text)
{
    // Captures month, day and year, then optional hour, minute and second; a missing time part is
    // captured empty and toInt gives 0, so "01/15/26" reads as midnight.
    static const QRegularExpression re(QStringLiteral(
        R"(^\s*(\d{1,2})/(\d{1,2})/(\d{2}|\d{4})(?:\s+(\d{1,2}):(\d{1,2})(?::(\d{1,2}))?)?\s*$)"));
    const QRegularExpressionMatch m = re.match(text);
    if (!m.hasMatch())
        return {};
    int year = m.captured(3).toInt();
    // "26" becomes 2026 and "99" becomes 1999; four-digit years stay as written.
    if (m.captured(3).size() == 2)
        year += year <= 68 ? 2000 : 1900;
    const QDate date(year, m.captured(1).toInt(), m.captured(2).toInt());
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
    // Rejects values the pattern lets through, such as month 13 or hour 25.
    if (!date.isValid() || !time.isValid())
        return {};
    // This constructor gives local time.
    return QDateTime(date, time);
}

} // namespace

AlertWindows::AlertWindows(platform::Clock& clock, platform::Shell& shell, QObject* parent)
    : QObject(parent), m_clock(clock), m_shell(shell)
{
}

AlertWindows::~AlertWindows()
{
    // Closing first frees this object's slots in the shared table. The deletes then remove every
    // window, the closed ones kept for reuse included; a window already gone reads as null, and
    // deleting null does nothing.
    CloseAll();
    for (auto& w : m_text)
        delete w.data();
    for (auto& w : m_web)
        delete w.data();
}

QString AlertWindows::FormatTimeSinceIssue(int secs)
{
    const Breakdown b = breakDown(secs);
    return twoDigits(b.days) + QLatin1Char(':') + twoDigits(b.hours) + QLatin1Char(':') +
           twoDigits(b.minutes) + QLatin1Char(':') + twoDigits(b.seconds);
}

bool AlertWindows::CounterPartsFor(const QString& record, bool withIncrementToTime,
                                   const QDateTime& now, CounterParts* parts, QString* error)
{
    return CounterPartsFor(Broadcast::fromRecord(record), withIncrementToTime, now, parts, error);
}

bool AlertWindows::CounterPartsFor(const Broadcast& broadcast, bool withIncrementToTime,
                                   const QDateTime& now, CounterParts* parts, QString* error)
{
    // Without the increment the counter is the issued age alone and the arrival field is never
    // read, so a bad arrival fails only with the increment.
    const CounterParts issued = partsAt(broadcast.age);
    CounterParts result = issued;
    if (withIncrementToTime) {
        const QDateTime arrived = readArrival(broadcast.arrival);
        if (!arrived.isValid()) {
            if (error)
                *error = QStringLiteral("The arrival time \"%1\" of the broadcast is no date and "
                                        "time; its alert window was not opened.")
                             .arg(broadcast.arrival);
            return false;
        }
        // secsTo is negative when now comes before the arrival; the value is clamped to the int
        // range for the breakdown.
        const qint64 s = std::clamp<qint64>(arrived.secsTo(now), std::numeric_limits<int>::min(),
                                            std::numeric_limits<int>::max());
        // The whole days, hours, minutes and seconds since arrival, exactly
        // (not through FormatTimeSinceIssue's single-precision fraction,
        // which falls a second short, nor through its text, whose fixed
        // places misread a hundred days or more).
        Breakdown since;
        // Zero or a negative difference adds nothing. For example, 90061 s gives 1 day, 1 hour, 1
        // minute and 1 second.
        if (s > 0) {
            since.days = int(s / 86400);
            since.hours = int(s / 3600 % 24);
            since.minutes = int(s / 60 % 60);
            since.seconds = int(s % 60);
        }
        // No carrying: 23 issued hours plus 2 hours since arrival give 25 hours, and the days stay
        // unchanged.
        result.days = addClamped(issued.days, since.days);
        result.hours = addClamped(issued.hours, since.hours);
        result.minutes = addClamped(issued.minutes, since.minutes);
        result.seconds = addClamped(issued.seconds, since.seconds);
    }
    if (parts)
        *parts = result;
    return true;
}

qint16 AlertWindows::NextcBCast() const
{
    return NextFreeSlot(AlertSlots().BCastSlotUsed);
}

qint16 AlertWindows::NextcWebBCast() const
{
    return NextFreeSlot(AlertSlots().WebBCastSlotUsed);
}

frmBCast* AlertWindows::textWindow(int i) const
{
    // Out-of-range indices give nullptr instead of reading outside the array.
    return i >= 0 && i < kAlertSlots ? m_text[size_t(i)].data() : nullptr;
}

frmBCastWebPage* AlertWindows::webWindow(int i) const
{
    return i >= 0 && i < kAlertSlots ? m_web[size_t(i)].data() : nullptr;
}

frmBCast* AlertWindows::textWindowFor(int i)
{
    // i comes from NextcBCast or NextcWebBCast, so it is always 0-100 here.
    QPointer<frmBCast>& w = m_text[size_t(i)];
    if (!w) {
        // Made without a parent and deleted by this object's destructor; the QPointer turns null
        // if the window is deleted elsewhere, and a new one is made then.
        w = new frmBCast(m_clock, m_shell);
        w->setMessageBoxes(m_messageBoxes);
    }
    return w;
}

frmBCastWebPage* AlertWindows::webWindowFor(int i)
{
    QPointer<frmBCastWebPage>& w = m_web[size_t(i)];
    if (!w) {
        w = new frmBCastWebPage(m_clock, m_shell);
        w->setMessageBoxes(m_messageBoxes);
    }
    return w;
}

bool AlertWindows::DisplayBCast(const QString& record, bool withIncrementToTime)
{
    return DisplayBCast(Broadcast::fromRecord(record), withIncrementToTime);
}

bool AlertWindows::DisplayBCast(const Broadcast& broadcast, bool withIncrementToTime)
{
    CounterParts parts;
    // On failure CounterPartsFor has already written the reason to m_lastError, and no slot or
    // window has been touched.
    if (!CounterPartsFor(broadcast, withIncrementToTime, m_clock.now(), &parts, &m_lastError))
        return false;
    m_lastError.clear();

    AlertSlotTables& tables = AlertSlots();
    AlertWindow* w = nullptr;
    if (broadcast.isWebPage()) {
        // With slots 1 and 2 taken by any control, the alert gets 3. With 1-100 all taken, i is 0
        // and window 0 is used again; if it is still open it is not reloaded, so its flashing and
        // counter run on while Fill replaces what it shows.
        const int i = NextcWebBCast();
        w = webWindowFor(i);
        if (!w->isLoaded())
            w->Load(i);
        // Slot 0 is marked too, but NextFreeSlot never searches it.
        tables.WebBCastSlotUsed[size_t(i)] = QStringLiteral("1");
    } else {
        const int i = NextcBCast();
        w = textWindowFor(i);
        if (!w->isLoaded())
            w->Load(i);
        tables.BCastSlotUsed[size_t(i)] = QStringLiteral("1");
    }
    w->Fill(broadcast, parts);
    w->show();
    w->raise();
    w->activateWindow();
    // Announced on every display, a refilled window 0 included.
    w->announce();
    emit windowShown(w);
    return true;
}

void AlertWindows::CloseAll()
{
    for (auto& w : m_text) {
        // close() runs the window's closeEvent, which frees its slot and emits closed; the window
        // itself stays for reuse.
        if (w && w->isLoaded())
            w->close();
    }
    for (auto& w : m_web) {
        if (w && w->isLoaded())
            w->close();
    }
}

int AlertWindows::openCount() const
{
    // Counts windows loaded and not yet closed.
    int n = 0;
    for (const auto& w : m_text)
        n += w && w->isLoaded() ? 1 : 0;
    for (const auto& w : m_web)
        n += w && w->isLoaded() ? 1 : 0;
    return n;
}

} // namespace listerra
