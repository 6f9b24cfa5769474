// Toast notifications through the Windows Runtime.
#include "platform/notify_win.h"

#include <roapi.h>
#include <winstring.h>

#include <atomic>
#include <map>
#include <mutex>

#include "platform/com_win.h"
#include "platform/notify.h"
#include "platform/win_error.h"
#include "support/utf16.h"

namespace orvane::platform {
namespace {

// Each id must belong to the interface type whose pointer receives the result, because the calls
// then go through that type's vtable.
constexpr GUID iid_toast_manager_statics = {0x50ac103f, 0xd235, 0x4598, {0xbb, 0xef, 0x98, 0xfe, 0x4d, 0x1a, 0x3a, 0xd4}};
constexpr GUID iid_toast_factory = {0x04124b20, 0x82c6, 0x4229, {0xb1, 0x09, 0xfd, 0x9e, 0xd4, 0x66, 0x2b, 0x53}};
constexpr GUID iid_xml_document = {0xf7f3a506, 0x1e87, 0x42d6, {0xbc, 0xfb, 0xb8, 0xc8, 0x09, 0xfa, 0x54, 0x94}};
constexpr GUID iid_xml_document_io = {0x6cd0e74e, 0xee65, 0x4489, {0x9e, 0xbf, 0xca, 0x43, 0xe8, 0x7b, 0xa6, 0x37}};
// A handler that answers to this id declares that it may be called directly from any apartment,
// without a proxy.
constexpr GUID iid_agile_object = {0x94ea2b94, 0xe9cc, 0x49e0, {0xc0, 0xff, 0xee, 0x64, 0xca, 0x8f, 0x5b, 0x90}};

// Windows.Data.Xml.Dom.IXmlDocumentIO
struct IXmlDocumentIO : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE LoadXml(HSTRING xml) = 0;
};

// Windows.UI.Notifications.IToastNotificationFactory
struct IToastNotificationFactory : IInspectable {
  // content: an IXmlDocument
  virtual HRESULT STDMETHODCALLTYPE CreateToastNotification(IInspectable* content, IToastNotification** toast) = 0;
};

// Windows.UI.Notifications.IToastNotificationManagerStatics
struct IToastNotificationManagerStatics : IInspectable {
  // Not called here, but it must stay: it fills the vtable slot before CreateToastNotifierWithId.
  virtual HRESULT STDMETHODCALLTYPE CreateToastNotifier(IToastNotifier** notifier) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateToastNotifierWithId(HSTRING app_id, IToastNotifier** notifier) = 0;
};

// Owns one Windows Runtime string. Copying is disabled because two owners would delete the same
// handle.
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
  // Kept apart from the handle because an empty string is a null handle that was created
  // successfully.
  bool ok_ = false;
};

// Copies the text by its length, since such a string may contain null characters. The caller still
// owns the handle.
std::string utf8_of(HSTRING text) {
  UINT32 length = 0;
  const wchar_t* raw = WindowsGetStringRawBuffer(text, &length);
  return utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(raw), length));
}

// Works byte by byte, which is sound for UTF-8 because the bytes of multi-byte characters never
// equal these ASCII ones. R&D becomes R&amp;D.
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

enum class ToastEvent { activated, dismissed, failed };

// A shown toast and its handlers' registrations, until its end event.
struct HeldToast {
  IToastNotification* toast = nullptr;  // one reference
  EventRegistrationToken tokens[3]{};
  // Tells which tokens are valid, so that a toast whose registration stopped halfway can be
  // undone.
  bool registered[3]{};
};

// Guards both the map and the id counter; handlers run on the platform's threads while other
// threads show toasts.
std::mutex held_mutex;
// Ids only grow, so the first entry is the oldest toast.
std::map<uint64_t, HeldToast> held;
uint64_t next_toast = 1;

// Removes the registered handlers and gives up the toast's reference, so it must run once per
// HeldToast. The index order, activated, dismissed, failed, must match the arrays in
// show_and_keep.
void unregister(HeldToast& h) {
  using Remove = HRESULT (STDMETHODCALLTYPE IToastNotification::*)(EventRegistrationToken);
  constexpr Remove removes[3] = {&IToastNotification::remove_Activated, &IToastNotification::remove_Dismissed,
                                 &IToastNotification::remove_Failed};
  for (int i = 0; i < 3; ++i)
    if (h.registered[i]) (void)(h.toast->*removes[i])(h.tokens[i]);
  h.toast->Release();
}

// The first end event releases the toast; later ones find nothing.
void release_toast(uint64_t id) {
  HeldToast h;
  {
    std::lock_guard lock(held_mutex);
    auto it = held.find(id);
    if (it == held.end()) return;
    // Copying and erasing under one lock lets a single caller win when two end events arrive
    // together, so the reference is released once.
    h = it->second;
    held.erase(it);
  }
  // Outside the lock: the toast may call back into a handler while it lets go of them.
  unregister(h);
}

// A dismissal that does not say why counts as the user's.
ToastDismissalReason dismissal_reason(IInspectable* args) {
  Com<IToastDismissedEventArgs> dismissed;
  ToastDismissalReason reason = ToastDismissalReason::user_canceled;
  // The reason is set again after a failed get_Reason, in case the call changed it. Missing
  // arguments or a failed query leave the initial value.
  if (args && SUCCEEDED(args->QueryInterface(iid_toast_dismissed_args, dismissed.out_void())) &&
      FAILED(dismissed->get_Reason(&reason)))
    reason = ToastDismissalReason::user_canceled;
  return reason;
}

// Nullopt means the arguments could not be read; an activation with empty arguments gives an empty
// string instead.
std::optional<std::string> activation_arguments(IInspectable* args) {
  Com<IToastActivatedEventArgs> activated;
  if (!args || FAILED(args->QueryInterface(iid_toast_activated_args, activated.out_void()))) return std::nullopt;
  HSTRING text = nullptr;
  if (FAILED(activated->get_Arguments(&text))) return std::nullopt;
  std::string arguments = utf8_of(text);
  // get_Arguments hands over ownership of the string, so it is deleted once copied.
  WindowsDeleteString(text);
  return arguments;
}

// The handler of one of a toast's events. Agile: the notification platform calls it on a thread
// of its own.
class ToastEventHandler final : public IToastEventHandler {
 public:
  // The handler knows its toast by id, not by pointer: it adds no reference cycle, and a late
  // event simply finds no entry.
  ToastEventHandler(ToastEvent event, uint64_t toast, ToastActivation f)
      : event_(event), toast_(toast), on_activated_(std::move(f)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    // The three events share one class, but each has its own handler interface id, so an instance
    // answers just to the one for its event.
    const GUID& own = event_ == ToastEvent::activated   ? iid_toast_activated_handler
                      : event_ == ToastEvent::dismissed ? iid_toast_dismissed_handler
                                                        : iid_toast_failed_handler;
    if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, own) || IsEqualGUID(iid, iid_agile_object)) {
      *out = static_cast<IToastEventHandler*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --refs_;
    // The count is read from the decrement's own result; reading refs_ again could race with
    // another thread's release.
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(IToastNotification*, IInspectable* args) override {
    // A timeout is not an end: returning before release_toast keeps the handlers registered for a
    // later click.
    if (event_ == ToastEvent::dismissed && dismissal_reason(args) == ToastDismissalReason::timed_out) return S_OK;
    AddRef();  // releasing the toast lets go of this handler
    if (event_ == ToastEvent::activated && on_activated_) {
      try {
        // Runs before release_toast, so the toast is not let go by this event while the callback
        // is still working.
        on_activated_(activation_arguments(args));
      } catch (...) {
        // Nothing may cross back into the notification platform.
      }
    }
    release_toast(toast_);
    // May delete this object, so no member may be used after it.
    Release();
    return S_OK;
  }

 private:
  // Starts at one, the creator's reference, which show_and_keep drops after registering the
  // handler.
  std::atomic<ULONG> refs_ = 1;
  const ToastEvent event_;
  const uint64_t toast_;
  ToastActivation on_activated_;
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
    // Fails if the thread is already in a single-threaded apartment; the toast is tried anyway,
    // and only a successful call is balanced below.
    HRESULT init = RoInitialize(RO_INIT_MULTITHREADED);
    // A separate function, so that its strings and interface pointers are destroyed before
    // RoUninitialize.
    auto result = show_toast(n);
    if (SUCCEEDED(init)) RoUninitialize();
    return result;
  }

 private:
  // Loads the XML into a document, makes a toast from it, gets a notifier for the app id and
  // passes both on. The first failing step ends the chain with its error text.
  static std::expected<void, std::string> show_toast(Notification& n) {
    HString xml_text(utf8_to_utf16(toast_xml(n.title, n.body)));
    HString document_class(u"Windows.Data.Xml.Dom.XmlDocument");
    HString manager_class(u"Windows.UI.Notifications.ToastNotificationManager");
    HString toast_class(u"Windows.UI.Notifications.ToastNotification");
    HString app_id(utf8_to_utf16(n.app_id));
    // All strings are checked together, and a failure of any is reported as out of memory.
    if (!xml_text.ok() || !document_class.ok() || !manager_class.ok() || !toast_class.ok() || !app_id.ok())
      return toast_api_error(E_OUTOFMEMORY);

    Com<IInspectable> document;
    HRESULT hr = RoActivateInstance(document_class.get(), document.out());
    if (FAILED(hr)) return toast_api_error(hr);
    Com<IXmlDocumentIO> loader;
    if (FAILED(hr = document->QueryInterface(iid_xml_document_io, loader.out_void()))) return toast_api_error(hr);
    if (FAILED(hr = loader->LoadXml(xml_text.get()))) return toast_api_error(hr);
    Com<IInspectable> content;  // the IXmlDocument face of the document
    // The factory expects this interface of the document, not the one used for loading.
    if (FAILED(hr = document->QueryInterface(iid_xml_document, content.out_void()))) return toast_api_error(hr);

    Com<IToastNotificationFactory> factory;
    if (FAILED(hr = RoGetActivationFactory(toast_class.get(), iid_toast_factory, factory.out_void())))
      return toast_api_error(hr);
    Com<IToastNotification> toast;
    if (FAILED(hr = factory->CreateToastNotification(content.get(), toast.out()))) return toast_api_error(hr);

    Com<IToastNotificationManagerStatics> manager;
    if (FAILED(hr = RoGetActivationFactory(manager_class.get(), iid_toast_manager_statics, manager.out_void())))
      return toast_api_error(hr);
    Com<IToastNotifier> notifier;
    if (FAILED(hr = manager->CreateToastNotifierWithId(app_id.get(), notifier.out()))) return toast_api_error(hr);
    // show_and_keep takes its own reference to the toast, so the local pointers may go when this
    // returns.
    return show_and_keep(*notifier.get(), *toast.get(), std::move(n.on_activated));
  }

  std::once_flag mta_once_;
};

}  // namespace

// Both texts are escaped, so an ampersand or angle bracket in them cannot break the parsing in
// LoadXml.
std::string toast_xml(std::string_view title, std::string_view body) {
  return "<toast><visual><binding template=\"ToastGeneric\"><text>" + xml_escaped(title) + "</text><text>" +
         xml_escaped(body) + "</text></binding></visual><audio silent=\"true\"/></toast>";
}

std::unexpected<std::string> toast_api_error(HRESULT hr) {
  std::string message = system_message(static_cast<uint32_t>(hr));
  // Codes without a system text are shown as eight hex digits, as in "Windows API error: HRESULT
  // 0x80070005".
  if (message.empty()) {
    char code[16];
    wsprintfA(code, "0x%08lX", static_cast<unsigned long>(hr));
    message = std::string("HRESULT ") + code;
  }
  return std::unexpected("Windows API error: " + message);
}

std::expected<void, std::string> show_and_keep(IToastNotifier& notifier, IToastNotification& toast,
                                               ToastActivation on_activated) {
  using Add = HRESULT (STDMETHODCALLTYPE IToastNotification::*)(IToastEventHandler*, EventRegistrationToken*);
  constexpr Add adds[3] = {&IToastNotification::add_Activated, &IToastNotification::add_Dismissed,
                           &IToastNotification::add_Failed};
  constexpr ToastEvent events[3] = {ToastEvent::activated, ToastEvent::dismissed, ToastEvent::failed};
  // This reference belongs to the HeldToast; unregister gives it back on every path that lets the
  // toast go.
  toast.AddRef();
  HeldToast h;
  h.toast = &toast;
  uint64_t id;
  {
    std::lock_guard lock(held_mutex);
    // The id is drawn before the handlers are made because each of them carries it.
    id = next_toast++;
  }
  for (int i = 0; i < 3; ++i) {
    // The callback moves into the activated handler at index 0; the other two get an empty one.
    auto* handler = new ToastEventHandler(events[i], id, i == 0 ? std::move(on_activated) : ToastActivation{});
    const HRESULT hr = (toast.*adds[i])(handler, &h.tokens[i]);
    handler->Release();
    if (FAILED(hr)) {
      // The toast is not in the map yet, so it is undone directly; the flags limit this to the
      // handlers already added.
      unregister(h);
      return toast_api_error(hr);
    }
    h.registered[i] = true;
  }
  // Held before it is shown: its end may come before Show returns.
  std::optional<HeldToast> oldest;
  {
    std::lock_guard lock(held_mutex);
    held.emplace(id, h);
    // With 32 toasts held, the next makes 33 and the lowest id is taken out. It is unregistered
    // after the lock is dropped, as in release_toast.
    if (held.size() > max_held_toasts) oldest = held.extract(held.begin()).mapped();
  }
  if (oldest) unregister(*oldest);
  if (const HRESULT hr = notifier.Show(&toast); FAILED(hr)) {
    // Goes through the map because an end event or another thread's eviction may already have
    // released this toast.
    release_toast(id);
    return toast_api_error(hr);
  }
  return {};
}

std::size_t held_toasts() {
  std::lock_guard lock(held_mutex);
  return held.size();
}

std::unique_ptr<Notifier> make_notifier() { return std::make_unique<ToastNotifier>(); }

}  // namespace orvane::platform
