#pragma once

#include "grouptool/common/prompt.h"

#include <QPointer>

class QMessageBox;
class QWidget;

namespace platform {
class Clock;
}

namespace grouptool {

// Prompts as message boxes: the box is shown (modal to the application, as a
// message box is). ask and tell wait for its button through the clock, so
// timers and server events keep running; askThen and inform return at once.
// Closing the box, or the box going with its parent, counts as No.
class MessageBoxPrompter : public Prompter
{
public:
    MessageBoxPrompter(platform::Clock& clock, QWidget* parent = nullptr);

    bool ask(const Prompt& prompt) override;
    void tell(const Prompt& prompt) override;
    void askThen(const Prompt& prompt, std::function<void(bool)> answered) override;
    void inform(const Prompt& prompt) override;

    // The box on screen, or nullptr (tests press its buttons).
    static QMessageBox* current();

private:
    bool show(const Prompt& prompt);
    // The box for a prompt, shown, not waited for.
    QMessageBox* open(const Prompt& prompt);

    platform::Clock& m_clock;
    QPointer<QWidget> m_parent;
};

} // namespace grouptool
