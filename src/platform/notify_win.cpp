// Toast notifications through the Windows Runtime. The interfaces below are declared here from
// their documented layout (methods in vtable order after IInspectable; only up to the last one
// this file calls).
#include <windows.h>
#include <eventtoken.h>
#include <inspectable.h>
#include <roapi.h>
#include <winstring.h>

#include <atomic>
#include <mutex>

#include "platform/notify.h"
#include "platform/win_error.h"
#include "support/utf16.h"

namespace orvane::platform {
namespace {

constexpr GUID iid_toast_manager_statics = {0x50ac103f, 0xd235, 0x4598, {0xbb, 0xef, 0x98, 0xfe, 0x4d, 0x1a, 0x3a, 0xd4}};
constexpr GUID iid_toast_factory = {0x04124b20, 0x82c6, 0x4229, {0xb1, 0x09, 0xfd, 0x9e, 0xd4, 0x66, 0x2b, 0x53}};
constexpr GUID iid_xml_document = {0xf7f3a506, 0x1e87, 0x42d6, {0xbc, 0xfb, 0xb8, 0xc8, 0x09, 0xfa, 0x54, 0x94}};
constexpr GUID iid_xml_document_io = {0x6cd0e74e, 0xee65, 0x4489, {0x9e, 0xbf, 0xca, 0x43, 0xe8, 0x7b, 0xa6, 0x37}};
constexpr GUID iid_toast_activated_args = {0xe3bf92f3, 0xc197, 0x436f, {0x82, 0x65, 0x06, 0x25, 0x82, 0x4f, 0x8d, 0xac}};
// TypedEventHandler<ToastNotification, IInspectable>, derived from its type signature.
constexpr GUID iid_toast_activated_handler = {0xab54de2d, 0x97d9, 0x5528, {0xb6, 0xad, 0x10, 0x5a, 0xfe, 0x15, 0x65, 0x30}};
constexpr GUID iid_agile_object = {0x94ea2b94, 0xe9cc, 0x49e0, {0xc0, 0xff, 0xee, 0x64, 0xca, 0x8f, 0x5b, 0x90}};

// Windows.Data.Xml.Dom.IXmlDocumentIO
struct IXmlDocumentIO : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE LoadXml(HSTRING xml) = 0;
};

struct IToastNotification;

// TypedEventHandler<ToastNotification, IInspectable>
struct IToastActivatedHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(IToastNotification* sender, IInspectable* args) = 0;
};

// Windows.UI.Notifications.IToastNotification
struct IToastNotification : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_Content(IInspectable** content) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_ExpirationTime(IInspectable* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ExpirationTime(IInspectable** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_Dismissed(IUnknown* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_Dismissed(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_Activated(IToastActivatedHandler* handler, EventRegistrationToken* token) = 0;
};

// Windows.UI.Notifications.IToastNotificationFactory
struct IToastNotificationFactory : IInspectable {
  // content: an IXmlDocument
  virtual HRESULT STDMETHODCALLTYPE CreateToastNotification(IInspectable* content, IToastNotification** toast) = 0;
};

// Windows.UI.Notifications.IToastNotifier
struct IToastNotifier : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE Show(IToastNotification* toast) = 0;
};

// Windows.UI.Notifications.IToastNotificationManagerStatics
struct IToastNotificationManagerStatics : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE CreateToastNotifier(IToastNotifier** notifier) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateToastNotifierWithId(HSTRING app_id, IToastNotifier** notifier) = 0;
};

// Windows.UI.Notifications.IToastActivatedEventArgs
struct IToastActivatedEventArgs : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_Arguments(HSTRING* arguments) = 0;
};

template <class T>
class Ref {
 public:
  Ref() = default;
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() {
    if (p_) p_->Release();
  }
  T** put() { return &p_; }
  void** put_void() { return reinterpret_cast<void**>(&p_); }
  T* get() const { return p_; }
  T* operator->() const { return p_; }

 private:
  T* p_ = nullptr;
};

class HString {
 public:
  explicit HString(const std::u16string& text) {
    ok_ = SUCCEEDED(WindowsCreateString(reinterpret_cast<const wchar_t*>(text.c_str()),
                                        static_cast<UINT32>(text.size()), &h_));
  }
  HString(const HString&) = delete;
  HString& operator=(const HString&) = delete;
  ~HString() {
    if (h_) WindowsDeleteString(h_);
  }
  HSTRING get() const { return h_; }
  bool ok() const { return ok_; }

 private:
  HSTRING h_ = nullptr;
  bool ok_ = false;
};

std::string utf8_of(HSTRING text) {
  UINT32 length = 0;
  const wchar_t* raw = WindowsGetStringRawBuffer(text, &length);
  return utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(raw), length));
}

std::string xml_escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

std::unexpected<std::string> api_error(HRESULT hr) {
  std::string message = system_message(static_cast<uint32_t>(hr));
  if (message.empty()) {
    char code[16];
    wsprintfA(code, "0x%08lX", static_cast<unsigned long>(hr));
    message = std::string("HRESULT ") + code;
  }
  return std::unexpected("Windows API error: " + message);
}

// The click handler. Agile: the notification platform calls it on a thread of its own.
class ActivatedHandler final : public IToastActivatedHandler {
 public:
  explicit ActivatedHandler(std::function<void(const std::optional<std::string>&)> f) : on_activated_(std::move(f)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, iid_toast_activated_handler) ||
        IsEqualGUID(iid, iid_agile_object)) {
      *out = static_cast<IToastActivatedHandler*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(IToastNotification*, IInspectable* args) override {
    std::optional<std::string> arguments;
    Ref<IToastActivatedEventArgs> activated;
    if (args && SUCCEEDED(args->QueryInterface(iid_toast_activated_args, activated.put_void()))) {
      HSTRING text = nullptr;
      if (SUCCEEDED(activated->get_Arguments(&text))) {
        arguments = utf8_of(text);
        WindowsDeleteString(text);
      }
    }
    try {
      if (on_activated_) on_activated_(arguments);
    } catch (...) {
      // Nothing may cross back into the notification platform.
    }
    return S_OK;
  }

 private:
  std::atomic<ULONG> refs_ = 1;
  std::function<void(const std::optional<std::string>&)> on_activated_;
};

class ToastNotifier final : public Notifier {
 public:
  std::expected<void, std::string> show(Notification n) override {
    // The click arrives later on a thread of the notification platform, after this call's
    // apartment may be gone: the multithreaded apartment is kept for the process's life.
    std::call_once(mta_once_, [] {
      CO_MTA_USAGE_COOKIE cookie{};
      (void)CoIncrementMTAUsage(&cookie);
    });
    HRESULT init = RoInitialize(RO_INIT_MULTITHREADED);
    auto result = show_toast(n);
    if (SUCCEEDED(init)) RoUninitialize();
    return result;
  }

 private:
  static std::expected<void, std::string> show_toast(Notification& n) {
    const std::string xml = "<toast><visual><binding template=\"ToastGeneric\"><text>" + xml_escaped(n.title) +
                            "</text><text>" + xml_escaped(n.body) +
                            "</text></binding></visual><audio silent=\"true\"/></toast>";
    HString xml_text(utf8_to_utf16(xml));
    HString document_class(u"Windows.Data.Xml.Dom.XmlDocument");
    HString manager_class(u"Windows.UI.Notifications.ToastNotificationManager");
    HString toast_class(u"Windows.UI.Notifications.ToastNotification");
    HString app_id(utf8_to_utf16(n.app_id));
    if (!xml_text.ok() || !document_class.ok() || !manager_class.ok() || !toast_class.ok() || !app_id.ok())
      return api_error(E_OUTOFMEMORY);

    Ref<IInspectable> document;
    HRESULT hr = RoActivateInstance(document_class.get(), document.put());
    if (FAILED(hr)) return api_error(hr);
    Ref<IXmlDocumentIO> loader;
    if (FAILED(hr = document->QueryInterface(iid_xml_document_io, loader.put_void()))) return api_error(hr);
    if (FAILED(hr = loader->LoadXml(xml_text.get()))) return api_error(hr);
    Ref<IInspectable> content;  // the IXmlDocument face of the document
    if (FAILED(hr = document->QueryInterface(iid_xml_document, content.put_void()))) return api_error(hr);

    Ref<IToastNotificationFactory> factory;
    if (FAILED(hr = RoGetActivationFactory(toast_class.get(), iid_toast_factory, factory.put_void())))
      return api_error(hr);
    Ref<IToastNotification> toast;
    if (FAILED(hr = factory->CreateToastNotification(content.get(), toast.put()))) return api_error(hr);

    auto* handler = new ActivatedHandler(std::move(n.on_activated));
    EventRegistrationToken token{};
    hr = toast->add_Activated(handler, &token);
    handler->Release();
    if (FAILED(hr)) return api_error(hr);

    Ref<IToastNotificationManagerStatics> manager;
    if (FAILED(hr = RoGetActivationFactory(manager_class.get(), iid_toast_manager_statics, manager.put_void())))
      return api_error(hr);
    Ref<IToastNotifier> notifier;
    if (FAILED(hr = manager->CreateToastNotifierWithId(app_id.get(), notifier.put()))) return api_error(hr);
    if (FAILED(hr = notifier->Show(toast.get()))) return api_error(hr);
    return {};
  }

  std::once_flag mta_once_;
};

}  // namespace

std::unique_ptr<Notifier> make_notifier() { return std::make_unique<ToastNotifier>(); }

}  // namespace orvane::platform
