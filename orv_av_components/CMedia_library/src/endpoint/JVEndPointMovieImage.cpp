// The movie image: the newest movie picture at the sender's size and format,
// in the reader's gap-free layout (4:2:0 chroma planes of (W + 1) / 2 x
// (H + 1) / 2), which the video sender's pull reads while "ms_enable_sender"
// is set.
#include "JVEndPoint.h"

#include "ImageResize.h"
#include "MovieReader.h"

#include <cstring>

unsigned CORV_JVEndPoint::allocMovieImage(unsigned width, unsigned height, unsigned format, int background)
{
    CORV_AutoLock lock(&m_movieVideoLock);
    const unsigned size = CORV_MovieReader::PictureSize(int(width), int(height), int(format));
    m_movieImage = {};
    m_movieImageSize = 0;
    m_movieNewImage = false;
    if (size == 0 || !m_movieImage.Reserve(size))
        return 0;
    unsigned char* planes[3] = {m_movieImage.data(), nullptr, nullptr};
    int strides[3] = {int(width) * (format == 8 || format == 14 ? 3 : 2), 0, 0};
    if (format == 4) {
        const unsigned cw = (width + 1) / 2, ch = (height + 1) / 2;
        strides[0] = int(width);
        strides[1] = strides[2] = int(cw);
        planes[1] = planes[0] + size_t{width} * height;
        planes[2] = planes[1] + size_t{cw} * ch;
    }
    std::memset(planes[0], 0, size);
    CORV_ImageResize::DrawBackground(planes, strides, int(width), int(height), format, unsigned(background));
    m_movieImageSize = size;
    return size;
}

bool CORV_JVEndPoint::putMoviePicture(const unsigned char* data, unsigned length)
{
    CORV_AutoLock lock(&m_movieVideoLock);
    if (!data || !m_movieImage.data() || length > m_movieImageSize)
        return false;
    std::memcpy(m_movieImage.data(), data, length);
    m_movieNewImage = true;
    m_movieImageTime = CORV_Time::GetTimestamp();
    return true;
}

void CORV_JVEndPoint::freeMovieImage()
{
    CORV_AutoLock lock(&m_movieVideoLock);
    m_movieImage = {};
    m_movieImageSize = 0;
    m_movieNewImage = false;
}
