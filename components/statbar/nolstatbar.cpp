/*
 * Lays out kPanes sunken panes of equal stretch, each with a 16-pixel picture shown only when one
 * is set. Each pane also has a text label that cuts long text with an ellipsis instead of widening
 * the bar. The accessors number panes from 1 and ignore, or return empty for, any number valid
 * rejects. shownText repeats the label's own elision so callers can learn what a pane displays.
 */
#include "nolstatbar.h"

#include "platform/twips.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include <algorithm>

namespace {

constexpr int kPicturePx = 16;

QString elided(const QString& text, const QFontMetrics& fm, int width)
{
    // Negative widths are clamped to 0 before eliding.
    return fm.elidedText(text, Qt::ElideRight, std::max(0, width));
}

// A one-line plain-text label that ends a text too long for it with an
// ellipsis; text() stays the whole text.
class PaneLabel : public QLabel
{
public:
    using QLabel::QLabel;

protected:
    // Draws only the elided text in the window-text colour, in place of QLabel's own painting;
    // text() keeps the whole string.
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        const QRect r = contentsRect();
        p.setPen(palette().color(QPalette::WindowText));
        p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter, elided(text(), fontMetrics(), r.width()));
    }
};

} // namespace

NolStatBar::NolStatBar(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("NolStatBar"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(2);
    for (int i = 0; i < kPanes; ++i) {
        auto* frame = new QFrame(this);
        // Names count from 1, matching the pane numbers the accessors take.
        frame->setObjectName(QStringLiteral("pane%1").arg(i + 1));
        frame->setFrameShape(QFrame::Panel);
        frame->setFrameShadow(QFrame::Sunken);
        auto* inner = new QHBoxLayout(frame);
        inner->setContentsMargins(2, 0, 2, 0);
        inner->setSpacing(3);

        Pane& pane = m_panes[size_t(i)];
        pane.picture = new QLabel(frame);
        pane.picture->setObjectName(QStringLiteral("pic%1").arg(i + 1));
        pane.picture->setFixedSize(kPicturePx, kPicturePx);
        pane.picture->setScaledContents(true);
        // Stays hidden until PanePicture sets a non-null pixmap, which leaves the width to the
        // text.
        pane.picture->hide();
        pane.text = new PaneLabel(frame);
        pane.text->setObjectName(QStringLiteral("lbl%1").arg(i + 1));
        pane.text->setTextFormat(Qt::PlainText);
        pane.text->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        // The text never widens the bar: it is cut to the pane instead.
        pane.text->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        pane.text->setMinimumWidth(0);
        inner->addWidget(pane.picture);
        inner->addWidget(pane.text, 1);
        layout->addWidget(frame, 1);
    }
}

NolStatBar::~NolStatBar() = default;

QString NolStatBar::PaneText(int pane) const
{
    // Pane n is m_panes[n - 1].
    return valid(pane) ? m_panes[size_t(pane - 1)].text->text() : QString();
}

void NolStatBar::PaneText(int pane, const QString& text)
{
    if (!valid(pane))
        return;
    Pane& p = m_panes[size_t(pane - 1)];
    p.text->setText(text);
    // The tip as plain text too: escaped, inside a paragraph that keeps blanks.
    p.text->setToolTip(
        text.isEmpty()
            ? QString()
            : QStringLiteral("<p style='white-space:pre'>%1</p>").arg(text.toHtmlEscaped()));
    // A screen reader reads the tip's text, not its markup.
    p.text->setAccessibleDescription(text);
}

QPixmap NolStatBar::PanePicture(int pane) const
{
    return valid(pane) ? m_panes[size_t(pane - 1)].pixmap : QPixmap();
}

void NolStatBar::PanePicture(int pane, const QPixmap& picture)
{
    if (!valid(pane))
        return;
    Pane& p = m_panes[size_t(pane - 1)];
    // The pane keeps the pixmap, and PanePicture's getter returns it.
    p.pixmap = picture;
    p.picture->setPixmap(picture);
    p.picture->setVisible(!picture.isNull());
}

QString NolStatBar::shownText(int pane) const
{
    if (!valid(pane))
        return {};
    const QLabel* label = m_panes[size_t(pane - 1)].text;
    // Uses the same font and contents width as paintEvent, so it matches what is painted at the
    // label's current size.
    return elided(label->text(), label->fontMetrics(), label->contentsRect().width());
}

QSize NolStatBar::sizeHint() const
{
    // The height comes from kHeightTwips in pixels; only the width differs from minimumSizeHint.
    return {300, platform::twipsToPixels(kHeightTwips)};
}

QSize NolStatBar::minimumSizeHint() const
{
    return {30, platform::twipsToPixels(kHeightTwips)};
}
