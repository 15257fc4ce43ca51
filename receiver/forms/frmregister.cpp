/*
 * Builds the registration form and the drawing helpers the other forms share, and moves the form
 * through its stages by changing its height and sliding panels in from the right. Register checks
 * the entries one by one, each failure showing a message box and waiting for OK. When the entries
 * pass, it grows the form to the sending height, starts the dog timer that walks an arrow along
 * the progress line, and hands the entries to Registration::RegisterMe. The constructor makes the
 * form the registration's view, and the outcome comes back through the show methods.
 * showRegistered and showRefused slide a panel into view; showSendError grows the form to reveal
 * the error line. Panels out of view lose their Tab stops. unloading stops the timer and detaches
 * the view.
 */
#include "frmregister.h"

#include "components/receiverprotocol/messages.h"
#include "frmmsgbox.h"
#include "receiver/session/settingsnames.h"

#include "platform/clock.h"
#include "platform/keyboardlink.h"
#include "platform/screenscale.h"
#include "platform/settingsstore.h"
#include "platform/twips.h"

#include <QCloseEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>

#include <limits>

namespace listerra {

namespace {

using settingsnames::kApp;
// A reference to the shared settings section name, under which every value here is written.
const QString& kSection = settingsnames::kSettings;

const QColor kNavy(0, 0, 128);

// Spaces only, as the form's checks remove them.
QString trimSpaces(const QString& s)
{
    qsizetype b = 0;
    qsizetype e = s.size();
    // Example: "  a b  " becomes "a b". Tabs and other whitespace are kept, since only ' ' is
    // removed.
    while (b < e && s.at(b) == QLatin1Char(' '))
        ++b;
    while (e > b && s.at(e - 1) == QLatin1Char(' '))
        --e;
    return s.mid(b, e - b);
}

QLabel* makeLabel(QWidget* parent, const QString& name, const QString& text)
{
    auto* l = new QLabel(text, parent);
    l->setObjectName(name);
    l->setTextFormat(Qt::PlainText);
    return l;
}

QLineEdit* makeBox(QWidget* parent, const QString& name)
{
    auto* e = new QLineEdit(parent);
    e->setObjectName(name);
    return e;
}

// The controls of a panel out of the form's sight are no Tab stops (Tab
// would seem to go nowhere); in sight they take their own policy again.
void keepTabStopsInSight(QWidget* panel, const QWidget* form)
{
    // In sight means any horizontal overlap with the form. A panel whose left edge equals the
    // form's width is out of sight.
    const bool inSight = panel->x() < form->width() && panel->x() + panel->width() > 0;
    const char* const kOwnPolicy = "tabStopPolicy";
    for (QWidget* w : panel->findChildren<QWidget*>()) {
        // The widget's own policy is recorded once, on the first call. Later calls restore that
        // value instead of the NoFocus set while hidden.
        if (!w->property(kOwnPolicy).isValid())
            w->setProperty(kOwnPolicy, int(w->focusPolicy()));
        w->setFocusPolicy(inSight ? Qt::FocusPolicy(w->property(kOwnPolicy).toInt()) : Qt::NoFocus);
    }
}

QPushButton* makeButton(QWidget* parent, const QString& name, const QString& text)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setAutoDefault(false); // Enter is not a click of the focused button
    b->setDefault(false);
    return b;
}

} // namespace

QLabel* MakeNavyStrip(QWidget* parent)
{
    auto* l = new QLabel(parent);
    l->setObjectName(QStringLiteral("picLogo"));
    // Without auto-fill, the palette's Window colour would not be painted, and the strip would not
    // show navy.
    l->setAutoFillBackground(true);
    QPalette p = l->palette();
    p.setColor(QPalette::Window, kNavy);
    l->setPalette(p);
    return l;
}

void PlaceTwips(QWidget* w, int left, int top, int width, int height)
{
    w->setGeometry(platform::twipsToPixels(left), platform::twipsToPixels(top),
                   platform::twipsToPixels(width), platform::twipsToPixels(height));
}

QPixmap FormBannerPixmap(int widthPx, int heightPx)
{
    // Each side is clamped to at least 1 pixel, so a label not yet sized still yields a pixmap.
    const QRect place(0, 0, std::max(1, widthPx), std::max(1, heightPx));
    QPixmap pm = platform::screenPixmap(place.size());
    QPainter p(&pm);
    QLinearGradient g(0, 0, place.width(), 0);
    g.setColorAt(0, kNavy);
    g.setColorAt(1, QColor(70, 130, 180));
    p.fillRect(place, g);
    p.setPen(Qt::white);
    QFont f = p.font();
    f.setBold(true);
    // The font is half the banner height, never under 8 pixels. A 60-pixel banner gets a 30-pixel
    // font.
    f.setPixelSize(std::max(8, place.height() / 2));
    p.setFont(f);
    // The text is indented from the left by a third of the banner height.
    p.drawText(place.adjusted(place.height() / 3, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft,
               QStringLiteral("Wendaro"));
    return pm;
}

QPixmap SendArrowPixmap(int frame)
{
    const int side = platform::twipsToPixels(240);
    QPixmap pm = platform::screenPixmap(QSize(side, side));
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(frame == 2 ? QColor(70, 130, 180) : kNavy);
    // A right-pointing arrow; the second frame is a narrower head.
    const qreal w = side;
    const qreal h = side;
    // The shaft is a band centred on the middle. For frame 1 on a 16-pixel side it spans y 6 to
    // 10, with the head from y 1.6 to 14.4.
    const qreal shaft = frame == 2 ? 0.35 : 0.25;
    QPainterPath path;
    path.moveTo(0, h * (0.5 - shaft / 2));
    path.lineTo(w * 0.55, h * (0.5 - shaft / 2));
    path.lineTo(w * 0.55, frame == 2 ? h * 0.2 : h * 0.1);
    path.lineTo(w, h * 0.5);
    path.lineTo(w * 0.55, frame == 2 ? h * 0.8 : h * 0.9);
    path.lineTo(w * 0.55, h * (0.5 + shaft / 2));
    path.lineTo(0, h * (0.5 + shaft / 2));
    path.closeSubpath();
    p.drawPath(path);
    return pm;
}

QPixmap OutcomePixmap(bool success)
{
    const int side = platform::twipsToPixels(480);
    QPixmap pm = platform::screenPixmap(QSize(side, side));
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(success ? QColor(0, 128, 0) : QColor(192, 0, 0));
    p.drawEllipse(QRectF(1, 1, side - 2, side - 2));
    // The stroke is an eighth of the side, at least 2 pixels. On a 32-pixel side it is 4 pixels
    // wide.
    QPen pen(Qt::white, std::max(2, side / 8), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    const qreal s = side;
    if (success) {
        p.drawPolyline(
            QPolygonF({{s * 0.27, s * 0.52}, {s * 0.43, s * 0.68}, {s * 0.73, s * 0.35}}));
    } else {
        p.drawLine(QPointF(s * 0.32, s * 0.32), QPointF(s * 0.68, s * 0.68));
        p.drawLine(QPointF(s * 0.68, s * 0.32), QPointF(s * 0.32, s * 0.68));
    }
    return pm;
}

frmRegister::frmRegister(RegistrationHost& host, Registration& registration, QWidget* parent)
    : ReceiverDialog(parent), m_host(host), m_registration(registration)
{
    setObjectName(QStringLiteral("frmRegister"));
    setWindowTitle(QStringLiteral("Registration "));
    buildUi();

    // The timer comes from the host's clock, the same clock that waitForOk waits on.
    m_DogTimer = m_host.clock().createTimer(this);
    m_DogTimer->setInterval(kDogInterval);
    connect(m_DogTimer.get(), &platform::Timer::timeout, this, &frmRegister::DogTimer_Timer);

    // Load.
    setHeightTwips(kLoadHeight);
    // From here the registration reports its outcome to this form through the show methods.
    m_registration.setFormView(this);
    m_EmailBox->setText(m_host.myEmailAddress());
    m_ConfirmEmailBox->setText(m_host.myEmailAddress());
    m_txtPassword->setText(m_host.myPassword());
    m_FirstNameBox->setText(m_host.myFirstName());
    m_LastNameBox->setText(m_host.myLastName());
    const QString firstHost = StoredFirstServerHost(m_host.settings());
    if (!firstHost.isEmpty())
        m_txtServerIP->setText(firstHost); // a change: rewrites the stored list
}

frmRegister::~frmRegister()
{
    unload();
}

void frmRegister::buildUi()
{
    // The width is fixed. The height changes with each stage through setHeightTwips.
    setFixedWidth(platform::twipsToPixels(kWidthTwips));

    m_picLogo = MakeNavyStrip(this);
    // As tall as the tallest stage, so the strip reaches the bottom at every height.
    PlaceTwips(m_picLogo, 0, 0, 350, kFailedHeight);

    m_picTest = makeLabel(this, QStringLiteral("picTest"), {});
    PlaceTwips(m_picTest, 350, 0, kWidthTwips - 350, 900);
    m_picTest->setPixmap(FormBannerPixmap(m_picTest->width(), m_picTest->height()));

    m_Label4[5] = makeLabel(
        this, QStringLiteral("Label4_5"),
        QStringLiteral("Welcome to the registration process. You must use the email address "
                       "specified by your system administrator to complete this "
                       "registration "
                       "successfully. Please fill out the form below and click on the "
                       "Register "
                       "button."));
    m_Label4[5]->setWordWrap(true);
    m_Label4[5]->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    PlaceTwips(m_Label4[5], 480, 1000, 4200, 1080);

    struct Row
    {
        int label;
        const char* labelText;
        QLineEdit** box;
        const char* boxName;
    };
    // Listed in screen order. The label index keeps each label's m_Label4 slot and object name,
    // whatever its place on screen.
    const Row rows[] = {
        {0, "Email Address :", &m_EmailBox, "EmailBox"},
        {4, "Confirm Email : ", &m_ConfirmEmailBox, "ConfirmEmailBox"},
        {3, "Password :", &m_txtPassword, "txtPassword"},
        {1, "First Name :", &m_FirstNameBox, "FirstNameBox"},
        {2, "Last Name :", &m_LastNameBox, "LastNameBox"},
        {6, "Server IP Address :", &m_txtServerIP, "txtServerIP"},
    };
    // Rows are 420 twips apart. The sixth row, Server IP, sits at 2160 + 5 × 420 = 4260, above the
    // Register button at 4800.
    int top = 2160;
    for (const Row& row : rows) {
        QLabel* l = makeLabel(this, QStringLiteral("Label4_%1").arg(row.label),
                              QString::fromLatin1(row.labelText));
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        PlaceTwips(l, 420, top, 1680, 315);
        platform::fitLabelWidth(l);
        m_Label4[row.label] = l;
        QLineEdit* box = makeBox(this, QString::fromLatin1(row.boxName));
        // Ties each label to its box, so the label names the box.
        l->setBuddy(box); // a screen reader names the box by its label
        PlaceTwips(box, 2220, top, 2400, 315);
        *row.box = box;
        top += 420;
    }
    m_txtPassword->setEchoMode(QLineEdit::Password);
    m_txtPassword->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));
    // Every edit, including the one the constructor makes, rewrites the stored server list.
    connect(m_txtServerIP, &QLineEdit::textChanged, this, &frmRegister::txtServerIP_Change);

    m_btnRegister = makeButton(this, QStringLiteral("btnRegister"), QStringLiteral("Register"));
    PlaceTwips(m_btnRegister, 2220, 4800, 1455, 495);
    connect(m_btnRegister, &QPushButton::clicked, this, &frmRegister::btnRegister_Click);

    // The progress line, below the button: seen once the form is 7,000 high,
    // and wholly out of view at the input heights (6,285 and 6,360), where a
    // line of an earlier "E R R O R" must not peek in at the bottom edge.
    m_SendFrame = new QFrame(this);
    m_SendFrame->setObjectName(QStringLiteral("SendFrame"));
    PlaceTwips(m_SendFrame, 360, kRetryHeight, kWidthTwips - 360, kFailedHeight - kRetryHeight);
    m_SendCaption = makeLabel(m_SendFrame, QStringLiteral("SendCaption"), {});
    m_SendCaption->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_SendCaption->setWordWrap(true);
    m_SendCaption->setStyleSheet(QStringLiteral("color: blue"));
    PlaceTwips(m_SendCaption, 0, 60, kWidthTwips - 360, kFailedHeight - kRetryHeight - 60);
    m_SendArrow = makeLabel(m_SendFrame, QStringLiteral("SendArrow"), {});
    setArrowLeft(kArrowStart);

    m_Dog1 = makeLabel(this, QStringLiteral("Dog1"), {});
    // Dog1 and Dog2 are never shown. They hold the two arrow frames that setArrowFrame copies into
    // SendArrow.
    m_Dog1->setPixmap(SendArrowPixmap(1));
    m_Dog2 = makeLabel(this, QStringLiteral("Dog2"), {});
    m_Dog2->setPixmap(SendArrowPixmap(2));
    PlaceTwips(m_Dog1, 12000, 12000, 240, 240);
    PlaceTwips(m_Dog2, 12400, 12000, 240, 240);
    m_Dog1->hide();
    m_Dog2->hide();

    // The success panel, out of view to the right.
    m_frameSuccess = new QFrame(this);
    m_frameSuccess->setObjectName(QStringLiteral("frameSuccess"));
    m_frameSuccess->setAutoFillBackground(true);
    m_frameSuccess->setFrameShape(QFrame::Box);
    m_Label2 = makeLabel(m_frameSuccess, QStringLiteral("Label2"),
                         QStringLiteral("Registration Successful"));
    m_Label2->setAlignment(Qt::AlignCenter);
    QFont bold = m_Label2->font();
    bold.setBold(true);
    m_Label2->setFont(bold);
    PlaceTwips(m_Label2, 240, 600, 3975, 375);
    QLabel* picSuccess = makeLabel(m_frameSuccess, QStringLiteral("picSuccess"), {});
    picSuccess->setPixmap(OutcomePixmap(true));
    PlaceTwips(picSuccess, 1987, 1200, 480, 480);
    m_btnOK = makeButton(m_frameSuccess, QStringLiteral("btnOK"), QStringLiteral("&OK"));
    PlaceTwips(m_btnOK, 1500, 2100, 1455, 495);
    connect(m_btnOK, &QPushButton::clicked, this, &frmRegister::btnOK_Click);
    // Placed out of view at first, and moved in only by showRegistered.
    moveSuccessFrame(kSuccessOutLeft);

    // The refusal panel, further out of view.
    m_frameFailed = new QFrame(this);
    m_frameFailed->setObjectName(QStringLiteral("frameFailed"));
    m_frameFailed->setAutoFillBackground(true);
    m_frameFailed->setFrameShape(QFrame::Box);
    m_Label1 =
        makeLabel(m_frameFailed, QStringLiteral("Label1"), QStringLiteral("Registration Failed"));
    m_Label1->setAlignment(Qt::AlignCenter);
    m_Label1->setFont(bold);
    PlaceTwips(m_Label1, 240, 360, 3975, 375);
    QLabel* picFailed = makeLabel(m_frameFailed, QStringLiteral("picFailed"), {});
    picFailed->setPixmap(OutcomePixmap(false));
    PlaceTwips(picFailed, 1987, 840, 480, 480);
    m_txtOutcome = new QPlainTextEdit(m_frameFailed);
    m_txtOutcome->setObjectName(QStringLiteral("txtOutcome"));
    m_txtOutcome->setReadOnly(true);
    m_txtOutcome->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_txtOutcome->setStyleSheet(QStringLiteral("background-color: #c0c0c0"));
    PlaceTwips(m_txtOutcome, 240, 1440, 3975, 1800);
    m_txtOutcome->setAccessibleName(m_Label1->text());
    m_lblAdminEmail = makeLabel(m_frameFailed, QStringLiteral("lblAdminEmail"), {});
    m_lblAdminEmail->setAlignment(Qt::AlignCenter);
    m_lblAdminEmail->setStyleSheet(QStringLiteral("color: blue"));
    QFont underlined = m_lblAdminEmail->font();
    underlined.setUnderline(true);
    m_lblAdminEmail->setFont(underlined);
    m_lblAdminEmail->setCursor(Qt::PointingHandCursor);
    m_lblAdminEmail->installEventFilter(this);
    m_lblAdminEmail->setAccessibleName(QStringLiteral("Administrator's e-mail address"));
    platform::makeKeyboardLink(m_lblAdminEmail, [this] { lblAdminEmail_Click(); });
    PlaceTwips(m_lblAdminEmail, 240, 3360, 3975, 300);
    m_Command1 = makeButton(m_frameFailed, QStringLiteral("Command1"), QStringLiteral("&OK"));
    PlaceTwips(m_Command1, 1500, 3840, 1455, 495);
    connect(m_Command1, &QPushButton::clicked, this, &frmRegister::Command1_Click);
    // Also out of view at first; showRefused brings it in and Command1_Click sends it back.
    moveFailedFrame(kFailedOutLeft);
}

void frmRegister::setHeightTwips(int twips)
{
    m_heightTwips = twips;
    setFixedHeight(platform::twipsToPixels(twips));
}

void frmRegister::moveSuccessFrame(int left)
{
    m_successLeft = left;
    PlaceTwips(m_frameSuccess, left, 0, kWidthTwips - kPanelLeft, kFailedHeight);
    // Raised, so a panel slid in covers the input controls beneath it.
    m_frameSuccess->raise();
    // Tab stops follow every move, so those inside a panel out of view cannot take focus.
    keepTabStopsInSight(m_frameSuccess, this);
}

void frmRegister::moveFailedFrame(int left)
{
    m_failedLeft = left;
    PlaceTwips(m_frameFailed, left, 0, kWidthTwips - kPanelLeft, kFailedHeight);
    m_frameFailed->raise();
    keepTabStopsInSight(m_frameFailed, this);
}

void frmRegister::setArrowLeft(int left)
{
    m_arrowLeft = left;
    PlaceTwips(m_SendArrow, left, 330, 240, 240);
}

void frmRegister::setArrowFrame(int frame)
{
    m_arrowFrame = frame;
    // Frame 0, or any value other than 1 and 2, clears the arrow.
    if (frame == 1)
        m_SendArrow->setPixmap(m_Dog1->pixmap());
    else if (frame == 2)
        m_SendArrow->setPixmap(m_Dog2->pixmap());
    else
        m_SendArrow->setPixmap(QPixmap());
}

void frmRegister::stopSending()
{
    // Frees the button for another try and stops the arrow animation.
    m_btnRegister->setEnabled(true);
    m_DogTimer->stop();
    setArrowFrame(0);
}

void frmRegister::showSendError(const QString& reason)
{
    stopSending();
    // The form grows to the failed height, so the error caption on the progress line can be seen.
    setHeightTwips(kFailedHeight);
    m_SendCaption->setText(regtext::kErrorPrefix + reason);
    m_txtOutcome->setPlainText(regtext::kOutcomePrefix + reason);
}

void frmRegister::showRegistered()
{
    moveSuccessFrame(kPanelLeft);
}

void frmRegister::showRefused(const QString& outcomeText, const QString& adminEmail)
{
    moveFailedFrame(kPanelLeft);
    // The admin address is set after the panel moves. The text is shown on the link label and
    // passed on when the link is used.
    m_lblAdminEmail->setText(adminEmail);
    stopSending();
    m_SendCaption->setText(regtext::kRefusedCaption);
    m_txtOutcome->setPlainText(outcomeText);
}

void frmRegister::showAdminEmail(const QString& address)
{
    m_lblAdminEmail->setText(address);
}

void frmRegister::txtServerIP_Change(const QString& text)
{
    // The typed host is stored as a one-server list, replacing whatever list was stored before.
    m_host.settings().write(kApp, kSection, settingsnames::kServerList,
                            receiverprotocol::line(receiverprotocol::ServerList::single(text)));
}

bool frmRegister::waitForOk()
{
    // Waits with events flowing until OK is pressed; a box closed another way
    // ends the wait too, so the form never hangs on it.
    // The boxes are the control's: when the control (and with it this form)
    // goes inside the wait, the wait ends without touching them again.
    QPointer<frmRegister> self(this);
    MessageBoxes& boxes = m_host.messageBoxes();
    // The timeout is the largest int, so in practice only the condition ends the wait. The
    // condition is one of three: the form is gone, OK was pressed, or no box is open or queued.
    return m_host.clock().waitFor(std::numeric_limits<int>::max(), [&] {
        return !self || boxes.flags().OkPressed || (!boxes.current() && boxes.queuedCount() == 0);
    });
}

void frmRegister::btnRegister_Click()
{
    // Spaces at either end are ignored, so a trailing space does not count as a mismatch.
    if (trimSpaces(m_ConfirmEmailBox->text()) != trimSpaces(m_EmailBox->text())) {
        m_host.messageBoxes().show(m_host.clock(), QStringLiteral("OK"),
                                   QStringLiteral("Email Incorrect"),
                                   QStringLiteral("Email Addressses do not match."));
        waitForOk();
        return;
    }
    if (m_txtServerIP->text().isEmpty()) {
        m_host.messageBoxes().show(
            m_host.clock(), QStringLiteral("OK"), QStringLiteral("NolServer IP Address Required"),
            QStringLiteral("You must enter the IP Address\ror DNS name of the NolServer."));
        waitForOk();
        return;
    }
    // The checks run in order (email match, server, password), and only the first failure is
    // shown.
    if (const QString why = PasswordRefusal(m_txtPassword->text()); !why.isEmpty()) {
        m_host.messageBoxes().show(m_host.clock(), QStringLiteral("OK"),
                                   regtext::kPasswordNotUsable, why);
        waitForOk();
        return;
    }

    setHeightTwips(kSendingHeight);
    // The button is disabled while sending, so a second Register cannot start. stopSending or
    // Command1_Click turn it back on.
    m_btnRegister->setEnabled(false);
    m_DogTimer->start();

    QString email = m_EmailBox->text();
    QString first = m_FirstNameBox->text();
    QString last = m_LastNameBox->text();
    // No nickname is collected on this form, so an empty one is passed.
    QString nick;
    QString password = m_txtPassword->text();
    m_registration.RegisterMe(email, first, last, nick, password);
    // The result is always false; the outcome reaches the form through its view.
}

void frmRegister::DogTimer_Timer()
{
    m_SendCaption->setText(regtext::kRegistering);
    // Alternates between frames 1 and 2. From 0 (stopped), it starts at 1.
    setArrowFrame(m_arrowFrame == 1 ? 2 : 1);
    int left = m_arrowLeft + kArrowStep;
    // The arrow moves kArrowStep twips per tick and jumps back to kArrowStart on reaching
    // kArrowEnd.
    if (left >= kArrowEnd)
        left = kArrowStart;
    setArrowLeft(left);
}

void frmRegister::btnOK_Click()
{
    close();
}

void frmRegister::Command1_Click()
{
    // Sends the refusal panel away and shrinks the form to the retry height, where the error line
    // is out of view.
    moveFailedFrame(kFailedOutLeft);
    setHeightTwips(kRetryHeight);
    m_btnRegister->setEnabled(true);
}

void frmRegister::lblAdminEmail_Click()
{
    // The address comes from the server: only a plain address becomes a link.
    m_host.openServerMailAddress(m_lblAdminEmail->text());
}

bool frmRegister::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_lblAdminEmail && event->type() == QEvent::MouseButtonRelease) {
        const auto* me = static_cast<QMouseEvent*>(event);
        if (me->button() == Qt::LeftButton &&
            m_lblAdminEmail->rect().contains(me->position().toPoint())) {
            lblAdminEmail_Click();
            return true;
        }
    }
    // Events on other widgets, and other event types, go to the base filter.
    return QDialog::eventFilter(watched, event);
}

void frmRegister::unloading()
{
    // The timer may not exist yet, so it is checked before stopping.
    if (m_DogTimer)
        m_DogTimer->stop();
    // The view is cleared only if it is still this form, so another form's view is not dropped.
    if (m_registration.formView() == this)
        m_registration.setFormView(nullptr);
}

} // namespace listerra
