// The movie image: the newest movie picture at the sender's size and format,
// which the video sender's pull reads while "ms_enable_sender" is set. The
// reader hands pictures over in its gap-free layout (4:2:0 chroma planes of
// (W + 1) / 2 x (H + 1) / 2); they are copied plane by plane into the
// image's own strides.
#include "JVEndPoint.h"

#include "ImageResize.h"
#include "JVImage.h"
#include "MovieReader.h"

unsigned CORV_JVEndPoint::allocMovieImage(unsigned width, unsigned height, unsigned format, int background)
{
    CORV_AutoLock input(&m_videoInputLock);
    CORV_AutoLock lock(&m_movieVideoLock);
    m_newImage = false;
    m_sourceChanged = true;
    const unsigned size = CORV_MovieReader::PictureSize(int(width), int(height), int(format));
    if (size == 0 || !m_movieImage.Alloc(width, height, format)) {
        m_movieImage.Free();
        return 0;
    }
    CORV_ImageResize::DrawBackground(m_movieImage.planes, m_movieImage.strides, int(width), int(height), format,
                                     unsigned(background));
    return size;
}

bool CORV_JVEndPoint::putMoviePicture(const unsigned char* data, unsigned length)
{
    CORV_AutoLock input(&m_videoInputLock);
    CORV_AutoLock lock(&m_movieVideoLock);
    PlanarImage& image = m_movieImage;
    if (!data || !image.planes[0])
        return false;
    const unsigned size = CORV_MovieReader::PictureSize(int(image.width), int(image.height), int(image.format));
    uint8_t* source[3];
    int sourceStrides[3];
    if (length != size || !ORV_PackedImagePlanes(const_cast<uint8_t*>(data), image.width, image.height,
                                                 image.format, source, sourceStrides))
        return false;
    ORV_CopyImage(source, sourceStrides, image.planes, image.strides, int(image.height), image.format);
    m_newImage = true;
    m_imageTime = CORV_Time::GetTimestamp();
    return true;
}

void CORV_JVEndPoint::freeMovieImage()
{
    CORV_AutoLock input(&m_videoInputLock);
    CORV_AutoLock lock(&m_movieVideoLock);
    m_movieImage.Free();
    m_newImage = false;
    m_sourceChanged = true;
}
