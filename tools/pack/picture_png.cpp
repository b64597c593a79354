// picture_png.cpp -- PNG reading and writing through libpng's simplified interface.
#include <png.h>
#include <string.h>

#include "tools/pack/titleimage.h"

// The header is read first so that the size is checked before any pixel buffer is allocated; each
// side must be between 1 and 16384.
int DecodePng(const std::string &bytes, Picture *picture, std::string *error)
{
    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
        *error = std::string("not a readable PNG: ") + image.message;
        return -1;
    }
    if (image.width == 0 || image.height == 0 || image.width > 16384 || image.height > 16384) {
        png_image_free(&image);
        *error = "the PNG is empty or larger than 16384 pixels a side";
        return -1;
    }
    // Asking for BGR before the finishing read makes libpng convert any PNG to three bytes per
    // pixel, with alpha blended onto black. A row stride of 0 means rows are packed tightly.
    image.format = PNG_FORMAT_BGR;
    picture->width = image.width;
    picture->height = image.height;
    picture->bgr.assign(PNG_IMAGE_SIZE(image), 0);
    const png_color black = {0, 0, 0};
    if (!png_image_finish_read(&image, &black, picture->bgr.data(), 0, NULL)) {
        *error = std::string("the PNG is damaged: ") + image.message;
        png_image_free(&image);
        return -1;
    }
    return 0;
}

// The first write, with no buffer, only reports the size needed. The second call writes into a
// buffer of that size, and the result is trimmed to the length actually written.
int EncodePng(const Picture &picture, std::string *bytes, std::string *error)
{
    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = picture.width;
    image.height = picture.height;
    image.format = PNG_FORMAT_BGR;
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&image, NULL, &size, 0, picture.bgr.data(), 0, NULL)) {
        *error = std::string("cannot write the PNG: ") + image.message;
        return -1;
    }
    bytes->assign(size, '\0');
    if (!png_image_write_to_memory(&image, &(*bytes)[0], &size, 0, picture.bgr.data(), 0, NULL)) {
        *error = std::string("cannot write the PNG: ") + image.message;
        return -1;
    }
    bytes->resize(size);
    return 0;
}
