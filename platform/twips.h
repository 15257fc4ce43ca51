#pragma once

namespace platform {

// Window sizes are given in twips (1/1440 inch). At 96 dpi a pixel is 15 twips.
int twipsPerPixel(); // from the primary screen's logical dpi; 15 when there is no screen
int twipsToPixels(int twips, int perPixel);
int pixelsToTwips(int pixels, int perPixel);
inline int twipsToPixels(int twips)
{
    return twipsToPixels(twips, twipsPerPixel());
}
inline int pixelsToTwips(int pixels)
{
    return pixelsToTwips(pixels, twipsPerPixel());
}

} // namespace platform
