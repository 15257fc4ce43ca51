#pragma once

namespace listerra {

// Where the inbox's parts sit on the control, in twips: the grid on top, the
// header strip below it (it can be dragged up and down) and the message text
// below the strip. The grid reaches 10 twips into the strip; the text box
// starts 670 twips below the strip's top.
//
// The strip's drag: a press on the strip remembers where in the strip it
// happened; while the left button (alone) is held, the strip follows the
// pointer. The drag ends at either limit, and the user must press again:
//  - a grid 1,500 twips high or less stops at exactly 1,500 (strip top 1,510);
//  - a grid higher than the control's height - 1,500 stops with the grid
//    height and the strip top both at the control's height - 2,000.
class InboxLayout
{
public:
    // The control at design, and the inbox's places then.
    static constexpr int kDesignWidth = 7995;
    static constexpr int kDesignHeight = 5250;
    static constexpr int kDesignInnerWidth = 7935;
    static constexpr int kHeaderTop = 2000;
    static constexpr int kHeaderHeight = 720;
    static constexpr int kGridOverlap = 10;
    static constexpr int kBodyOffset = 670;
    static constexpr int kMinGridHeight = 1500;
    static constexpr int kLowerLimitMargin = 1500;
    static constexpr int kLowerStop = 2000;
    // The control's size in the style without grid (width and height).
    static constexpr int kNoGridSize = 520;

    // The resize handler with the grid: the strip, the grid and the text box
    // follow the control's size (in twips) and the strip's top.
    void resize(int controlWidth, int controlHeight);

    // The strip's mouse: y is where in the strip the pointer is (twips);
    // buttons the buttons held (1 left, 2 right, 4 middle).
    void mouseDown(float y);
    void mouseMove(int buttons, float y);
    void mouseUp() { m_dragging = false; }

    bool dragging() const { return m_dragging; }
    float grabY() const { return m_grabY; }

    int controlWidth() const { return m_width; }
    int controlHeight() const { return m_height; }
    int headerTop() const { return m_headerTop; }
    int gridHeight() const { return m_gridHeight; }
    int bodyTop() const { return m_bodyTop; }
    int bodyHeight() const { return m_bodyHeight; }

private:
    void placeBody();

    int m_width = kDesignWidth;
    int m_height = kDesignHeight;
    int m_headerTop = kHeaderTop;
    int m_gridHeight = kHeaderTop - 5; // 1995 at design
    int m_bodyTop = kHeaderTop + 700;  // 2700 at design
    int m_bodyHeight = 2475;
    bool m_dragging = false;
    float m_grabY = 0;
};

} // namespace listerra
