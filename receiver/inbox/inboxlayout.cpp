#include "inboxlayout.h"

#include <cmath>

namespace listerra {

void InboxLayout::placeBody()
{
    m_bodyTop = m_headerTop + kBodyOffset;
    m_bodyHeight = m_height - m_bodyTop;
}

void InboxLayout::resize(int controlWidth, int controlHeight)
{
    m_width = controlWidth;
    m_height = controlHeight;
    m_gridHeight = m_headerTop + kGridOverlap;
    placeBody();
}

void InboxLayout::mouseDown(float y)
{
    m_dragging = true;
    m_grabY = y;
}

void InboxLayout::mouseMove(int buttons, float y)
{
    if (buttons != 1 || !m_dragging)
        return;
    // The strip follows the pointer.
    m_headerTop += int(std::lround(y - m_grabY));
    m_gridHeight = m_headerTop + kGridOverlap;
    placeBody();
    // Upper limit: the grid keeps at least 1,500 twips.
    if (m_gridHeight <= kMinGridHeight) {
        m_dragging = false;
        m_gridHeight = kMinGridHeight;
        m_headerTop = kMinGridHeight + kGridOverlap;
        placeBody();
    }
    // Lower limit: the text box keeps its share at the bottom.
    if (m_gridHeight > m_height - kLowerLimitMargin) {
        m_gridHeight = m_height - kLowerStop;
        m_headerTop = m_height - kLowerStop;
        placeBody();
        m_dragging = false;
    }
}

} // namespace listerra
