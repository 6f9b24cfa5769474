// Windows process loopback: the audio engine's mix of one process tree, activated through
// ActivateAudioInterfaceAsync and read through IAudioCaptureClient. Everything obtained is
// released on every path; COM is started by the caller on this thread.
#include "platform/capture_win.h"

#include <audioclient.h>
#include <inspectable.h>
#include <propidl.h>

#include <atomic>

#include "platform/capture.h"
#include "platform/com_win.h"
#include "platform/handle_win.h"

namespace orvane::platform {

namespace {

using namespace std::chrono_literals;

constexpr auto activation_limit = 4000ms;
// The code GetExitCodeProcess reports for a process that has not ended yet.
constexpr DWORD still_active = 259;
// AUTOCONVERTPCM lets Initialize take the capture format whatever the engine's own mix format is;
// without it shared mode would refuse most other formats.
constexpr DWORD stream_flags = AUDCLNT_STREAMFLAGS_LOOPBACK | AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM;
// At 48,000 frames per second this holds 4,800 frames, or 19,200 bytes.
constexpr REFERENCE_TIME buffer_duration = 1'000'000;  // 100 ms in 100 ns units

// IWeakReferenceSource, which the mingw-w64 headers lack: {00000038-0000-0000-C000-000000000046}.
constexpr GUID iid_weak_reference_source = {0x00000038, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// Callers reach the method by its place in the vtable, so it must stay the first after the three
// of IUnknown.
struct WeakReferenceSource : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetWeakReference(IUnknown** weak) = 0;
};

// Lives by its reference count alone: the destructor is private, so only Release can end it. It
// shares the channel with the waiting side and so may outlive the capture attempt.
class ActivationHandler final : public IActivateAudioInterfaceCompletionHandler,
                                public IInspectable,
                                public IAgileObject,
                                public WeakReferenceSource {
 public:
  explicit ActivationHandler(std::shared_ptr<CompletionChannel> channel) : channel_(std::move(channel)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    // A C caller can pass a null id; the reference alone would hide it.
    const IID* volatile id = &iid;
    if (out == nullptr || id == nullptr) return E_POINTER;
    *out = nullptr;
    // Each base carries its own IUnknown, so a pointer must be cast to the base that was asked
    // for. IUnknown is answered through the same base every time, because COM compares those
    // pointers to tell whether two references mean one object.
    if (iid == __uuidof(IUnknown) || iid == __uuidof(IInspectable)) {
      *out = static_cast<IInspectable*>(this);
    } else if (iid == __uuidof(IActivateAudioInterfaceCompletionHandler)) {
      *out = static_cast<IActivateAudioInterfaceCompletionHandler*>(this);
    } else if (iid == __uuidof(IAgileObject)) {
      *out = static_cast<IAgileObject*>(this);
    } else if (iid == iid_weak_reference_source) {
      *out = static_cast<WeakReferenceSource*>(this);
    } else if (iid == __uuidof(IMarshal)) {
      // Returns ahead of the AddRef below: the marshaler's QueryInterface has already counted the
      // reference it hands out.
      return marshaler(out);
    } else {
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is kept in a local because no member may be read after the delete.
    ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

  // Only signals that the operation is over, successful or not; activate() then asks the operation
  // for the result on its own thread.
  HRESULT STDMETHODCALLTYPE ActivateCompleted(IActivateAudioInterfaceAsyncOperation*) override {
    {
      std::lock_guard lock(channel_->mutex);
      // A late completion, after the capture gave up, finds no receiver.
      if (!channel_->receiver_gone) ++channel_->messages;
    }
    channel_->changed.notify_all();
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetIids(ULONG* count, IID** iids) override {
    if (count) *count = 0;
    if (iids) *iids = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING* name) override {
    if (name) *name = nullptr;  // the empty string
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTrustLevel(TrustLevel* level) override {
    if (level) *level = BaseTrust;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetWeakReference(IUnknown** weak) override {
    if (weak) *weak = nullptr;
    return E_NOTIMPL;
  }

 private:
  // Closing the channel ends a wait when the last reference goes without a completion. activate()
  // keeps its own reference until its wait is over, so there the close comes afterwards.
  ~ActivationHandler() {
    if (marshaler_) marshaler_->Release();
    {
      std::lock_guard lock(channel_->mutex);
      channel_->closed = true;
    }
    channel_->changed.notify_all();
  }

  // The free-threaded marshaler, made on first request, aggregated with this object.
  HRESULT marshaler(void** out) {
    // An agile object may be queried from several threads at once; without the lock two of them
    // could each make a marshaler and one would leak.
    std::lock_guard lock(marshaler_mutex_);
    if (!marshaler_) {
      HRESULT hr = CoCreateFreeThreadedMarshaler(static_cast<IInspectable*>(this), &marshaler_);
      if (FAILED(hr)) return hr;
    }
    return marshaler_->QueryInterface(__uuidof(IMarshal), out);
  }

  // Starts at one for the pointer that make_activation_handler returns; activate() puts it in a
  // Com without another AddRef.
  std::atomic<ULONG> references_{1};
  std::shared_ptr<CompletionChannel> channel_;
  std::mutex marshaler_mutex_;
  IUnknown* marshaler_ = nullptr;
};

class LoopbackStream final : public CaptureStream {
 public:
  LoopbackStream(WinHandle process, Com<IAudioClient> client, Com<IAudioCaptureClient> capture)
      : process_(std::move(process)), client_(std::move(client)), capture_(std::move(capture)) {}
  ~LoopbackStream() override {
    // The capture service goes before the client it was obtained from.
    capture_.reset();
    client_.reset();
    process_.reset();
  }
  LoopbackStream(const LoopbackStream&) = delete;
  LoopbackStream& operator=(const LoopbackStream&) = delete;

  std::optional<uint32_t> next_packet_frames() override {
    UINT32 frames = 0;
    if (FAILED(capture_->GetNextPacketSize(&frames))) return std::nullopt;
    return frames;
  }
  std::optional<CapturePacket> get_packet() override {
    BYTE* data = nullptr;
    UINT32 frames = 0;
    DWORD flags = 0;
    // With no packet waiting GetBuffer still succeeds, with AUDCLNT_S_BUFFER_EMPTY, so the caller
    // gets a packet of 0 frames rather than none.
    if (FAILED(capture_->GetBuffer(&data, &frames, &flags, nullptr, nullptr))) return std::nullopt;
    return CapturePacket{data, frames, (flags & AUDCLNT_BUFFERFLAGS_SILENT) != 0};
  }
  // WASAPI takes either the whole packet's frame count or 0, which leaves the packet to be read
  // again; another count fails and gives false.
  bool release_packet(uint32_t frames) override { return SUCCEEDED(capture_->ReleaseBuffer(frames)); }
  bool process_running() override {
    DWORD code = 0;
    // The open handle keeps the process id from being reused, so the answer is about the process
    // that start() opened. A failed query counts as ended.
    return GetExitCodeProcess(process_.get(), &code) && code == still_active;
  }
  void stop() override { client_->Stop(); }

 private:
  WinHandle process_;
  Com<IAudioClient> client_;
  Com<IAudioCaptureClient> capture_;
};

using ActivateFn = HRESULT(WINAPI*)(LPCWSTR, REFIID, PROPVARIANT*, IActivateAudioInterfaceCompletionHandler*,
                                    IActivateAudioInterfaceAsyncOperation**);

// Loaded once; none where the system has no such entry.
ActivateFn activate_function() {
  // The result is kept even when it is null, so a failed load is not tried again. The module is
  // never freed, which keeps the pointer valid.
  static ActivateFn fn = [] {
    HMODULE module = LoadLibraryW(L"mmdevapi.dll");
    if (!module) return ActivateFn{};
    return reinterpret_cast<ActivateFn>(reinterpret_cast<void*>(GetProcAddress(module, "ActivateAudioInterfaceAsync")));
  }();
  return fn;
}

// The activated audio client, initialised for the capture format; none on any failure.
Com<IAudioClient> activate(uint32_t pid) {
  Com<IAudioClient> client;
  ActivateFn activate_async = activate_function();
  if (!activate_async) return client;

  auto channel = std::make_shared<CompletionChannel>();
  Com<IActivateAudioInterfaceCompletionHandler> handler;
  *handler.out() = make_activation_handler(channel);

  ProcessLoopbackParams params{activation_type_process_loopback, pid, loopback_include_target_tree};
  PROPVARIANT variant{};
  variant.vt = VT_BLOB;
  variant.blob.cbSize = sizeof(params);
  // The blob borrows a local, so the variant must not be given to PropVariantClear, which would
  // try to free it.
  variant.blob.pBlobData = reinterpret_cast<BYTE*>(&params);

  Com<IActivateAudioInterfaceAsyncOperation> operation;
  HRESULT hr = activate_async(L"VAD\\Process_Loopback", __uuidof(IAudioClient), &variant, handler.get(),
                              operation.out());
  // Two results count: hr tells whether the request was accepted, and `result`, readable only
  // after the completion, whether the activation itself worked.
  if (SUCCEEDED(hr) && operation && channel->wait_for(activation_limit)) {
    HRESULT result = E_FAIL;
    Com<IUnknown> activated;
    if (SUCCEEDED(operation->GetActivateResult(&result, activated.out())) && SUCCEEDED(result) && activated) {
      activated->QueryInterface(__uuidof(IAudioClient), client.out_void());
    }
  }
  operation.reset();
  {
    // After a time-out the system may still hold the handler. Its shared pointer keeps the channel
    // alive for a late call, and this flag keeps that call from leaving a message.
    std::lock_guard lock(channel->mutex);
    channel->receiver_gone = true;
  }
  handler.reset();
  return client;
}

struct LoopbackCapture final : Capture {
  std::unique_ptr<CaptureStream> start(uint32_t pid) override {
    // Opened before the activation, so an id that cannot be opened fails at once without the wait
    // of up to four seconds. The limited right is enough to read the exit code.
    WinHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process) return nullptr;
    Com<IAudioClient> client = activate(pid);
    Com<IAudioCaptureClient> capture;
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = capture_channels;
    format.nSamplesPerSec = capture_rate;
    // 48,000 frames of 4 bytes make 192,000 bytes per second; Initialize expects this and the
    // block size to agree with channels and sample width.
    format.nAvgBytesPerSec = capture_rate * capture_frame_bytes;
    format.nBlockAlign = capture_frame_bytes;
    format.wBitsPerSample = 16;
    format.cbSize = 0;
    // The order matters: GetService works only on an initialised client, and Start comes last so
    // that nothing is captured before the service exists. The first failure skips the remaining
    // calls.
    if (!client ||
        FAILED(client->Initialize(AUDCLNT_SHAREMODE_SHARED, stream_flags, buffer_duration, 0, &format, nullptr)) ||
        FAILED(client->GetService(__uuidof(IAudioCaptureClient), capture.out_void())) || !capture ||
        FAILED(client->Start())) {
      capture.reset();
      client.reset();
      return nullptr;
    }
    return std::make_unique<LoopbackStream>(std::move(process), std::move(client), std::move(capture));
  }
};

}  // namespace

// The caller owns the one reference and must release it.
IActivateAudioInterfaceCompletionHandler* make_activation_handler(std::shared_ptr<CompletionChannel> channel) {
  return new ActivationHandler(std::move(channel));
}

std::unique_ptr<Capture> make_capture() { return std::make_unique<LoopbackCapture>(); }

}  // namespace orvane::platform
