#pragma once

// NolTimeCountUp: an elapsed-time counter. It shows days, hours, minutes and
// seconds and counts up by itself, one second per second, from the time it
// was last given.
//
// The time is written part by part: Days(d), Hours(h), Minutes(m),
// Seconds(s). Any part may be out of its usual range (70 seconds, 30 hours) or
// negative; the counter holds the sum of the parts in seconds and shows it
// broken down as usual, so Seconds(70) with the other parts 0 shows
// 0 days, 0 hours, 1 minute and 10 seconds. A sum below zero shows as zero
// (and counts up from zero).
//
// Parts written one after the other at the same moment add up exactly (a
// host writes all four when it opens a window). Writing a part after the
// counter has moved on replaces that part of the time shown now, and the
// count goes on from there.
//
// Counting follows the clock's monotonic time, not the ticks of its timer, so
// a late tick never loses a second. The counter starts counting when it is
// made; Counting(false) stops it where it is and Counting(true) goes on.
//
// Assistive technology reads the counter as a clock whose value is Text();
// every change of the time shown is announced (a value-change event).
//
// Property style as in the other components: the getter has the property's
// name, the setter is an overload of the same name taking the new value.

#include <QWidget>

#include <memory>

namespace platform {
class Clock;
class Timer;
} // namespace platform

class NolTimeCountUp : public QWidget
{
    Q_OBJECT
public:
    // How often the shown time is brought up to date.
    static constexpr int kRefreshMs = 500;

    // Counts on the given clock (which must outlive the counter).
    explicit NolTimeCountUp(platform::Clock& clock, QWidget* parent = nullptr);
    // Counts on the process's real clock.
    explicit NolTimeCountUp(QWidget* parent = nullptr);
    ~NolTimeCountUp() override;

    // The parts of the time shown now (normalised: hours 0-23, minutes and
    // seconds 0-59, days without limit).
    int Days() const;
    int Hours() const;
    int Minutes() const;
    int Seconds() const;
    void Days(int days);
    void Hours(int hours);
    void Minutes(int minutes);
    void Seconds(int seconds);

    // The time shown now in seconds (never negative).
    qint64 TotalSeconds() const;
    // "DD:HH:MM:SS", each part at least two digits (days may have more).
    QString Text() const;

    bool Counting() const { return m_counting; }
    void Counting(bool counting);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // The shown time changed (once per second while counting, and on writes).
    void Changed();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    enum Part
    {
        PartDays,
        PartHours,
        PartMinutes,
        PartSeconds
    };
    void setPart(Part part, int value);
    qint64 countedSeconds() const; // whole seconds counted since m_markMs
    void refresh();

    platform::Clock& m_clock;
    std::unique_ptr<platform::Timer> m_timer;
    // The parts as written since the count last moved, and when they were
    // written (clock milliseconds).
    qint64 m_parts[4] = {0, 0, 0, 0};
    qint64 m_markMs = 0;
    bool m_counting = true;
    qint64 m_shown = -1; // the total last painted or announced
};
