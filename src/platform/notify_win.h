#pragma once
// The pieces of the Windows toast notifications that the Wine tests reach. The Windows Runtime
// interfaces are declared here from their documented layout (methods in vtable order after
// IInspectable; only up to the last one this code calls); the mingw-w64 headers lack them.
#include <windows.h>
#include <eventtoken.h>
#include <inspectable.h>

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::platform {

struct IToastNotification;

// TypedEventHandler<ToastNotification, T> for the three events of a toast; `args` is the event's
// arguments object (IInspectable, ToastDismissedEventArgs or ToastFailedEventArgs).
struct IToastEventHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(IToastNotification* sender, IInspectable* args) = 0;
};

// Windows.UI.Notifications.IToastNotification
struct IToastNotification : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_Content(IInspectable** content) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_ExpirationTime(IInspectable* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ExpirationTime(IInspectable** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_Dismissed(IToastEventHandler* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_Dismissed(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_Activated(IToastEventHandler* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_Activated(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_Failed(IToastEventHandler* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_Failed(EventRegistrationToken token) = 0;
};

// Windows.UI.Notifications.IToastNotifier
struct IToastNotifier : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE Show(IToastNotification* toast) = 0;
};

// Windows.UI.Notifications.IToastActivatedEventArgs
struct IToastActivatedEventArgs : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_Arguments(HSTRING* arguments) = 0;
};

// Windows.UI.Notifications.ToastDismissalReason
enum class ToastDismissalReason : INT32 { user_canceled = 0, application_hidden = 1, timed_out = 2 };

// Windows.UI.Notifications.IToastDismissedEventArgs
struct IToastDismissedEventArgs : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_Reason(ToastDismissalReason* reason) = 0;
};

inline constexpr GUID iid_toast_dismissed_args = {
    0x3f89d935, 0xd9cb, 0x4538, {0xa0, 0xf0, 0xff, 0xe7, 0x65, 0x99, 0x38, 0xf8}};
inline constexpr GUID iid_toast_activated_args = {
    0xe3bf92f3, 0xc197, 0x436f, {0x82, 0x65, 0x06, 0x25, 0x82, 0x4f, 0x8d, 0xac}};
// The handler types' ids, derived from their parameterised type signatures.
// TypedEventHandler<ToastNotification, IInspectable>
inline constexpr GUID iid_toast_activated_handler = {
    0xab54de2d, 0x97d9, 0x5528, {0xb6, 0xad, 0x10, 0x5a, 0xfe, 0x15, 0x65, 0x30}};
// TypedEventHandler<ToastNotification, ToastDismissedEventArgs>
inline constexpr GUID iid_toast_dismissed_handler = {
    0x61c2402f, 0x0ed0, 0x5a18, {0xab, 0x69, 0x59, 0xf4, 0xaa, 0x99, 0xa3, 0x68}};
// TypedEventHandler<ToastNotification, ToastFailedEventArgs>
inline constexpr GUID iid_toast_failed_handler = {
    0x95e3e803, 0xc969, 0x5e3a, {0x97, 0x53, 0xea, 0x2a, 0xd2, 0x2a, 0x9a, 0x33}};

// The toast's XML: the title and the body as the two text lines of the generic template, with the
// five XML special characters escaped, and no sound.
std::string toast_xml(std::string_view title, std::string_view body);

using ToastActivation = std::function<void(const std::optional<std::string>& arguments)>;

// Shows `toast` through `notifier`. A shown toast stays referenced, with its handlers registered,
// until it is activated (after `on_activated` has run), fails, or is dismissed by the user or the
// application; the platform delivers the activation only to a toast that the program still holds.
// A toast that timed out waits in the notification centre, where it can still be clicked, so it
// stays held. At most `max_held_toasts` are held; beyond that the oldest is let go. Returns the
// page's error text.
std::expected<void, std::string> show_and_keep(IToastNotifier& notifier, IToastNotification& toast,
                                               ToastActivation on_activated);

inline constexpr std::size_t max_held_toasts = 32;

// How many shown toasts are held.
std::size_t held_toasts();

std::unexpected<std::string> toast_api_error(HRESULT hr);

}  // namespace orvane::platform
