#pragma once

// frmBCast: the text alert window of one broadcast. AlertWindows makes,
// fills and reuses it; the window frees its slot of BCastSlotUsed when it
// closes. Places and sizes are twips (converted at the screen's twips per
// pixel); the window's size in twips is taken as its outer size.

#include <QString>
#include <QWidget>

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

class frmBCast : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kWidthTwips = 7320;
    static constexpr int kHeightTwips = 7275;
    static constexpr int kFlashTicks = 7;

    // The window icon in use.
    enum class FormIcon
    {
        Design,
        I1,
        I2
    };

    frmBCast(platform::Clock& clock, platform::Shell& shell, QWidget* parent = nullptr);
    ~frmBCast() override;

    // The window is (re)loaded for a new broadcast in slot `index`: the
    // per-load state starts again (FlashTicks 0, no more-information link,
    // timers on, status bar empty) and the slot number goes to txtcBCast.
    void Load(int index);
    // Whether the window is loaded and not closed yet.
    bool isLoaded() const { return m_loaded; }

    // Shows the heading, status bar, message text and counter of a record
    // (the fields of a BroadcastRecord, numbered from 1; index 0 unused).
    // The link line is reset to its design state: SetDisplay puts it back.
    void Fill(const QStringList& fields, int days, int hours, int minutes, int seconds);

    // Sizes the window for a text broadcast: the more-information link (shown
    // only with hasMoreInfo), the priority, the message box place, and the
    // window's height by whether an ad banner is given. allHtml and the fifth
    // flag are not read.
    void SetDisplay(const QString& adBannerURL, const QString& priority, bool allHtml,
                    bool hasMoreInfo, bool fifth, const QString& moreInfoLinkURL);

    // The slot this window occupies (from txtcBCast).
    int index() const;
    int FlashTicks() const { return m_flashTicks; }
    bool HasMoreInfoFlag() const { return m_hasMoreInfo; }
    FormIcon currentIcon() const { return m_icon; }
    // How many times tmrOnTop brought the window to the front.
    int broughtForward() const { return m_broughtForward; }
    // The link's tag (the more-information address).
    QString linkTag() const { return m_linkTag; }

    // Outer size in twips (the window's own size).
    int widthTwips() const;
    int heightTwips() const;

    // Controls (also reachable by object name).
    QLabel* NameBox() const { return m_NameBox; }
    QLabel* EmailBox() const { return m_EmailBox; }
    QLabel* lblDate() const { return m_lblDate; }
    QLabel* lblSubject() const { return m_lblSubject; }
    QLabel* lblPriority() const { return m_lblPriority; }
    QLabel* lblID() const { return m_lblID; }
    QLabel* lblBCastHLink() const { return m_lblBCastHLink; }
    QLabel* lblInfo() const { return m_lblInfo; }
    QPlainTextEdit* txtBCastMessage() const { return m_txtBCastMessage; }
    NolStatBar* NolStatBar1() const { return m_NolStatBar1; }
    NolTimeCountUp* NolTimeCountUp1() const { return m_NolTimeCountUp1; }
    QFrame* frameToolBar() const { return m_frameToolBar; }
    QWidget* picTest() const { return m_picTest; }
    QLineEdit* txtcBCast() const { return m_txtcBCast; }
    platform::Timer& Timer1() const { return *m_Timer1; }
    platform::Timer& tmrOnTop() const { return *m_tmrOnTop; }

    // The click handlers (also reached by clicking the labels).
    void lblBCastHLink_Click();
    void EmailBox_Click();

signals:
    // The window closed (its slot is free).
    void closed(int index);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setFormIcon(FormIcon icon);
    void onTimer1();
    void onOnTop();
    void layoutForSize();
    void fitPriority();
    void resetLinkLine();

    platform::Clock& m_clock;
    platform::Shell& m_shell;
    std::unique_ptr<platform::Timer> m_Timer1;
    std::unique_ptr<platform::Timer> m_tmrOnTop;

    QFrame* m_frameToolBar = nullptr;
    QWidget* m_picTest = nullptr;
    QLabel* m_NameBox = nullptr;
    QLabel* m_EmailBox = nullptr;
    QLabel* m_lblDate = nullptr;
    QLabel* m_lblSubjectCaption = nullptr;
    QLabel* m_lblSubject = nullptr;
    QLabel* m_Label5 = nullptr;
    QLabel* m_lblPriority = nullptr;
    QLabel* m_Label8 = nullptr;
    QLabel* m_lblID = nullptr;
    QLabel* m_lblInfo = nullptr;
    QLabel* m_lblBCastHLink = nullptr;
    QPlainTextEdit* m_txtBCastMessage = nullptr;
    NolStatBar* m_NolStatBar1 = nullptr;
    NolTimeCountUp* m_NolTimeCountUp1 = nullptr;
    QFrame* m_frameHide = nullptr;
    QLineEdit* m_txtcBCast = nullptr;

    bool m_loaded = false;
    int m_flashTicks = 0;
    bool m_hasMoreInfo = false;
    FormIcon m_icon = FormIcon::Design;
    int m_broughtForward = 0;
    QString m_linkTag;
};

} // namespace listerra
