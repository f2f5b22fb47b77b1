// The decoding side of a live view's video: decodes each delivered frame to an RGB24 picture
// with a codec unit, draws it into the view's window and hands the compressed frame or the
// picture to the caller's frame callback.
//
// Locks: the source's own lock is taken first; the codec unit's calls take the codec lock
// inside it (CodecUnit.h). Message boxes and the caller's callback come after both are left.
#pragma once
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "CodecUnit.h"
#include "DDrawDisplay.h"
#include "MediaSource.h"
#include "VELK_VIEW_SDK.h"

class VidDecSource : public MediaSource {
public:
    // The view's display window at the time a picture size is set up; null or no function:
    // the view has no window and nothing is drawn.
    typedef std::function<HWND()> WindowFn;

    static constexpr int32_t kMaxRate = 31;           // the widest value of the 5-bit rate field
    static constexpr uint32_t kMaxFrameData = 204800;
    static constexpr int kKindCompressed = 0;
    static constexpr int kKindPicture = 1;

    explicit VidDecSource(RealPlayInfo* info, WindowFn window = WindowFn());
    virtual ~VidDecSource();

    // Keeps the peer; when stopped: clears stopped, forgets the size code, opens a decoder
    // unit unless an earlier start opened one (that unit is used again) and makes DeliverSink
    // with this source the peer's sink. 1; 0 when no unit could be opened (message
    // "解码器初始化失败！"; the view runs on without pictures).
    int Start(MediaSource* peer) override;
    // When running: stopped; releases the display, the picture buffer and the unit, which
    // keeps its handle for the next start. 1.
    int Stop() override;

    // The caller's frame callback, its user value and the stream kind it wants (0 compressed
    // frames, 1 RGB24 pictures; any other kind gets nothing).
    void SetFrameCallback(PlayFrameCallback callback, uint32_t user, int kind);

    // One delivered frame (data null: none was due, the current picture is drawn again).
    void VrtpVideoDeliverFunc(uint8_t* data, uint32_t length, uint32_t key, int32_t sizeCode, int32_t rate,
                              uint32_t tag, uint32_t timeStamp, uint32_t reserved, uint32_t frameNo);
    static void DeliverSink(void* source, uint8_t* data, uint32_t length, uint32_t key, int32_t sizeCode, int32_t rate,
                            uint32_t tag, uint32_t timeStamp, uint32_t reserved, uint32_t frameNo);

    // State, for the view and for diagnostics.
    int32_t CurrentSizeCode() const;
    int32_t Width() const;
    int32_t Height() const;
    bool HasPicture() const;
    bool DisplayReady();
    int SizeSetups() const;  // picture set-ups since this source was built

protected:
    // Allocates a picture buffer of the given size; null when there is no memory.
    virtual std::shared_ptr<uint8_t> NewPicture(size_t bytes);
    // Sets the display up for a picture size on the window; 1 when it is ready.
    virtual int InitDisplay(CDDrawDisplay& display, HWND window, int width, int height);

private:
    // Pending message boxes of one pass; shown after every lock has been left.
    struct Messages {
        bool displayFailure = false;
        bool noMemory = false;
    };
    void ChangeVideoSize(int32_t sizeCode, Messages& messages);
    void ReleasePicture();
    void ShowMessages(const Messages& messages);

    CDDrawDisplay m_display;
    WindowFn m_window;
    PlayFrameCallback m_callback = nullptr;
    uint32_t m_user = 0;
    int m_kind = 0;
    CodecUnit m_unit{CodecUnit::kDecoder};  // opened at the first start, kept for every later one
    std::shared_ptr<uint8_t> m_picture;  // width x height x 3 bytes, as the unit writes it
    size_t m_pictureSize = 0;
    int32_t m_sizeCode = -1;
    int32_t m_width = 352;
    int32_t m_height = 288;
    bool m_displayReady = false;
    bool m_displayMessageShown = false;  // once per start
    bool m_memoryMessageShown = false;   // once per start
    int m_sizeSetups = 0;
};
