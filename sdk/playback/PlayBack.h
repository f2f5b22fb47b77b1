// The direct player: takes a recording straight from a recording server. One data connection
// (no hello) carries the open, control and seek commands and brings back the replies, the
// end-of-recording notice and the 'PBVD' video and 'PBAU' audio of the recording.
#pragma once
#include "PBNet.h"

class CPlayBack : public CPBNet {
public:
    explicit CPlayBack(const PBNetTimings& timings = PBNetTimings());
    // Runs Release once more (one more code 0 with 0), then destroys the base.
    ~CPlayBack();

    DWORD PlayBackVideoDeliverFunc(CWorkThread* thread) override;
    // Stores window, player id, callback and user value and starts both workers; false (with the
    // message box "初始化解码线程失败！") when one does not start.
    bool Init(HWND window, int32_t playerId, PlayBackCallback callback, uint32_t user) override;
    // Stops the workers and the playback, releases units, display and picture; reports 0 with 0.
    void Release() override;
    // Connects, sends the open command and waits for the answer. Reports 9 with 1, 4 with the
    // duration and 0 with 1 on success; 9 with 0, 2 or 6 (then 0 with 0 after a failed open).
    bool Start(int64_t startTime, int64_t stopTime) override;
    // Sends the stop command, closes the connection, ends recording, empties the queues.
    bool Stop() override;
    bool Pause(bool pause) override;
    // x1/4 .. x8; false beyond them or when the command cannot be sent.
    bool ChangeSpeed(bool faster) override;
    // Seeks to start time + position seconds.
    bool HScroll(int32_t position) override;

    // The data handler registered with Connect (context: the player).
    static void __stdcall DataHandler(const uint8_t* payload, uint32_t size, uint32_t tag, void* context);
    void OnMediaData(const uint8_t* payload, uint32_t size, uint32_t tag);

    int32_t GetDuration() const { return m_duration; }
    uint32_t GetLastPackedTime() const { return m_lastPackedTime.load(); }

protected:
    // The data link closed under the playback: code 9 with 6, the stop, code 0 with 0.
    void OnDataLinkLost() override;
    void OnVideoData(const uint8_t* payload, uint32_t size);
    void OnAudioData(const uint8_t* payload, uint32_t size);
    // Progress reports of a picture: 0 when the frame is not to be decoded (frame-rate and
    // size-code fields both 0); 1 otherwise, after codes 6 and 5 when the packed time changed.
    int ReportProgress(uint32_t packedTime, uint32_t rateField, uint32_t sizeField);

private:
    static bool AcceptFrame(CPBNet* player, const VideoFrame& frame);
    static int FrameSizeCode(CPBNet* player, const VideoFrame& frame);

    std::atomic<uint32_t> m_lastPackedTime{0};
    int32_t m_duration = 0;
    CRITICAL_SECTION m_playerLock;  // Start and Release
};
