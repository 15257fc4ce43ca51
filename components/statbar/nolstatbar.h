#pragma once

// NolStatBar: a status bar with three panes along the bottom of a window.
// Each pane holds a picture (none at first) followed by a text (empty at
// first). Panes are numbered 1 to 3 from the left and share the bar's width
// equally; a text longer than its pane ends with an ellipsis (the whole text
// shows as the pane's tip). Texts are shown as plain text, never as rich text.
//
// Child widgets, for hosts and tests: the text panes are QLabels named "lbl1",
// "lbl2", "lbl3", the picture panes QLabels named "pic1", "pic2", "pic3" (a
// picture pane without a picture is hidden, so its text starts at the pane's
// left edge).
//
// Property style as in the other components: the getter has the property's
// name, the setter is an overload of the same name taking the new value.
// A pane number outside 1-3 is ignored by the setters and reads as empty.

#include <QPixmap>
#include <QString>
#include <QWidget>

#include <array>

class QLabel;

class NolStatBar : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kPanes = 3;
    // The bar's height in twips, as windows place it.
    static constexpr int kHeightTwips = 300;

    explicit NolStatBar(QWidget* parent = nullptr);
    ~NolStatBar() override;

    QString PaneText(int pane) const;
    void PaneText(int pane, const QString& text);
    QPixmap PanePicture(int pane) const;
    // A null pixmap removes the pane's picture.
    void PanePicture(int pane, const QPixmap& picture);

    QString PaneText1() const { return PaneText(1); }
    QString PaneText2() const { return PaneText(2); }
    QString PaneText3() const { return PaneText(3); }
    void PaneText1(const QString& text) { PaneText(1, text); }
    void PaneText2(const QString& text) { PaneText(2, text); }
    void PaneText3(const QString& text) { PaneText(3, text); }
    QPixmap PanePicture1() const { return PanePicture(1); }
    QPixmap PanePicture2() const { return PanePicture(2); }
    QPixmap PanePicture3() const { return PanePicture(3); }
    void PanePicture1(const QPixmap& picture) { PanePicture(1, picture); }
    void PanePicture2(const QPixmap& picture) { PanePicture(2, picture); }
    void PanePicture3(const QPixmap& picture) { PanePicture(3, picture); }

    // The text as the pane shows it now (with an ellipsis when it is cut).
    QString shownText(int pane) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

private:
    struct Pane
    {
        QLabel* picture = nullptr;
        QLabel* text = nullptr;
        QPixmap pixmap;
    };
    static bool valid(int pane) { return pane >= 1 && pane <= kPanes; }

    std::array<Pane, kPanes> m_panes;
};
