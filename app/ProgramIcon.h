#pragma once
// The program's icon, compiled into the program as uncompressed pixels (made from
// share/icons/quillory-<size>.png at build time): a start hands them to the window system without
// decoding a picture. The pixels are wrapped, not copied, when a pixmap or the list of sizes is
// first asked for; on platforms that never show the icon (the offscreen one) that never happens.
#include <QIcon>
#include <QtGlobal>
#include <span>

namespace app {

// One size of an icon: Size × Size values 0xAARRGGBB, row by row, with straight (not
// premultiplied) alpha, as QImage::Format_ARGB32 holds them and the X window system's icon
// property takes them. The pixels must live as long as the program (static data).
struct TRawIconSize {
    int Size;
    const quint32* Pixels;
};

// An icon of the given sizes, drawing straight from the pixels.
QIcon RawPixelIcon(std::span<const TRawIconSize> sizes);

// The program's own icon sizes (16 to 128 pixels), made at build time.
std::span<const TRawIconSize> ProgramIconPixels();

} // namespace app
