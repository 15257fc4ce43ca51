#pragma once

// frmBCastWebPage: the web-page alert window of one broadcast (kind
// "SENDWEB"). AlertWindows makes, fills and reuses it; the window frees its
// slot of WebBCastSlotUsed when it closes, which it also does after its link
// or its "Go To Web Page" button opened the page. Places are twips.

#include <QString>
#include <QWidget>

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

class frmBCastWebPage : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kWidthTwips = 6960;
    static constexpr int kHeightTwips = 3045;
    static constexpr int kFlashTicks = 7;
    // The arrow's places, in twips from the left of the button group.
    static constexpr int kArrowLeft1 = 1500;
    static constexpr int kArrowLeft2 = 1620;
    static constexpr int kArrowLeft3 = 1740;

    enum class FormIcon
    {
        Design,
        I1,
        I2
    };

    frmBCastWebPage(platform::Clock& clock, platform::Shell& shell, QWidget* parent = nullptr);
    ~frmBCastWebPage() override;

    // (Re)loads the window for slot `index` (FlashTicks 0, timers on, the
    // arrow at its design place, centred on the screen).
    void Load(int index);
    bool isLoaded() const { return m_loaded; }

    // Shows the fields of a record (numbered from 1) and starts the counter.
    void Fill(const QStringList& fields, int days, int hours, int minutes, int seconds);

    int index() const;
    int FlashTicks() const { return m_flashTicks; }
    FormIcon currentIcon() const { return m_icon; }
    // The arrow's left in twips within the button group.
    int arrowLeftTwips() const;
    QString linkTag() const { return m_linkTag; }

    QLabel* NameBox() const { return m_NameBox; }
    QLabel* EmailBox() const { return m_EmailBox; }
    QLabel* lblDate() const { return m_lblDate; }
    QLabel* lblSubject() const { return m_lblSubject; }
    QLabel* lblPriority() const { return m_lblPriority; }
    QLabel* lblID() const { return m_lblID; }
    QLabel* lblBCastHLink() const { return m_lblBCastHLink; }
    QLabel* lblWebPageHOLD() const { return m_lblWebPageHOLD; }
    QPushButton* btnGoToPage() const { return m_btnGoToPage; }
    QLabel* Image4() const { return m_Image4; }
    NolTimeCountUp* NolTimeCountUp1() const { return m_NolTimeCountUp1; }
    QLineEdit* txtcWebBCast() const { return m_txtcWebBCast; }
    platform::Timer& Timer2() const { return *m_Timer2; }
    platform::Timer& Timer3() const { return *m_Timer3; }

    // Opens the page (the link's tag, unchanged) and closes the window.
    void lblBCastHLink_Click();
    void btnGoToPage_Click();

signals:
    void closed(int index);

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setFormIcon(FormIcon icon);
    void onTimer2();
    void onTimer3();
    void openPageAndClose();
    void centreOnScreen();
    void moveArrow(int leftTwips);

    platform::Clock& m_clock;
    platform::Shell& m_shell;
    std::unique_ptr<platform::Timer> m_Timer2;
    std::unique_ptr<platform::Timer> m_Timer3;

    QLabel* m_NameBox = nullptr;
    QLabel* m_EmailBox = nullptr;
    QLabel* m_lblDate = nullptr;
    QLabel* m_lblBCastHLink = nullptr;
    QLabel* m_lblPriority = nullptr;
    QLabel* m_lblID = nullptr;
    QLabel* m_lblSubject = nullptr;
    QLabel* m_lblWebPageHOLD = nullptr;
    QLabel* m_Image4 = nullptr;
    QPushButton* m_btnGoToPage = nullptr;
    NolTimeCountUp* m_NolTimeCountUp1 = nullptr;
    QFrame* m_frameHide = nullptr;
    QLineEdit* m_txtcWebBCast = nullptr;

    bool m_loaded = false;
    int m_flashTicks = 0;
    FormIcon m_icon = FormIcon::Design;
    QString m_linkTag;
    int m_arrowLeft = kArrowLeft3;
};

} // namespace listerra
