#pragma once
// Colour helpers over Qt images: filling a whole image with one colour and
// making an 8-bit grey image.
#include <QImage>

#include <cstdint>

// Fills the whole image with a colour word (red in byte 0, green in byte 1,
// blue in byte 2).
void FillBitmap(QImage &aBitmap, uint32_t aColor);

// Makes the image 8 bits per pixel with a 256-entry grey palette (entry i is
// grey i) and fills it with grey aValue. The size is kept.
void MakeGrayBitmap(QImage &aBitmap, uint8_t aValue);
