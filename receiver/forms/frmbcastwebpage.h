#pragma once

// frmBCastWebPage: the web-page alert window of one broadcast (kind
// "SENDWEB"). AlertWindows makes, fills and reuses it; the window frees its
// slot of WebBCastSlotUsed when it closes, which it also does after its link
// or its "Go To Web Page" button opened the page. Places are twips.

#include "alertwindow.h"

#include <QString>

#include <memory>

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class NolTimeCountUp;

namespace platform {
class Clock;
class Shell;
class Timer;
} // namespace platform

namespace listerra {

class frmBCastWebPage : public AlertWindow
{
    Q_OBJECT
public:
    static constexpr int kWidthTwips = 6960;
    static constexpr int kHeightTwips = 3045;
    // The arrow's places, in twips from the left of the button group.
    static constexpr int kArrowLeft1 = 1500;
    static constexpr int kArrowLeft2 = 1620;
    static constexpr int kArrowLeft3 = 1740;

    frmBCastWebPage(platform::Clock& clock, platform::Shell& shell, QWidget* parent = nullptr);
    ~frmBCastWebPage() override;

    // (Re)loads the window for slot `index` (FlashTicks 0, timers on, the
    // arrow at its design place, centred on the screen).
    void Load(int index) override;

    // Shows a broadcast (its link is the page) and starts the counter.
    void Fill(const Broadcast& broadcast, const Counter& counter) override;

    // The arrow's left in twips within the button group.
    int arrowLeftTwips() const;

    QLabel* lblWebPageHOLD() const { return m_lblWebPageHOLD; }
    QPushButton* btnGoToPage() const { return m_btnGoToPage; }
    QLabel* Image4() const { return m_Image4; }
    QLineEdit* txtcWebBCast() const { return m_slotBox; }
    platform::Timer& Timer2() const { return flashTimer(); }
    platform::Timer& Timer3() const { return *m_Timer3; }

    // Opens the page (the link's tag, unchanged) and closes the window.
    void lblBCastHLink_Click();
    void btnGoToPage_Click();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    FormIcon flashEndIcon() const override { return FormIcon::I2; }
    void unloading() override;

private:
    void onTimer3();
    void openPageAndClose();
    void centreOnScreen();
    void moveArrow(int leftTwips);

    std::unique_ptr<platform::Timer> m_Timer3;

    QLabel* m_lblWebPageHOLD = nullptr;
    QLabel* m_Image4 = nullptr;
    QPushButton* m_btnGoToPage = nullptr;
    int m_arrowLeft = kArrowLeft3;
};

} // namespace listerra
