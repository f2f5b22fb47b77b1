#include "AVIRecorder.h"

#include <cstring>

#include "LogFile.h"
#include "UiSeam.h"

CAVIRecorder::CAVIRecorder()
{
    std::memset(&m_streamInfo, 0, sizeof m_streamInfo);
    std::memset(&m_format, 0, sizeof m_format);
}

CAVIRecorder::~CAVIRecorder() { Close(); }

int CAVIRecorder::Open(const char* path, int width, int height)
{
    Close();
    if (path == nullptr || path[0] == 0) {
        WriteLog("CAVIRecorder::Open no file name");
        return 0;
    }
    if (width < 16 || height < 16 || width > 4096 || height > 4096 || ((width | height) & 1)) {
        WriteLog("CAVIRecorder::Open bad picture size %dx%d", width, height);
        return 0;
    }
    AVIFileInit();
    HRESULT hr = AVIFileOpenA(&m_file, path, OF_CREATE | OF_WRITE, nullptr);
    if (hr != AVIERR_OK || m_file == nullptr) {
        m_file = nullptr;
        WriteLog("CAVIRecorder::Open cannot create %s (0x%08lX)", path, static_cast<unsigned long>(hr));
        SdkMessageBox(nullptr, "creat Recorder file false", "VELK_VIEW_SDK", MB_OK);
        AVIFileExit();
        return 0;
    }

    const DWORD imageBytes = DWORD(width) * DWORD(height) * 12 / 8;
    std::memset(&m_streamInfo, 0, sizeof m_streamInfo);
    m_streamInfo.fccType = streamtypeVIDEO;
    m_streamInfo.fccHandler = mmioFOURCC('H', '2', '6', '4');
    m_streamInfo.dwScale = 1;
    m_streamInfo.dwRate = 15;
    m_streamInfo.dwSuggestedBufferSize = imageBytes;
    SetRect(&m_streamInfo.rcFrame, 0, 0, width, height);

    std::memset(&m_format, 0, sizeof m_format);
    m_format.biSize = sizeof(BITMAPINFOHEADER);
    m_format.biWidth = width;
    m_format.biHeight = height;
    m_format.biPlanes = 1;
    m_format.biBitCount = 12;
    m_format.biCompression = mmioFOURCC('H', '2', '6', '4');
    m_format.biSizeImage = imageBytes;
    m_nextSample = 0;

    hr = AVIFileCreateStreamA(m_file, &m_stream, &m_streamInfo);
    if (hr != AVIERR_OK || m_stream == nullptr) {
        m_stream = nullptr;
        WriteLog("CAVIRecorder::Open cannot create the stream in %s (0x%08lX)", path, static_cast<unsigned long>(hr));
        AVIFileRelease(m_file);
        m_file = nullptr;
        AVIFileExit();
        return 0;
    }
    return 1;
}

bool CAVIRecorder::IsKeySample(const unsigned char* bytes, int length)
{
    bool anyStartCode = false;
    for (int i = 0; i + 3 < length; ++i) {
        if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1) {
            anyStartCode = true;
            if ((bytes[i + 3] & 0x1f) == 5) return true;
            i += 2;
        }
    }
    return !anyStartCode;
}

int CAVIRecorder::AviFileWriteData(const unsigned char* bytes, int length)
{
    if (m_stream == nullptr) {
        WriteLog("CAVIRecorder::AviFileWriteData no recording open");
        return int(AVIERR_ERROR);
    }
    if (bytes == nullptr || length <= 0) {
        WriteLog("CAVIRecorder::AviFileWriteData no data (%d bytes)", length);
        return int(AVIERR_BADPARAM);
    }
    AVIStreamSetFormat(m_stream, m_nextSample, &m_format, sizeof m_format);
    LONG written = 0;
    DWORD flags = IsKeySample(bytes, length) ? AVIIF_KEYFRAME : 0;
    HRESULT hr = AVIStreamWrite(m_stream, m_nextSample, 1, const_cast<unsigned char*>(bytes), length, flags, nullptr,
                                &written);
    if (hr != AVIERR_OK) {
        WriteLog("CAVIRecorder::AviFileWriteData sample %ld failed (0x%08lX)", static_cast<long>(m_nextSample),
                 static_cast<unsigned long>(hr));
        return int(hr);
    }
    ++m_nextSample;
    return 0;
}

void CAVIRecorder::Close()
{
    if (m_file == nullptr) return;
    if (m_stream != nullptr) AVIStreamRelease(m_stream);
    m_stream = nullptr;
    AVIFileRelease(m_file);
    m_file = nullptr;
    AVIFileExit();
}
