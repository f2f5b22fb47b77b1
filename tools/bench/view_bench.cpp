// Live views end to end, measured: a simulated media server on 127.0.0.1 streams a real H.264
// clip to 1, 4 and 16 views at once (352x288 and 1280x720, 25 frames a second, and 30 frames a
// second at 352x288); each view's stream connection, pull loop and decoder deliver RGB24
// pictures to a frame callback, as the plug-in asks for them (no window).
//
// Printed per row: frames sent and delivered per second and view with their ratio, the
// process's CPU time per view (percent of one core; the server's sending threads are included),
// and the latency from the server's send to the callback less the play-out delay (500 ms).
//
// Usage: view_bench.exe [seconds per row]   (default 6)
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Brannock.h"
#include "CodecAccess.h"
#include "LogFile.h"
#include "MediaHandle.h"
#include "RealPlayInfo.h"
#include "StreamConnection.h"
#include "VideoInfo.h"
#include "media_peer.h"
#include "message_box_watcher.h"

namespace {

const char kAccess[] = "view-bench.access";
const int kPlayoutMs = RealPlayInfo::kDefaultPlayoutLimit;

double Now()
{
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return double(t.QuadPart) / double(frequency.QuadPart);
}

double ProcessCpuSeconds()
{
    FILETIME created, exited, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    auto s = [](const FILETIME& f) { return double((uint64_t(f.dwHighDateTime) << 32) | f.dwLowDateTime) * 1e-7; };
    return s(kernel) + s(user);
}

// A message box of the library would wait for a user: the test support's watcher prints its
// text and answers it OK, so a run goes on unattended.
boxwatch::MessageBoxWatcher::Options PrintingBoxes()
{
    boxwatch::MessageBoxWatcher::Options options;
    options.onBox = [](const boxwatch::ShownBox& box) { std::fprintf(stderr, "message box: %s\n", box.textA.c_str()); };
    options.report = [](const std::string& what) { std::fprintf(stderr, "%s\n", what.c_str()); };
    return options;
}

// A moving scene, bottom-up BGR: a drifting gradient with a square and a bar that move.
std::vector<uint8_t> Scene(int width, int height, int t)
{
    std::vector<uint8_t> p(size_t(width) * height * 3);
    int sq = width / 8, sx = (t * 6) % (width - sq), sy = height / 3;
    for (int y = 0; y < height; ++y) {
        uint8_t* row = &p[size_t(height - 1 - y) * width * 3];
        for (int x = 0; x < width; ++x) {
            int r = (x * 200 / width + t * 2) % 256, g = 40 + y * 160 / height, b = 100 + ((x + y + 3 * t) % 64);
            if (x >= sx && x < sx + sq && y >= sy && y < sy + sq) r = 230, g = 30, b = 30;
            if (y > height * 3 / 4 && ((x + t * 8) / 16) % 2 == 0) r = g = b = 220;
            row[x * 3] = uint8_t(b);
            row[x * 3 + 1] = uint8_t(g);
            row[x * 3 + 2] = uint8_t(r);
        }
    }
    return p;
}

struct Unit {
    std::vector<uint8_t> bytes;
    bool key;
};

std::vector<Unit> EncodeClip(int width, int height, int count)
{
    std::vector<Unit> clip;
    int32_t unit = X264UnitOpen(BRANNOCK_KIND_ENCODER, kAccess, int32_t(std::strlen(kAccess)));
    if (unit == 0) return clip;
    SetUnitWidth(BRANNOCK_KIND_ENCODER, unit, width);
    SetUnitHeight(BRANNOCK_KIND_ENCODER, unit, height);
    SetUnitKeyFrameRate(unit, 25);
    SetUnitBitrate(unit, width > 640 ? 3000 : 800);
    if (!InitUnit(BRANNOCK_KIND_ENCODER, unit)) return clip;
    std::vector<uint8_t> out(BRANNOCK_MAX_ENCODED_BYTES);
    for (int i = 0; i < count; ++i) {
        std::vector<uint8_t> pic = Scene(width, height, i);
        int32_t key = 0;
        int32_t n = Encode(unit, pic.data(), out.data(), &key, 0, 0, 0);
        if (n > 0) clip.push_back(Unit{std::vector<uint8_t>(out.begin(), out.begin() + n), key != 0});
    }
    ReleaseUnit(BRANNOCK_KIND_ENCODER, unit);
    return clip;
}

// One view: its parameters, stream connection and video pair, and what its callback saw.
struct View {
    static constexpr size_t kMaxFrames = 4096;

    RealPlayInfo info{nullptr};
    std::unique_ptr<CStreamConnection> connection;
    std::unique_ptr<MediaHandle> handle;
    std::vector<double> sentAt = std::vector<double>(kMaxFrames, 0.0);  // by frame number
    std::atomic<bool> measuring{false};
    std::atomic<int> delivered{0};
    std::vector<double> latencies;  // pull thread only while measuring

    static void __stdcall OnFrame(uint32_t user, PlayFrameInfo frame)
    {
        View* v = reinterpret_cast<View*>(uintptr_t(user));
        if (!v->measuring.load()) return;
        double now = Now();
        v->delivered++;
        uint32_t no = uint32_t(frame.framenumber);
        if (no < kMaxFrames && v->sentAt[no] > 0) v->latencies.push_back((now - v->sentAt[no]) * 1000.0 - kPlayoutMs);
    }
};

struct Row {
    int sizeCode;
    int views;
    int fps;
};

// Runs one row and prints it; returns the CPU per view (percent of one core).
double RunRow(const Row& row, const std::vector<Unit>& clip, double seconds, double baseCpuPerView)
{
    const VideoSize size = VideoSizeTable[row.sizeCode];
    MediaPeer peer;
    if (!peer.Start()) {
        std::printf("cannot start the media server\n");
        return 0;
    }
    std::vector<std::unique_ptr<View>> views;
    for (int i = 0; i < row.views; ++i) {
        std::unique_ptr<View> v(new View);
        v->info.SetServer(peer.Port(), "127.0.0.1");
        CopyTextField(v->info.openKey, sizeof v->info.openKey, "31415");
        CopyTextField(v->info.cameraId, sizeof v->info.cameraId, "bench");
        v->info.inUse = 1;
        v->info.mode = RealPlayInfo::kModeSetUp;
        v->info.playoutLimit = kPlayoutMs;
        v->connection.reset(new CStreamConnection(&v->info));
        v->handle.reset(new MediaHandle(&v->info));
        v->handle->Init();
        v->handle->SetFrameCallback(&View::OnFrame, uint32_t(reinterpret_cast<uintptr_t>(v.get())), 1);
        // One connection at a time, so that connection i of the server is view i.
        v->connection->Connect();
        v->handle->StartStream();
        if (!peer.WaitForConnections(size_t(i + 1), 10000)) std::printf("view %d did not connect\n", i);
        views.push_back(std::move(v));
    }
    for (int i = 0; i < row.views; ++i) peer.WaitForPayloads(size_t(i), 1, 10000);  // the hellos

    // Senders: one thread per connection, frames at the row's rate on an absolute schedule.
    const double interval = 1.0 / row.fps;
    const int total = int((seconds + 2.5) * row.fps);
    std::atomic<bool> stop{false};
    std::atomic<int> sent{0};
    std::atomic<int> sentMeasured{0};
    std::atomic<bool> measuring{false};
    std::vector<std::thread> senders;
    const double start = Now() + 0.1;
    for (int i = 0; i < row.views; ++i) {
        senders.emplace_back([&, i] {
            View& v = *views[size_t(i)];
            for (int n = 0; n < total && !stop; ++n) {
                double due = start + n * interval;
                double wait = due - Now();
                if (wait > 0.002) Sleep(DWORD(wait * 1000.0));
                const Unit& u = clip[size_t(n) % clip.size()];
                // The clip loops; frame numbers and time stamps keep counting.
                bool key = n == 0 || u.key;
                uint32_t no = uint32_t(n + 1);
                std::string data(u.bytes.begin(), u.bytes.end());
                std::string payload = MediaPeer::VideoPayload(uint32_t(n * 1000 / row.fps), no, key, data,
                                                              MakeVideoInfo(row.sizeCode, row.fps, 0, 0));
                if (no < View::kMaxFrames) v.sentAt[no] = Now();
                if (!peer.SendPayload(size_t(i), payload)) return;
                sent++;
                if (measuring) sentMeasured++;
            }
        });
    }

    // Warm up for the play-out delay and a second, then measure.
    Sleep(DWORD(kPlayoutMs + 1000));
    for (auto& v : views) v->measuring = true;
    measuring = true;
    double t0 = Now(), cpu0 = ProcessCpuSeconds();
    Sleep(DWORD(seconds * 1000));
    double t1 = Now(), cpu1 = ProcessCpuSeconds();
    measuring = false;
    for (auto& v : views) v->measuring = false;
    Sleep(50);

    double wall = t1 - t0;
    int delivered = 0;
    std::vector<double> lat;
    for (auto& v : views) {
        delivered += v->delivered.load();
        lat.insert(lat.end(), v->latencies.begin(), v->latencies.end());
    }
    std::sort(lat.begin(), lat.end());
    auto pct = [&](double q) { return lat.empty() ? 0.0 : lat[std::min(lat.size() - 1, size_t(q * lat.size()))]; };
    double mean = 0;
    for (double l : lat) mean += l;
    if (!lat.empty()) mean /= double(lat.size());
    double sentFps = sentMeasured.load() / wall / row.views, gotFps = delivered / wall / row.views;
    double cpuPerView = (cpu1 - cpu0) / wall / row.views * 100.0;
    char scale[32] = "-";
    if (baseCpuPerView > 0) std::snprintf(scale, sizeof scale, "%.2f", cpuPerView / baseCpuPerView);
    std::printf("%4dx%-4d %3d fps %3d views | sent %6.2f/s  delivered %6.2f/s  ratio %5.3f | CPU/view %6.1f%% (x%s of 1 view)"
                " | latency beyond play-out ms: mean %6.1f p50 %6.1f p95 %6.1f max %6.1f\n",
                size.width, size.height, row.fps, row.views, sentFps, gotFps, sentFps > 0 ? gotFps / sentFps : 0.0,
                cpuPerView, scale, mean, pct(0.5), pct(0.95), lat.empty() ? 0.0 : lat.back());
    std::fflush(stdout);

    stop = true;
    for (auto& t : senders) t.join();
    for (auto& v : views) {
        v->handle->StopStream();
        v->connection->Disconnect();
    }
    views.clear();
    peer.Stop();
    return cpuPerView;
}

}  // namespace

int main(int argc, char** argv)
{
    double seconds = argc > 1 ? std::atof(argv[1]) : 6.0;
    if (seconds <= 0) seconds = 6.0;
    SetEnvironmentVariableA(BRANNOCK_ACCESS_VARIABLE, kAccess);
    SetEnvironmentVariableA(VELK_CODEC_ACCESS_ENV, kAccess);
    if (GetEnvironmentVariableA("VELK_STREAM_OPEN_KEY", nullptr, 0) == 0)
        SetEnvironmentVariableA("VELK_STREAM_OPEN_KEY", "31415");
    boxwatch::MessageBoxWatcher boxes(PrintingBoxes());
    g_logFile = new CLogFile("LOG", "Quellor.log", 10000);

    std::printf("live view benchmark: %.1f s per row, play-out delay %d ms, %u processors\n", seconds, kPlayoutMs,
                std::thread::hardware_concurrency());
    const int codes[] = {3, 12};
    for (int code : codes) {
        const VideoSize size = VideoSizeTable[code];
        std::vector<Unit> clip = EncodeClip(size.width, size.height, 50);
        size_t largest = 0, bytes = 0;
        for (const Unit& u : clip) largest = std::max(largest, u.bytes.size()), bytes += u.bytes.size();
        if (clip.empty()) {
            std::printf("%dx%d: no clip (encoder refused)\n", size.width, size.height);
            continue;
        }
        std::printf("clip %dx%d: %zu access units, mean %zu bytes, largest %zu bytes\n", size.width, size.height,
                    clip.size(), bytes / clip.size(), largest);
        // The CPU of one view is the scale of the rows with more views.
        double base = 0;
        for (int views : {1, 4, 16}) {
            double cpu = RunRow(Row{code, views, 25}, clip, seconds, base);
            if (views == 1) base = cpu;
        }
        if (code == 3) {
            double base30 = RunRow(Row{code, 1, 30}, clip, seconds, 0);
            RunRow(Row{code, 16, 30}, clip, seconds, base30);
        }
    }
    return 0;
}
