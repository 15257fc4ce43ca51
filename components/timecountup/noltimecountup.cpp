#include "noltimecountup.h"

#include "platform/accessibility.h"
#include "platform/clock.h"
#include "platform/qtclock.h"
#include "platform/screenscale.h"

#include <QAccessibleWidget>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <climits>
#include <utility>

namespace {

constexpr qint64 kSecondsPerPart[4] = {86400, 3600, 60, 1};

QString twoDigits(qint64 n)
{
    return QString::number(n).rightJustified(2, QLatin1Char('0'));
}

// The two lines the counter shows: "DDd HHh" over "MMm SSs".
std::pair<QString, QString> shownLines(qint64 total)
{
    return {twoDigits(total / 86400) + QStringLiteral("d ") + twoDigits(total / 3600 % 24) +
                QLatin1Char('h'),
            twoDigits(total / 60 % 60) + QStringLiteral("m ") + twoDigits(total % 60) +
                QLatin1Char('s')};
}

// What assistive technology reads of the counter: a clock whose value is
// the time shown, "DD:HH:MM:SS", and whose description is the time as it
// shows it (a screen reader on Linux reads descriptions, not values, of a
// clock).
class AccessibleCounter : public QAccessibleWidget
{
public:
    explicit AccessibleCounter(NolTimeCountUp* counter)
        : QAccessibleWidget(counter, QAccessible::Clock)
    {
    }
    QString text(QAccessible::Text t) const override
    {
        auto* counter = static_cast<NolTimeCountUp*>(widget());
        if (t == QAccessible::Value)
            return counter->Text();
        if (t == QAccessible::Description) {
            const auto [days, minutes] = shownLines(counter->TotalSeconds());
            return days + QLatin1Char(' ') + minutes;
        }
        return QAccessibleWidget::text(t);
    }
};

} // namespace

NolTimeCountUp::NolTimeCountUp(platform::Clock& clock, QWidget* parent)
    : QWidget(parent), m_clock(clock), m_timer(clock.createTimer(this))
{
    setObjectName(QStringLiteral("NolTimeCountUp"));
    m_markMs = m_clock.elapsedMs();
    m_timer->setInterval(kRefreshMs);
    connect(m_timer.get(), &platform::Timer::timeout, this, &NolTimeCountUp::refresh);
    m_timer->start();
    m_shown = TotalSeconds();
    // Read by assistive technology as a clock; each change of the time shown
    // is announced with the new time.
    QAccessible::registerAccessibleInterface(new AccessibleCounter(this));
    connect(this, &NolTimeCountUp::Changed, this,
            [this] { platform::announceValueChange(this, Text()); });
}

NolTimeCountUp::NolTimeCountUp(QWidget* parent)
    : NolTimeCountUp(platform::QtClock::instance(), parent)
{
}

NolTimeCountUp::~NolTimeCountUp() = default;

qint64 NolTimeCountUp::countedSeconds() const
{
    if (!m_counting)
        return 0;
    return std::max<qint64>(0, (m_clock.elapsedMs() - m_markMs) / 1000);
}

qint64 NolTimeCountUp::TotalSeconds() const
{
    qint64 sum = 0;
    for (int i = 0; i < 4; ++i)
        sum += m_parts[i] * kSecondsPerPart[i];
    return std::max<qint64>(0, sum) + countedSeconds();
}

int NolTimeCountUp::Days() const
{
    return int(std::min<qint64>(TotalSeconds() / 86400, INT_MAX));
}

int NolTimeCountUp::Hours() const
{
    return int(TotalSeconds() / 3600 % 24);
}

int NolTimeCountUp::Minutes() const
{
    return int(TotalSeconds() / 60 % 60);
}

int NolTimeCountUp::Seconds() const
{
    return int(TotalSeconds() % 60);
}

void NolTimeCountUp::Days(int days)
{
    setPart(PartDays, days);
}

void NolTimeCountUp::Hours(int hours)
{
    setPart(PartHours, hours);
}

void NolTimeCountUp::Minutes(int minutes)
{
    setPart(PartMinutes, minutes);
}

void NolTimeCountUp::Seconds(int seconds)
{
    setPart(PartSeconds, seconds);
}

void NolTimeCountUp::setPart(Part part, int value)
{
    const qint64 now = m_clock.elapsedMs();
    if (countedSeconds() > 0) {
        // The count moved on since the parts were written: what is shown now
        // becomes the parts, and the count starts again from here.
        const qint64 total = TotalSeconds();
        m_parts[PartDays] = total / 86400;
        m_parts[PartHours] = total / 3600 % 24;
        m_parts[PartMinutes] = total / 60 % 60;
        m_parts[PartSeconds] = total % 60;
    }
    m_markMs = now;
    m_parts[part] = value;
    if (m_counting)
        m_timer->setInterval(kRefreshMs); // ticks from the new mark on
    refresh();
}

void NolTimeCountUp::Counting(bool counting)
{
    if (counting == m_counting)
        return;
    // Keep what is shown: fold the counted seconds into the parts.
    const qint64 total = TotalSeconds();
    m_parts[PartDays] = total / 86400;
    m_parts[PartHours] = total / 3600 % 24;
    m_parts[PartMinutes] = total / 60 % 60;
    m_parts[PartSeconds] = total % 60;
    m_markMs = m_clock.elapsedMs();
    m_counting = counting;
    m_timer->setEnabled(counting);
    refresh();
}

QString NolTimeCountUp::Text() const
{
    const qint64 total = TotalSeconds();
    return twoDigits(total / 86400) + QLatin1Char(':') + twoDigits(total / 3600 % 24) +
           QLatin1Char(':') + twoDigits(total / 60 % 60) + QLatin1Char(':') + twoDigits(total % 60);
}

void NolTimeCountUp::refresh()
{
    const qint64 total = TotalSeconds();
    if (total == m_shown)
        return;
    m_shown = total;
    update();
    emit Changed();
}

QSize NolTimeCountUp::sizeHint() const
{
    // Two lines of "00d 00h" in the widget's font.
    const QFontMetrics fm(font());
    return {fm.horizontalAdvance(QStringLiteral("00d 00h")) + 6, fm.height() * 2 + 4};
}

QSize NolTimeCountUp::minimumSizeHint() const
{
    return {24, 16};
}

void NolTimeCountUp::paintEvent(QPaintEvent*)
{
    // Two lines, "DDd HHh" over "MMm SSs", in the largest font that fits.
    const auto [top, bottom] = shownLines(TotalSeconds());

    QPainter p(this);
    p.fillRect(rect(), palette().base());
    p.setPen(palette().color(QPalette::Mid));
    p.drawRect(rect().adjusted(0, 0, -1, -1));

    QFont f = font();
    f.setBold(true);
    const QRect inner = rect().adjusted(2, 1, -2, -1);
    const int lineHeight = std::max(1, inner.height() / 2);
    const QString widest = top.size() >= bottom.size() ? top : bottom;
    for (int px = std::max(6, lineHeight); px >= 6; --px) {
        f.setPixelSize(px);
        const QFontMetrics fm(f);
        // As wide as a scaled display draws it, which can be wider than at 100 %.
        if (platform::textWidthAtAnyScale(f, widest) <= inner.width() &&
            fm.height() <= lineHeight + 2)
            break;
    }
    p.setFont(f);
    p.setPen(palette().color(QPalette::Text));
    const QRect upper(inner.left(), inner.top(), inner.width(), lineHeight);
    const QRect lower(inner.left(), inner.top() + lineHeight, inner.width(),
                      inner.height() - lineHeight);
    p.drawText(upper, Qt::AlignCenter, top);
    p.drawText(lower, Qt::AlignCenter, bottom);
}
