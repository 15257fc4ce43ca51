#pragma once

// frmBCast: the text alert window of one broadcast. AlertWindows makes,
// fills and reuses it; the window frees its slot of BCastSlotUsed when it
// closes (AlertWindow). Places and sizes are twips (converted at the screen's
// twips per pixel); the window's size in twips is taken as its outer size.

#include "alertwindow.h"

#include <QString>

#include <memory>

class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class NolStatBar;
class NolTimeCountUp;

namespace platform {
class Clock;
class Shell;
class Timer;
} // namespace platform

namespace listerra {

class frmBCast : public AlertWindow
{
    Q_OBJECT
public:
    static constexpr int kWidthTwips = 7320;
    static constexpr int kHeightTwips = 7275;

    frmBCast(platform::Clock& clock, platform::Shell& shell, QWidget* parent = nullptr);
    ~frmBCast() override;

    // The window is (re)loaded for a new broadcast in slot `index`: the
    // per-load state starts again (FlashTicks 0, no more-information link,
    // timers on, status bar empty) and the slot number goes to txtcBCast.
    void Load(int index) override;

    // Shows the heading, status bar, message text and counter of a
    // broadcast. The link line is reset to its design state; for an
    // "ALLTEXT" broadcast SetDisplay puts it back with its link.
    void Fill(const Broadcast& broadcast, const Counter& counter) override;

    // Sizes the window for a text broadcast: the more-information link (shown
    // only with hasMoreInfo), the priority, the message box place, and the
    // window's height by whether an ad banner is given. allHtml and the fifth
    // flag are not read.
    void SetDisplay(const QString& adBannerURL, const QString& priority, bool allHtml,
                    bool hasMoreInfo, bool fifth, const QString& moreInfoLinkURL);

    bool HasMoreInfoFlag() const { return m_hasMoreInfo; }
    // How many times tmrOnTop brought the window to the front.
    int broughtForward() const { return m_broughtForward; }

    // Outer size in twips (the window's own size).
    int widthTwips() const;
    int heightTwips() const;

    // Controls (also reachable by object name); the header's are
    // AlertWindow's.
    QLabel* lblInfo() const { return m_lblInfo; }
    QPlainTextEdit* txtBCastMessage() const { return m_txtBCastMessage; }
    NolStatBar* NolStatBar1() const { return m_NolStatBar1; }
    QFrame* frameToolBar() const { return m_frameToolBar; }
    QWidget* picTest() const { return m_picTest; }
    QLineEdit* txtcBCast() const { return m_slotBox; }
    platform::Timer& Timer1() const { return flashTimer(); }
    platform::Timer& tmrOnTop() const { return *m_tmrOnTop; }

    // The click handlers (also reached by clicking the labels).
    void lblBCastHLink_Click();
    void EmailBox_Click();

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    FormIcon flashEndIcon() const override { return FormIcon::I1; }
    void unloading() override;

private:
    void onOnTop();
    void layoutForSize();
    void fitPriority();
    void resetLinkLine();

    std::unique_ptr<platform::Timer> m_tmrOnTop;

    QFrame* m_frameToolBar = nullptr;
    QWidget* m_picTest = nullptr;
    QLabel* m_lblSubjectCaption = nullptr;
    QLabel* m_Label5 = nullptr;
    QLabel* m_Label8 = nullptr;
    QLabel* m_lblInfo = nullptr;
    QPlainTextEdit* m_txtBCastMessage = nullptr;
    NolStatBar* m_NolStatBar1 = nullptr;

    bool m_hasMoreInfo = false;
    int m_broughtForward = 0;
};

} // namespace listerra
