// A small host for the plug-in libraries, standing in for the audio/video application that
// loads them: it loads a plug-in DLL by file, reads its descriptor through QDOstrelGetCount and
// QDOstrelGetInfo, drives the eleven entry points, offers a host object (COM IUnknown with
// IQDLogFactory) whose logger records every Printf line formatted, and a frame callback that
// records the frames it is handed. Used by the plug-in tests and by the ostrel_host program.
//
// The plug-in's logger is never released by the plug-in, so the host object and its logger
// stay alive for the life of the process (HostObject::Instance); tests clear them between cases.
#pragma once

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "OstrelHost.h"

namespace ostrelhost {

// ---- the host object and its logger ----

// What the plug-in asked of the host object, for tests that check the logger hand-over.
struct LoggerRequest {
    std::wstring name;  // the logger name passed to CreateLogger
    uint32_t a = 0, b = 0;  // the two 32-bit values passed beside it
};

class HostObject;

// The logger handed to the plug-in. Printf formats with the Microsoft C runtime's rules (%s of a
// wide format is a wide text, as the host application sees it) and records one line per call.
class HostLogger : public IQDLogger {
public:
    explicit HostLogger(HostObject* owner) : m_owner(owner) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    void STDMETHODCALLTYPE Unused1() override {}
    void STDMETHODCALLTYPE Unused2() override {}
    void STDMETHODCALLTYPE Unused3() override {}
    void STDMETHODCALLTYPE Unused4() override {}
    void STDMETHODCALLTYPE Unused5() override {}
    void STDMETHODCALLTYPE Unused6() override {}
    void STDMETHODCALLTYPE Unused7() override {}
    void STDMETHODCALLTYPE Unused8() override {}
    void STDMETHODCALLTYPE Unused9() override {}
    void __cdecl Printf(const wchar_t* format, ...) override;

private:
    HostObject* m_owner;
};

class HostLogFactory : public IQDLogFactory {
public:
    explicit HostLogFactory(HostObject* owner) : m_owner(owner) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE CreateLogger(const wchar_t* name, uint32_t a, uint32_t b, IQDLogger** logger) override;

private:
    HostObject* m_owner;
};

// The host object passed to entry 0: an IUnknown that answers IQDLogFactory (unless told not
// to) and records the log lines. Thread-safe: the plug-ins log from the SDK's threads too.
class HostObject : public IUnknown {
public:
    // The process's host object (never destroyed: plug-ins keep its logger).
    static HostObject& Instance();

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    // Behaviour switches: QueryInterface refuses IQDLogFactory; CreateLogger fails (E_FAIL,
    // no logger written).
    void SetOfferFactory(bool offer);
    void SetFailCreateLogger(bool fail);
    // CreateLogger takes this long before it answers (two creates then overlap in it).
    void SetCreateLoggerDelay(DWORD ms);
    // Printf formats with ISO C's rules instead of the Microsoft runtime's.
    void SetIsoFormatting(bool iso);
    bool IsoFormatting() const { return m_isoFormatting.load(); }
    // Each formatted line is also written to stdout (the demo program).
    void SetEcho(bool echo);

    // Recorded lines, in order, exactly as formatted (line breaks included).
    std::vector<std::wstring> Lines() const;
    // Lines that contain the text.
    size_t CountLines(const std::wstring& text) const;
    bool WaitLine(const std::wstring& text, DWORD timeoutMs) const;
    void ClearLines();

    std::vector<LoggerRequest> LoggerRequests() const;
    int FactoryQueries() const;  // QueryInterface calls for IQDLogFactory, answered or not
    int FactoryReleases() const;
    // Reference counts beyond the initial one (AddRef minus Release), by object.
    long FactoryRefs() const;
    long LoggerRefs() const;
    // Forgets the requests and counters (not the switches); sets the switches back to defaults.
    void Reset();

    IQDLogger* Logger() { return &m_logger; }

    // Called by the logger.
    void AddLine(const std::wstring& line);

private:
    friend class HostLogFactory;
    friend class HostLogger;
    HostObject();

    HostLogFactory m_factory;
    HostLogger m_logger;
    mutable std::mutex m_lock;
    mutable std::condition_variable m_changed;
    std::vector<std::wstring> m_lines;
    std::vector<LoggerRequest> m_requests;
    bool m_offerFactory = true;
    bool m_failCreate = false;
    DWORD m_createDelayMs = 0;
    std::atomic<bool> m_isoFormatting{false};
    bool m_echo = false;
    int m_queries = 0;
    int m_factoryReleases = 0;
    long m_factoryRefs = 0;
    long m_loggerRefs = 0;
};

// ---- frames ----

// One frame as the host's callback received it: the descriptor's fields, a copy of the format it
// pointed to, and (when kept) a copy of the picture.
struct HostFrame {
    OstrelFrame frame = {};          // the descriptor as received (its pointers are stale later)
    OstrelVideoFormat format = {};   // *frame.format, copied during the call
    bool formatNull = false;
    std::vector<uint8_t> data;       // the picture, when the recorder keeps pictures
    DWORD thread = 0;                // the delivering thread
    void* user = nullptr;            // the user value that came with it
};

// Records the frames of one source. Pass &recorder as the user value and FrameRecorder::Callback
// as the callback of entry 4.
class FrameRecorder {
public:
    static void __stdcall Callback(const OstrelFrame* frame, void* user);

    // Keep a copy of every n-th picture (0: none; the descriptors are always kept). Default 1.
    void SetKeepPictures(unsigned everyN);
    // Runs on the delivering thread for each frame, after it was recorded.
    void SetHook(std::function<void(const OstrelFrame&)> hook);

    size_t Count() const;
    std::vector<HostFrame> Frames() const;
    HostFrame Last() const;  // empty record when none
    bool WaitCount(size_t count, DWORD timeoutMs) const;
    // Frames that arrived with a null descriptor (never valid).
    int NullFrames() const;
    void Clear();

private:
    void Record(const OstrelFrame* frame, void* user);

    mutable std::mutex m_lock;
    mutable std::condition_variable m_changed;
    std::vector<HostFrame> m_frames;
    std::function<void(const OstrelFrame&)> m_hook;
    unsigned m_keepEvery = 1;
    int m_nullFrames = 0;
};

// ---- the plug-in library ----

class PluginLibrary {
public:
    PluginLibrary() = default;
    ~PluginLibrary();  // Unload
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    // LoadLibrary of the file and lookup of QDOstrelGetCount and QDOstrelGetInfo by name. False
    // (and nothing loaded) when the file cannot be loaded or lacks an export.
    bool Load(const std::wstring& path);
    // FreeLibrary (the plug-in's detach runs); the descriptor is forgotten.
    void Unload();
    bool Loaded() const { return m_module != nullptr; }
    HMODULE Module() const { return m_module; }

    // The two exports, called as they are.
    HRESULT GetCount(uint32_t* count) const;
    HRESULT GetInfo(int32_t index, void* buffer) const;
    // GetCount must report at least one plug-in; GetInfo(index) fills the descriptor that the
    // entry calls below use. False when either export fails.
    bool ReadDescriptor(int32_t index = 0);
    const QDOstrelInfo& Info() const { return m_info; }
    // The address of entry point 0..10 (create .. destroy) of the descriptor read.
    void* Entry(int slot) const;

    // The eleven entries of the descriptor read (ReadDescriptor first).
    void* Create(IUnknown* host, const wchar_t* settingsPath) const;
    void SetOption(void* source, uint32_t value) const;
    void ShowSettings(void* source, HWND parent) const;
    void EnableMedia(void* source, int32_t kind, uint32_t on) const;
    void SetFrameCallback(void* source, int32_t kind, OstrelFrameCallback callback, void* user) const;
    void EnableMedia2(void* source, int32_t kind, uint32_t on) const;
    void Reserved6(void* source, uint32_t value) const;
    int32_t Reserved7(void* source, uint32_t a, uint32_t b, uint32_t c, uint32_t d) const;
    int32_t SetFormat(void* source, int32_t kind, OstrelVideoFormat* format, uint32_t size) const;
    int32_t GetFormat(void* source, int32_t kind, OstrelVideoFormat* format, uint32_t size) const;
    void Destroy(void* source) const;

private:
    typedef HRESULT(__stdcall* GetCountFn)(uint32_t*);
    typedef HRESULT(__stdcall* GetInfoFn)(int32_t, void*);

    HMODULE m_module = nullptr;
    GetCountFn m_getCount = nullptr;
    GetInfoFn m_getInfo = nullptr;
    QDOstrelInfo m_info = {};
    bool m_haveInfo = false;
};

// A text in UTF-16 from UTF-8 (file names and settings given on a command line or in tests).
std::wstring Widen(const std::string& utf8);
// A UTF-16 text as UTF-8 (for printing).
std::string Narrow(const std::wstring& wide);

}  // namespace ostrelhost
