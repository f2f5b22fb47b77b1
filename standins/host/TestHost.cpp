/*
 * Loads a plug-in, calls it through its descriptor and records what comes back: logger requests,
 * log lines and frames. PluginLibrary needs Load and then ReadDescriptor before its entry calls
 * reach the plug-in. The host object given to Create answers a query with the factory,
 * CreateLogger hands out the logger, and Printf ends in HostObject::AddLine. Factory and logger
 * hold just a pointer to their owner; their counts and switches live in HostObject, mostly under
 * its m_lock. FrameRecorder keeps frames under a lock of its own, and both recorders signal a
 * condition variable so that a test can wait for a line or a frame.
 */
#include "TestHost.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cwchar>

namespace ostrelhost {

namespace {
// The host's own copy of the factory's interface id (the host does not link plug-in code).
const IID kIidLogFactory = {0x19B9932D, 0x1068, 0x4ADD, {0xA6, 0x42, 0x0B, 0x95, 0xEB, 0xF3, 0x38, 0xA9}};
}  // namespace

// ---- logger ----

HRESULT STDMETHODCALLTYPE HostLogger::QueryInterface(REFIID iid, void** out)
{
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (IsEqualIID(iid, IID_IUnknown)) {
        *out = static_cast<IUnknown*>(this);
        AddRef();
        return S_OK;
    }
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE HostLogger::AddRef()
{
    // The count excludes the initial reference, so 1 is added to the result: the first AddRef
    // stores 1 and returns 2. The owner's mutex is not recursive, so this must not be called with
    // m_lock held.
    std::lock_guard<std::mutex> g(m_owner->m_lock);
    return ULONG(++m_owner->m_loggerRefs + 1);
}

ULONG STDMETHODCALLTYPE HostLogger::Release()
{
    // Nothing is deleted at any count, because the logger is a member of the host object; the
    // count exists for tests to read through LoggerRefs.
    std::lock_guard<std::mutex> g(m_owner->m_lock);
    return ULONG(--m_owner->m_loggerRefs + 1);
}

void __cdecl HostLogger::Printf(const wchar_t* format, ...)
{
    if (format == nullptr) {
        m_owner->AddLine(L"(null format)");
        return;
    }
    // Longer texts are cut, not refused. _vsnwprintf may fill all 2047 places it is given without
    // writing a terminator, so one is set at index 2047. On a negative result index 2046 is
    // cleared as well: a text of 3000 characters is recorded as its first 2046, while one of
    // exactly 2047 is kept whole.
    wchar_t line[2048];
    va_list args;
    va_start(args, format);
    // The Microsoft runtime's formatting: a wide %s is a wide text, as the host application has
    // it; or, when asked, ISO C's, where a wide %s is a narrow text (only %ls is wide in both).
    int n = m_owner->IsoFormatting() ? __mingw_vsnwprintf(line, sizeof line / sizeof line[0] - 1, format, args)
                                     : _vsnwprintf(line, sizeof line / sizeof line[0] - 1, format, args);
    va_end(args);
    line[sizeof line / sizeof line[0] - 1] = L'\0';
    if (n < 0) line[sizeof line / sizeof line[0] - 2] = L'\0';
    m_owner->AddLine(line);
}

// ---- factory ----

HRESULT STDMETHODCALLTYPE HostLogFactory::QueryInterface(REFIID iid, void** out)
{
    // Passing the query to the host gives the same IUnknown pointer from either object, as COM
    // identity requires. A query for the factory's own interface made here also counts in
    // FactoryQueries and obeys the offer switch.
    return m_owner->QueryInterface(iid, out);
}

ULONG STDMETHODCALLTYPE HostLogFactory::AddRef()
{
    std::lock_guard<std::mutex> g(m_owner->m_lock);
    return ULONG(++m_owner->m_factoryRefs + 1);
}

ULONG STDMETHODCALLTYPE HostLogFactory::Release()
{
    std::lock_guard<std::mutex> g(m_owner->m_lock);
    // Counted apart from the balance, so a test can tell a factory that was released from one that
    // was never taken: both leave FactoryRefs at 0.
    ++m_owner->m_factoryReleases;
    return ULONG(--m_owner->m_factoryRefs + 1);
}

HRESULT STDMETHODCALLTYPE HostLogFactory::CreateLogger(const wchar_t* name, uint32_t a, uint32_t b,
                                                       IQDLogger** logger)
{
    bool fail;
    DWORD delayMs;
    {
        // The request is recorded before any outcome is decided, so failed calls show up in
        // LoggerRequests too. The switches are copied here, so changing them during the delay does
        // not affect a call already under way.
        std::lock_guard<std::mutex> g(m_owner->m_lock);
        LoggerRequest r;
        r.name = name ? name : L"";
        r.a = a;
        r.b = b;
        m_owner->m_requests.push_back(r);
        fail = m_owner->m_failCreate;
        delayMs = m_owner->m_createDelayMs;
    }
    // Sleeps without the lock; otherwise a second CreateLogger would queue behind the first
    // instead of overlapping it, and log lines would block meanwhile.
    if (delayMs) Sleep(delayMs);
    if (logger == nullptr) return E_POINTER;
    if (fail) return E_FAIL;
    *logger = m_owner->Logger();
    // The caller receives its own reference. AddRef takes m_lock itself, which is why the block
    // above has to end first.
    m_owner->Logger()->AddRef();
    return S_OK;
}

// ---- host object ----

HostObject& HostObject::Instance()
{
    // Deliberately never destroyed: a plug-in keeps the logger until the process ends.
    static HostObject* host = new HostObject();
    return *host;
}

// The two members are built before m_lock, so their constructors may store the owner pointer but
// must not call back into it.
HostObject::HostObject() : m_factory(this), m_logger(this) {}

HRESULT STDMETHODCALLTYPE HostObject::QueryInterface(REFIID iid, void** out)
{
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (IsEqualIID(iid, IID_IUnknown)) {
        *out = static_cast<IUnknown*>(this);
        // No reference is counted for the host itself: its AddRef and Release return constants.
        return S_OK;
    }
    if (IsEqualIID(iid, kIidLogFactory)) {
        bool offer;
        {
            // The query is counted even when it is refused. The lock must be dropped before
            // m_factory.AddRef below, which takes the same mutex and would deadlock.
            std::lock_guard<std::mutex> g(m_lock);
            ++m_queries;
            offer = m_offerFactory;
        }
        if (!offer) return E_NOINTERFACE;
        *out = static_cast<IQDLogFactory*>(&m_factory);
        m_factory.AddRef();
        return S_OK;
    }
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE HostObject::AddRef() { return 2; }
ULONG STDMETHODCALLTYPE HostObject::Release() { return 1; }

void HostObject::SetOfferFactory(bool offer)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_offerFactory = offer;
}

void HostObject::SetIsoFormatting(bool iso)
{
    // Atomic and set without the lock, since Printf reads it before it formats, outside m_lock.
    m_isoFormatting = iso;
}

void HostObject::SetCreateLoggerDelay(DWORD ms)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_createDelayMs = ms;
}

void HostObject::SetFailCreateLogger(bool fail)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_failCreate = fail;
}

void HostObject::SetEcho(bool echo)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_echo = echo;
}

void HostObject::AddLine(const std::wstring& line)
{
    // The switch is copied so that printing happens outside the lock and slow output does not hold
    // up other logging threads. With several threads the echoed order can therefore differ from
    // the recorded order.
    bool echo;
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_lines.push_back(line);
        echo = m_echo;
    }
    m_changed.notify_all();
    if (echo) {
        // Trailing line breaks are dropped from the echo alone, as printf adds its own; the
        // recorded line keeps them.
        std::string text = Narrow(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        std::printf("[log] %s\n", text.c_str());
        std::fflush(stdout);
    }
}

std::vector<std::wstring> HostObject::Lines() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_lines;
}

size_t HostObject::CountLines(const std::wstring& text) const
{
    std::lock_guard<std::mutex> g(m_lock);
    size_t n = 0;
    // Adds 0 or 1 per line, so a line that holds the text twice counts once. An empty text matches
    // every line.
    for (const std::wstring& l : m_lines) n += l.find(text) != std::wstring::npos;
    return n;
}

bool HostObject::WaitLine(const std::wstring& text, DWORD timeoutMs) const
{
    std::unique_lock<std::mutex> g(m_lock);
    // The condition is tested before the first wait, so a line recorded earlier satisfies it at
    // once. To wait for a new occurrence, call ClearLines before the action that should log it.
    // False means the time ran out.
    return m_changed.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] {
        for (const std::wstring& l : m_lines)
            if (l.find(text) != std::wstring::npos) return true;
        return false;
    });
}

void HostObject::ClearLines()
{
    std::lock_guard<std::mutex> g(m_lock);
    m_lines.clear();
}

std::vector<LoggerRequest> HostObject::LoggerRequests() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_requests;
}

int HostObject::FactoryQueries() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_queries;
}

int HostObject::FactoryReleases() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_factoryReleases;
}

long HostObject::FactoryRefs() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_factoryRefs;
}

long HostObject::LoggerRefs() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_loggerRefs;
}

void HostObject::Reset()
{
    // Recorded lines go as well. The reference counts restart at zero whatever is still held, so
    // afterwards they show the change since the reset, not the references outstanding.
    std::lock_guard<std::mutex> g(m_lock);
    m_lines.clear();
    m_requests.clear();
    m_queries = 0;
    m_factoryReleases = 0;
    m_factoryRefs = 0;
    m_loggerRefs = 0;
    m_offerFactory = true;
    m_failCreate = false;
    m_createDelayMs = 0;
    m_isoFormatting = false;
    m_echo = false;
}

// ---- frames ----

void __stdcall FrameRecorder::Callback(const OstrelFrame* frame, void* user)
{
    // The user value must be the recorder's own address, because it is cast back without a check;
    // frames with a null user value are dropped.
    FrameRecorder* recorder = static_cast<FrameRecorder*>(user);
    if (recorder != nullptr) recorder->Record(frame, user);
}

void FrameRecorder::Record(const OstrelFrame* frame, void* user)
{
    // The hook is copied under the lock and run after it is released, so it may call Count, Last
    // or SetHook on this recorder without deadlock. A hook replaced in the meantime can still run
    // once more.
    std::function<void(const OstrelFrame&)> hook;
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (frame == nullptr) {
            ++m_nullFrames;
        } else {
            HostFrame f;
            f.frame = *frame;
            f.formatNull = frame->format == nullptr;
            if (frame->format != nullptr) f.format = *frame->format;
            f.thread = GetCurrentThreadId();
            f.user = user;
            // The index is the number of frames recorded so far: with 3, pictures 0, 3 and 6 are
            // kept, and Clear starts the pattern again. Zero is tested first because it would
            // otherwise be a division by zero.
            if (m_keepEvery != 0 && m_frames.size() % m_keepEvery == 0 && frame->data != nullptr)
                f.data.assign(frame->data, frame->data + frame->dataLength);
            m_frames.push_back(std::move(f));
            hook = m_hook;
        }
    }
    m_changed.notify_all();
    // The hook gets the caller's descriptor, not the copy, while the delivering call is still in
    // progress.
    if (hook && frame != nullptr) hook(*frame);
}

void FrameRecorder::SetKeepPictures(unsigned everyN)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_keepEvery = everyN;
}

void FrameRecorder::SetHook(std::function<void(const OstrelFrame&)> hook)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_hook = std::move(hook);
}

size_t FrameRecorder::Count() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_frames.size();
}

std::vector<HostFrame> FrameRecorder::Frames() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_frames;
}

HostFrame FrameRecorder::Last() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_frames.empty() ? HostFrame() : m_frames.back();
}

bool FrameRecorder::WaitCount(size_t count, DWORD timeoutMs) const
{
    std::unique_lock<std::mutex> g(m_lock);
    // Compares the total since the last Clear, not the frames that arrive during the wait; a count
    // already reached returns at once.
    return m_changed.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return m_frames.size() >= count; });
}

int FrameRecorder::NullFrames() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_nullFrames;
}

void FrameRecorder::Clear()
{
    std::lock_guard<std::mutex> g(m_lock);
    // The hook and the keep setting stay in force.
    m_frames.clear();
    m_nullFrames = 0;
}

// ---- plug-in library ----

PluginLibrary::~PluginLibrary()
{
    Unload();
}

bool PluginLibrary::Load(const std::wstring& path)
{
    // The previous library goes first, so a failed Load leaves nothing loaded rather than the old
    // plug-in.
    Unload();
    HMODULE module = LoadLibraryW(path.c_str());
    if (module == nullptr) return false;
    GetCountFn count = reinterpret_cast<GetCountFn>(GetProcAddress(module, "QDOstrelGetCount"));
    GetInfoFn info = reinterpret_cast<GetInfoFn>(GetProcAddress(module, "QDOstrelGetInfo"));
    if (count == nullptr || info == nullptr) {
        FreeLibrary(module);
        return false;
    }
    // Members are set once both exports are known, so a loaded module implies two usable function
    // pointers.
    m_module = module;
    m_getCount = count;
    m_getInfo = info;
    return true;
}

void PluginLibrary::Unload()
{
    // Destroy sources before this: once the descriptor is forgotten, Entry returns null and
    // Destroy does nothing. The export pointers lead into the freed module and are cleared with
    // it.
    if (m_module != nullptr) FreeLibrary(m_module);
    m_module = nullptr;
    m_getCount = nullptr;
    m_getInfo = nullptr;
    m_haveInfo = false;
    std::memset(&m_info, 0, sizeof m_info);
}

HRESULT PluginLibrary::GetCount(uint32_t* count) const
{
    return m_getCount ? m_getCount(count) : E_FAIL;
}

HRESULT PluginLibrary::GetInfo(int32_t index, void* buffer) const
{
    return m_getInfo ? m_getInfo(index, buffer) : E_FAIL;
}

bool PluginLibrary::ReadDescriptor(int32_t index)
{
    // Cleared first, so after a failed read the entry calls do nothing instead of using the
    // earlier descriptor.
    m_haveInfo = false;
    uint32_t count = 0;
    if (FAILED(GetCount(&count)) || count == 0) return false;
    QDOstrelInfo info;
    std::memset(&info, 0, sizeof info);
    // Success alone is not enough: headSize must equal the offset of the entry table, or the slots
    // would be read from a layout this host does not share.
    if (FAILED(GetInfo(index, &info)) || info.headSize != offsetof(QDOstrelInfo, entries)) return false;
    m_info = info;
    m_haveInfo = true;
    return true;
}

void* PluginLibrary::Entry(int slot) const
{
    if (!m_haveInfo || slot < 0 || slot > 10) return nullptr;
    return reinterpret_cast<void*>(static_cast<uintptr_t>(m_info.entries[slot]));
}

// Each call does nothing (and returns the failure value) when the descriptor has no such entry.
template <class Fn>
static Fn EntryAs(const PluginLibrary& lib, int slot)
{
    // The cast is unchecked, so Fn must match the slot's signature and calling convention; a
    // mismatch would corrupt the call.
    return reinterpret_cast<Fn>(lib.Entry(slot));
}

void* PluginLibrary::Create(IUnknown* host, const wchar_t* settingsPath) const
{
    OstrelCreateFn fn = EntryAs<OstrelCreateFn>(*this, 0);
    return fn ? fn(host, settingsPath) : nullptr;
}

void PluginLibrary::SetOption(void* source, uint32_t value) const
{
    if (OstrelSetOptionFn fn = EntryAs<OstrelSetOptionFn>(*this, 1)) fn(source, value);
}

void PluginLibrary::ShowSettings(void* source, HWND parent) const
{
    if (OstrelShowSettingsFn fn = EntryAs<OstrelShowSettingsFn>(*this, 2)) fn(source, parent);
}

void PluginLibrary::EnableMedia(void* source, int32_t kind, uint32_t on) const
{
    if (OstrelEnableMediaFn fn = EntryAs<OstrelEnableMediaFn>(*this, 3)) fn(source, kind, on);
}

void PluginLibrary::SetFrameCallback(void* source, int32_t kind, OstrelFrameCallback callback, void* user) const
{
    if (OstrelSetFrameCallbackFn fn = EntryAs<OstrelSetFrameCallbackFn>(*this, 4)) fn(source, kind, callback, user);
}

void PluginLibrary::EnableMedia2(void* source, int32_t kind, uint32_t on) const
{
    if (OstrelEnableMediaFn fn = EntryAs<OstrelEnableMediaFn>(*this, 5)) fn(source, kind, on);
}

void PluginLibrary::Reserved6(void* source, uint32_t value) const
{
    if (OstrelReserved6Fn fn = EntryAs<OstrelReserved6Fn>(*this, 6)) fn(source, value);
}

int32_t PluginLibrary::Reserved7(void* source, uint32_t a, uint32_t b, uint32_t c, uint32_t d) const
{
    OstrelReserved7Fn fn = EntryAs<OstrelReserved7Fn>(*this, 7);
    return fn ? fn(source, a, b, c, d) : -1;
}

int32_t PluginLibrary::SetFormat(void* source, int32_t kind, OstrelVideoFormat* format, uint32_t size) const
{
    OstrelFormatFn fn = EntryAs<OstrelFormatFn>(*this, 8);
    // Slots 8 and 9 share one function type, so the slot number alone separates setting from
    // getting. The -1 for a missing entry looks the same as a -1 returned by the plug-in.
    return fn ? fn(source, kind, format, size) : -1;
}

int32_t PluginLibrary::GetFormat(void* source, int32_t kind, OstrelVideoFormat* format, uint32_t size) const
{
    OstrelFormatFn fn = EntryAs<OstrelFormatFn>(*this, 9);
    return fn ? fn(source, kind, format, size) : -1;
}

void PluginLibrary::Destroy(void* source) const
{
    if (OstrelDestroyFn fn = EntryAs<OstrelDestroyFn>(*this, 10)) fn(source);
}

// ---- text ----

std::wstring Widen(const std::string& utf8)
{
    // Handled apart because the conversion call treats a length of 0 as an error.
    if (utf8.empty()) return std::wstring();
    // The first call measures, the second fills. With an explicit length no terminator is counted,
    // so the string has exactly n units: the two bytes C3 A9 give n = 1.
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    if (n <= 0) return std::wstring();
    std::wstring out(size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), &out[0], n);
    return out;
}

std::string Narrow(const std::wstring& wide)
{
    if (wide.empty()) return std::string();
    // Sizes are in bytes here: one unit U+00E9 gives 2, a surrogate pair gives 4. The last two
    // arguments must be null for CP_UTF8, or the call fails.
    int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr, nullptr);
    if (n <= 0) return std::string();
    std::string out(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), &out[0], n, nullptr, nullptr);
    return out;
}

}  // namespace ostrelhost
