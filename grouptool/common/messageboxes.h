#pragma once

#include <QString>
#include <QStringList>

class QWidget;

namespace grouptool {

// The group tool's message boxes with one OK button. show() opens the box and
// returns at once; the box closes itself when the user presses OK.
class MessageBoxes
{
public:
    enum class Icon
    {
        Information,
        Exclamation,
    };

    virtual ~MessageBoxes() = default;
    // `lines` are shown one under the other.
    virtual void show(const QStringList& lines, const QString& title, Icon icon) = 0;
};

// Real message boxes (QMessageBox, application-modal, deleted on close).
class QtMessageBoxes : public MessageBoxes
{
public:
    void show(const QStringList& lines, const QString& title, Icon icon) override;
};

} // namespace grouptool
