#pragma once

#include <QImage>
#include <QString>
#include <QStringView>

namespace zelvar {

class PictureButton;

inline constexpr int kHeaderBitmapId = 147;

// The resource path of picture `id` with the given file suffix ("png", "bmp", "ico").
QString PictureResourcePath(int id, QStringView suffix);

// Decodes PNG resource `id` into `bitmap` (32-bit ARGB, alpha not premultiplied) and returns
// true; false, with `bitmap` untouched, when there is no such resource or it is empty. A resource
// that exists but does not decode still gives true with a null image. Safe on any thread.
bool LoadPngBitmap(int id, QImage& bitmap);

// Gives the button PNG `id` as its only picture; a PNG that cannot be loaded leaves the button
// without one. UI thread only.
void SetPngImage(PictureButton& button, int id);

}  // namespace zelvar
