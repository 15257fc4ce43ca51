#pragma once

#include <QMetaType>
#include <QString>
#include <QStringList>

#include <functional>

namespace grouptool {

// One message box of the group tool, given by its text, title, icon and
// buttons. A text of several lines is kept as its lines; the box shows them
// one under the other.
struct Prompt
{
    enum class Icon
    {
        Information,
        Exclamation,
        Question
    };
    enum class Buttons
    {
        Ok,
        YesNo
    };

    QStringList lines;
    QString title;
    Icon icon = Icon::Information;
    Buttons buttons = Buttons::Ok;
    // Yes/No: No is the default button (Enter answers No), for questions
    // where a hasty Yes does harm.
    bool noByDefault = false;

    QString text() const { return lines.join(QLatin1Char('\n')); }
    bool operator==(const Prompt&) const = default;
};

// Shows prompts. ask and tell wait for the answer with events flowing (for
// callers that are synchronous calls themselves); askThen and inform return
// at once, which is what handlers of the user's actions use. A form's
// implementation opens a message box; tests answer from a script.
class Prompter
{
public:
    virtual ~Prompter() = default;
    // Yes/No question: true only for Yes (closing the box is No).
    virtual bool ask(const Prompt& prompt) = 0;
    // A message with an OK button.
    virtual void tell(const Prompt& prompt) = 0;
    // The question without waiting: `answered` runs with the answer once it
    // is given (at once for a script). A box that goes without an answer
    // (its window closed with the program) answers nothing.
    virtual void askThen(const Prompt& prompt, std::function<void(bool)> answered)
    {
        const bool yes = ask(prompt);
        if (answered)
            answered(yes);
    }
    // The message without waiting for its button.
    virtual void inform(const Prompt& prompt) { tell(prompt); }
};

} // namespace grouptool

Q_DECLARE_METATYPE(grouptool::Prompt)
