/*
 * Shows Prompts as self-deleting, application-modal QMessageBoxes built by open. askThen and
 * inform show the box and return at once. ask and tell go through show, which runs the clock's
 * wait until a button answers or the box is destroyed. A static QPointer records the box on screen
 * for current(); show puts back the previous box afterwards, so nested waits hand the pointer
 * back.
 */
#include "grouptool/common/messageboxprompter.h"

#include "platform/clock.h"

#include <QMessageBox>

#include <limits>

namespace grouptool {

namespace {

QPointer<QMessageBox>& currentBox()
{
    // The QPointer becomes null when the box is deleted, so current() gives nullptr once the box
    // has closed.
    static QPointer<QMessageBox> box;
    return box;
}

QMessageBox::Icon iconOf(Prompt::Icon icon)
{
    switch (icon) {
    case Prompt::Icon::Information:
        return QMessageBox::Information;
    case Prompt::Icon::Exclamation:
        return QMessageBox::Warning;
    case Prompt::Icon::Question:
        return QMessageBox::Question;
    }
    // Reached only for a value outside the enum.
    return QMessageBox::NoIcon;
}

} // namespace

MessageBoxPrompter::MessageBoxPrompter(platform::Clock& clock, QWidget* parent)
    : m_clock(clock), m_parent(parent)
{
}

QMessageBox* MessageBoxPrompter::current()
{
    return currentBox().data();
}

bool MessageBoxPrompter::ask(const Prompt& prompt)
{
    return show(prompt);
}

void MessageBoxPrompter::tell(const Prompt& prompt)
{
    show(prompt);
}

QMessageBox* MessageBoxPrompter::open(const Prompt& prompt)
{
    const bool yesNo = prompt.buttons == Prompt::Buttons::YesNo;
    auto* box = new QMessageBox(iconOf(prompt.icon), prompt.title, prompt.text(),
                                yesNo ? (QMessageBox::Yes | QMessageBox::No) : QMessageBox::Ok,
                                m_parent.data());
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    // Esc answers No.
    if (yesNo)
        box->setEscapeButton(QMessageBox::No);
    if (yesNo && prompt.noByDefault)
        box->setDefaultButton(QMessageBox::No);
    return box;
}

void MessageBoxPrompter::askThen(const Prompt& prompt, std::function<void(bool)> answered)
{
    QMessageBox* box = open(prompt);
    // Using the box as context drops the connection when the box is deleted; OK or a plain close
    // gives false.
    QObject::connect(box, &QMessageBox::finished, box, [answered](int result) {
        if (answered)
            answered(result == QMessageBox::Yes);
    });
    currentBox() = box;
    box->show();
}

void MessageBoxPrompter::inform(const Prompt& prompt)
{
    QMessageBox* box = open(prompt);
    currentBox() = box;
    box->show();
}

bool MessageBoxPrompter::show(const Prompt& prompt)
{
    QPointer<QMessageBox> box = open(prompt);

    // Shared with the box's signal, which may outlive this call's frame.
    auto answer = std::make_shared<int>(-1);
    QObject::connect(box, &QMessageBox::finished, box, [answer](int result) { *answer = result; });
    QPointer<QMessageBox> previous = currentBox();
    currentBox() = box;
    box->show();
    // The wait has no practical limit; it ends when finished sets a result of 0 or more (it starts
    // at -1) or when the box has been destroyed.
    m_clock.waitFor(std::numeric_limits<int>::max(), [&] { return *answer >= 0 || !box; });
    // Still there only when the wait ended some other way; closing it deletes it.
    if (box)
        box->close();
    currentBox() = previous;
    // A box deleted without an answer leaves -1, which counts as No.
    return *answer == QMessageBox::Yes;
}

} // namespace grouptool
