#pragma once

#include <QList>
#include <QString>

#include <algorithm>
#include <functional>

namespace listerra {

// The pictures the notification-area icon can show: the two frames of the
// logging-on animation, the two connection states, and the two frames the
// icon blinks with while broadcasts wait for the user.
enum class TrayImage
{
    I1Image,
    I2Image,
    imgOnline,
    imgOffline,
    imgB1,
    imgB2,
};

// The longest tip the icon shows: the tray's tip holds 64 characters with the
// terminating NUL.
inline constexpr qsizetype kMaxTrayTipChars = 63;

// The tip a text gives: the text before any NUL character, cut to
// kMaxTrayTipChars characters.
inline QString TrayTipText(const QString& text)
{
    const qsizetype nul = text.indexOf(QChar(0));
    return text.left(nul < 0 ? kMaxTrayTipChars : std::min(nul, kMaxTrayTipChars));
}

// The control's notification-area icon (the tray form's operations): the
// platform's icon (QtTrayBackend), or NullTrayBackend where there is none.
class TrayBackend
{
public:
    virtual ~TrayBackend() = default;

    // Shows the picture; the first call adds the icon, later calls change it.
    virtual void SetTrayImage(TrayImage image) = 0;
    // Sets the icon's tip. The control sends TrayTipText of its text.
    virtual void SetTrayToolTip(const QString& text) = 0;
    // Removes the icon.
    virtual void DeleteTrayImage() = 0;

    // Who hears a click on the icon (rightButton tells which button; the
    // control treats both alike). Backends without an icon never call it.
    void setClickHandler(std::function<void(bool rightButton)> handler)
    {
        m_clickHandler = std::move(handler);
    }

protected:
    // For backends: hands a click to the handler, if any.
    void clicked(bool rightButton)
    {
        if (m_clickHandler)
            m_clickHandler(rightButton);
    }

private:
    std::function<void(bool)> m_clickHandler;
};

// No icon at all.
class NullTrayBackend : public TrayBackend
{
public:
    void SetTrayImage(TrayImage) override {}
    void SetTrayToolTip(const QString&) override {}
    void DeleteTrayImage() override {}
};

// Remembers what the icon would show (tests, and hosts that draw the state
// themselves).
class RecordingTrayBackend : public TrayBackend
{
public:
    struct Call
    {
        enum Kind
        {
            Image,
            ToolTip,
            Delete
        } kind;
        TrayImage image = TrayImage::I1Image;
        QString text;
    };

    void SetTrayImage(TrayImage image) override
    {
        calls.append({Call::Image, image, {}});
        current = image;
        present = true;
    }
    void SetTrayToolTip(const QString& text) override
    {
        calls.append({Call::ToolTip, TrayImage::I1Image, text});
        toolTip = text;
    }
    void DeleteTrayImage() override
    {
        calls.append({Call::Delete, TrayImage::I1Image, {}});
        present = false;
    }

    int imageCount() const
    {
        int n = 0;
        for (const Call& c : calls)
            n += c.kind == Call::Image ? 1 : 0;
        return n;
    }
    int deleteCount() const
    {
        int n = 0;
        for (const Call& c : calls)
            n += c.kind == Call::Delete ? 1 : 0;
        return n;
    }

    // Plays a click on the icon.
    void click(bool rightButton = false) { clicked(rightButton); }

    QList<Call> calls;
    TrayImage current = TrayImage::I1Image;
    bool present = false; // an icon is shown
    QString toolTip;
};

} // namespace listerra
