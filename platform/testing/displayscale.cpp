/*
 * Measures each widget of a shown window that a person sees: whether its text fits the place the
 * style gives it, and whether its pictures have enough device pixels. seenWidgets gathers the
 * window and its visible widgets. cutTexts sends each widget to a check for its type. That check
 * rebuilds the style option the widget paints with, asks the style for the text rectangle,
 * measures the text, and reports through check when the text does not fit. blurryPictures compares
 * pixmap sizes with the logical size times the device pixel ratio. shownWindowScaleProblems shows
 * the window, can save a picture of it, and runs both.
 */
#include "displayscale.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFontMetricsF>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionFrame>
#include <QStyleOptionGroupBox>
#include <QTest>
#include <QTextDocument>
#include <QToolButton>
#include <QWidget>

#include <cmath>

namespace platform::testing {

namespace {

// Rounding of fractional text metrics: a text that overruns its place by
// less than this is not visibly cut.
constexpr qreal kSlack = 0.5;

QString nameOf(const QWidget* w)
{
    return w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className())
                                     : w->objectName();
}

QString sizeText(const QSizeF& s)
{
    // One decimal per side; a 120.4 by 18 size reads "120.4x18.0".
    return QStringLiteral("%1x%2").arg(s.width(), 0, 'f', 1).arg(s.height(), 0, 'f', 1);
}

// Whether a person sees `w`: shown, and not wholly outside the window or a
// parent that clips it.
bool seen(const QWidget* w)
{
    // visibleRegion leaves out the parts that parents clip and the parts other widgets cover, so
    // an empty region means nothing of the widget is on screen.
    return w->isVisible() && !w->visibleRegion().isEmpty();
}

// `window` and the widgets of it that a person sees.
QList<QWidget*> seenWidgets(QWidget* window)
{
    QList<QWidget*> out;
    QList<QWidget*> all = window->findChildren<QWidget*>();
    all.prepend(window);
    for (QWidget* w : std::as_const(all)) {
        // Widgets whose window() is another window, such as a child dialog, are left out.
        if (seen(w) && w->window() == window)
            out << w;
    }
    return out;
}

bool fits(const QSizeF& need, const QSizeF& have)
{
    // For example, a text needing 100.4 in a width of 100 fits, since 100.4 <= 100.5, but one
    // needing 100.6 does not.
    return need.width() <= have.width() + kSlack && need.height() <= have.height() + kSlack;
}

void check(QStringList& out, const QWidget* w, const QString& text, const QSizeF& need,
           const QSizeF& have)
{
    if (!fits(need, have))
        out << QStringLiteral("%1 \"%2\" needs %3, has %4")
                   .arg(nameOf(w), text, sizeText(need), sizeText(have));
}

// A text as drawn with `flags` into `place` (wrapping at its width when
// asked). Spaces at its end show nothing, so cutting them cuts nothing.
QSizeF textSize(const QFont& font, const QWidget* device, const QRectF& place, int flags,
                QString text)
{
    // Keeps at least one character, so a text made only of spaces is still measured with a line's
    // height.
    while (text.size() > 1 && text.back().isSpace())
        text.chop(1);
    const QFontMetricsF fm(font, device);
    return fm.boundingRect(place, flags, text).size();
}

void checkLabel(QStringList& out, const QLabel* label)
{
    if (label->text().isEmpty())
        return;
    // Where QLabel draws its text: inside margin and indent.
    QRectF place = label->contentsRect();
    const int margin = label->margin();
    place.adjust(margin, margin, -margin, -margin);
    const Qt::Alignment align = label->alignment();
    int indent = label->indent();
    // A negative indent is QLabel's automatic one: none without a frame, otherwise half an 'x'
    // less the margin. For example, an 'x' 8 wide with margin 1 gives 8/2-1 = 3.
    if (indent < 0 && label->frameWidth() > 0)
        indent = label->fontMetrics().horizontalAdvance(QLatin1Char('x')) / 2 - margin;
    // The indent only moves the sides that the alignment names, so a centred label keeps its full
    // width.
    if (indent > 0) {
        if (align & Qt::AlignLeft)
            place.setLeft(place.left() + indent);
        if (align & Qt::AlignRight)
            place.setRight(place.right() - indent);
        if (align & Qt::AlignTop)
            place.setTop(place.top() + indent);
        if (align & Qt::AlignBottom)
            place.setBottom(place.bottom() - indent);
    }

    // In AutoText, Qt::mightBeRichText decides whether the text is measured as rich text, as
    // QLabel decides it.
    const bool rich = label->textFormat() == Qt::RichText ||
                      (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
    QSizeF need;
    if (rich) {
        QTextDocument doc;
        doc.setDefaultFont(label->font());
        // With zero margin the document measures only the text. The default margin would add to
        // the needed size on every side.
        doc.setDocumentMargin(0);
        doc.setHtml(label->text());
        if (label->wordWrap())
            doc.setTextWidth(place.width());
        // idealWidth is the width the laid-out lines use. When the label wraps, the height follows
        // the wrap at the place's width.
        need = QSizeF(doc.idealWidth(), doc.size().height());
    } else {
        int flags = int(align);
        if (label->wordWrap())
            flags |= Qt::TextWordWrap;
        // With a buddy the '&' marks a mnemonic and is not drawn, so it is not measured either.
        if (label->buddy())
            flags |= Qt::TextShowMnemonic;
        need = textSize(label->font(), label, place, flags, label->text());
    }
    check(out, label, label->text(), need, place.size());
}

// The default, flat and menu features change the style's margins and indicator, so they are copied
// to get the same contents rectangle the button paints in.
QStyleOptionButton buttonOption(const QAbstractButton* b)
{
    QStyleOptionButton opt;
    opt.initFrom(b);
    opt.text = b->text();
    opt.icon = b->icon();
    opt.iconSize = b->iconSize();
    if (auto* push = qobject_cast<const QPushButton*>(b)) {
        if (push->isDefault())
            opt.features |= QStyleOptionButton::DefaultButton;
        if (push->autoDefault())
            opt.features |= QStyleOptionButton::AutoDefaultButton;
        if (push->isFlat())
            opt.features |= QStyleOptionButton::Flat;
        if (push->menu())
            opt.features |= QStyleOptionButton::HasMenu;
    }
    return opt;
}

void checkButton(QStringList& out, const QAbstractButton* b)
{
    if (b->text().isEmpty() || qobject_cast<const QToolButton*>(b))
        return;
    const QStyleOptionButton opt = buttonOption(b);
    // Check and radio boxes measure the contents beside their indicator. All other buttons use the
    // push button contents.
    QStyle::SubElement contents = QStyle::SE_PushButtonContents;
    if (qobject_cast<const QCheckBox*>(b))
        contents = QStyle::SE_CheckBoxContents;
    else if (qobject_cast<const QRadioButton*>(b))
        contents = QStyle::SE_RadioButtonContents;
    const QRectF place = b->style()->subElementRect(contents, &opt, b);
    QSizeF need = textSize(b->font(), b, place, Qt::AlignCenter | Qt::TextShowMnemonic, b->text());
    if (!b->icon().isNull()) {
        // An icon adds its width plus 4 pixels of spacing, and the taller of icon and text sets
        // the height. A 16x16 icon beside text 60x18 needs 80x18.
        need.rwidth() += b->iconSize().width() + 4;
        need.rheight() = std::max<qreal>(need.height(), b->iconSize().height());
    }
    if (opt.features & QStyleOptionButton::HasMenu)
        need.rwidth() += b->style()->pixelMetric(QStyle::PM_MenuButtonIndicator, &opt, b);
    check(out, b, b->text(), need, place.size());
}

void checkGroupBox(QStringList& out, const QGroupBox* box)
{
    if (box->title().isEmpty())
        return;
    QStyleOptionGroupBox opt;
    opt.initFrom(box);
    opt.text = box->title();
    opt.lineWidth = 1;
    opt.midLineWidth = 0;
    opt.textAlignment = box->alignment();
    opt.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
    if (box->isCheckable())
        opt.subControls |= QStyle::SC_GroupBoxCheckBox;
    if (box->isFlat())
        opt.features |= QStyleOptionFrame::Flat;
    // The check box sub-control is included for checkable boxes, so the style places the label the
    // way the box draws it.
    const QRectF title =
        box->style()->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxLabel, box);
    // The title's place, within the box.
    const QRectF place = title & QRectF(box->rect());
    // The text is measured in the whole title rectangle but compared with the part inside the box,
    // so a title that reaches past the box's rect counts as cut.
    const QSizeF need =
        textSize(box->font(), box, title, Qt::AlignLeft | Qt::TextShowMnemonic, box->title());
    check(out, box, box->title(), need, place.size());
}

void checkComboBox(QStringList& out, const QComboBox* combo)
{
    QStyleOptionComboBox opt;
    opt.initFrom(combo);
    opt.editable = combo->isEditable();
    opt.frame = combo->hasFrame();
    opt.currentText = combo->currentText();
    opt.subControls = QStyle::SC_All;
    // The edit field the chosen text shows in, less one pixel at each side.
    const QRectF field =
        combo->style()
            ->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, combo)
            .adjusted(1, 0, -1, 0);
    // Every choice, as it shows once chosen.
    for (int i = 0; i < combo->count(); ++i) {
        // Any item may be the chosen one, so each is measured against the same field, and each
        // that overruns gives its own line.
        const QString text = combo->itemText(i);
        check(out, combo, text, textSize(combo->font(), combo, field, Qt::AlignLeft, text),
              field.size());
    }
}

void checkLineEdit(QStringList& out, const QLineEdit* edit)
{
    // A line that scrolls sideways; only its height can cut the text.
    QStyleOptionFrame opt;
    opt.initFrom(edit);
    opt.rect = edit->contentsRect();
    opt.lineWidth =
        edit->hasFrame() ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, edit) : 0;
    opt.midLineWidth = 0;
    opt.state |= QStyle::State_Sunken;
    // The style's contents rectangle for this frame, less the edit's own text margins.
    const QRect place = edit->style()
                            ->subElementRect(QStyle::SE_LineEditContents, &opt, edit)
                            .marginsRemoved(edit->textMargins());
    const QFontMetricsF fm(edit->font(), edit);
    const QString text = edit->text().isEmpty() ? edit->placeholderText() : edit->text();
    // Only the font's line height is compared; a needed width of 0 never fails. The text, or the
    // placeholder when the edit is empty, only names the case in the message.
    check(out, edit, text, QSizeF(0, fm.height()), QSizeF(place.size()));
}

// Device pixels a picture of `logical` size needs on `w`'s screen.
QSizeF devicePixels(const QSizeF& logical, const QWidget* w)
{
    // For example, 16x16 logical pixels at ratio 1.5 need 24x24 device pixels.
    return logical * w->devicePixelRatioF();
}

bool blurred(const QSizeF& have, const QSizeF& need)
{
    // A picture keeps its shape in the place it fills; a pixel short may be
    // rounding, more is an upscaled picture.
    const QSizeF drawn = have.scaled(need, Qt::KeepAspectRatio);
    // For example, a 16x16 pixmap scales to 24x24 for a need of 24x24, and 17 < 24 marks it
    // blurred. A 23x23 pixmap also scales to 24, but 24 < 24 is false, so it passes.
    return have.width() + 1 < drawn.width() || have.height() + 1 < drawn.height();
}

} // namespace

QStringList cutTexts(QWidget* window)
{
    QStringList out;
    for (QWidget* w : seenWidgets(window)) {
        // A control part in sight: cut by the window's edge, a parent's or a
        // widget over it.
        const bool control = qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w) ||
                             qobject_cast<QComboBox*>(w);
        // A button, input or combo box whose visible region is less than its whole rectangle is
        // partly hidden; the window itself is exempt. Its text is still checked below.
        if (control && w != window && w->visibleRegion() != QRegion(w->rect()))
            out << QStringLiteral("%1 is cut: %2 of %3 in sight")
                       .arg(nameOf(w), sizeText(w->visibleRegion().boundingRect().size()),
                            sizeText(w->size()));
        // The first type that matches decides, so each widget gets at most one text check.
        if (auto* label = qobject_cast<QLabel*>(w))
            checkLabel(out, label);
        else if (auto* button = qobject_cast<QAbstractButton*>(w))
            checkButton(out, button);
        else if (auto* box = qobject_cast<QGroupBox*>(w))
            checkGroupBox(out, box);
        else if (auto* combo = qobject_cast<QComboBox*>(w))
            checkComboBox(out, combo);
        else if (auto* edit = qobject_cast<QLineEdit*>(w))
            checkLineEdit(out, edit);
    }
    return out;
}

QStringList blurryPictures(QWidget* window)
{
    QStringList out;
    for (QWidget* w : seenWidgets(window)) {
        if (auto* label = qobject_cast<QLabel*>(w)) {
            const QPixmap pixmap = label->pixmap();
            if (pixmap.isNull())
                continue;
            // A scaled label stretches the pixmap over its contents rect. Otherwise the pixmap
            // shows at its device-independent size.
            const QSizeF shown = label->hasScaledContents() ? QSizeF(label->contentsRect().size())
                                                            : pixmap.deviceIndependentSize();
            const QSizeF need = devicePixels(shown, label);
            if (blurred(pixmap.size(), need))
                out << QStringLiteral("%1 has %2 pixels for %3")
                           .arg(nameOf(label), sizeText(pixmap.size()), sizeText(need));
        } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            if (button->icon().isNull())
                continue;
            const QSize size = button->iconSize();
            // The icon is asked for the screen's ratio, so the returned pixel size shows what
            // resolution the icon can supply.
            const QPixmap pixmap = button->icon().pixmap(size, button->devicePixelRatioF());
            const QSizeF need = devicePixels(QSizeF(size), button);
            if (blurred(pixmap.size(), need))
                out << QStringLiteral("%1 has %2 pixels for %3")
                           .arg(nameOf(button), sizeText(pixmap.size()), sizeText(need));
        }
    }
    return out;
}

QStringList shownWindowScaleProblems(QWidget* window, const QString& name)
{
    QPointer<QWidget> w = window;
    w->show();
    if (!QTest::qWaitForWindowExposed(w) || !w)
        return {QStringLiteral("the window was not shown")};
    // With WINDOW_PICTURES unset or empty, nothing is saved. Otherwise the ratio ends the file
    // name, so ratio 1.5 gives "... 1.5.png".
    const QString folder = qEnvironmentVariable("WINDOW_PICTURES");
    if (!folder.isEmpty()) {
        const QString file =
            QDir(folder).filePath(QStringLiteral("%1 %2 %3.png")
                                      .arg(QCoreApplication::applicationName(), name)
                                      .arg(w->devicePixelRatioF()));
        // A failed save returns only that message, and no text or picture check runs.
        if (!w->grab().save(file))
            return {QStringLiteral("the window's picture could not be saved as ") + file};
    }
    QStringList problems;
    for (const QString& cut : cutTexts(w))
        problems << QStringLiteral("cut: ") + cut;
    for (const QString& blur : blurryPictures(w))
        problems << QStringLiteral("blurred: ") + blur;
    return problems;
}

} // namespace platform::testing
