/*
 * Checks the XML built for a toast, a real attempt to show one, and how long a shown toast is
 * kept. The lifetime tests give show_and_keep a fake notifier and a fake toast; the toast stores
 * the handlers registered on it, and fire calls them as an event would. After an event the tests
 * look at the toast's reference count, its handlers and held_toasts() together, because letting a
 * toast go has to change all three. That count is shared between tests, so each one ends the
 * toasts it has shown.
 */
#include <gtest/gtest.h>

#include <winstring.h>

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "platform/notify.h"
#include "platform/notify_win.h"

namespace orvane::platform {
namespace {

// Wine has no notification platform: the toast is built as far as the system allows, and the
// failure comes back as the page's text instead of a crash.
TEST(Toast, ShowsOrAnswersAWindowsError) {
  auto notifier = make_notifier();
  Notification n{"com.brellix.voice", "Orvane Voice", "<b>Аня</b> & \"co\"", [](const auto&) {}};
  auto shown = notifier->show(n);
  if (!shown) {
    EXPECT_TRUE(shown.error().starts_with("Windows API error: ")) << shown.error();
    // The prefix alone is not enough: some text about the error must follow it.
    EXPECT_GT(shown.error().size(), std::string("Windows API error: ").size());
  }
}

TEST(ToastXml, Bodies) {
  const std::string head = "<toast><visual><binding template=\"ToastGeneric\"><text>Orvane Voice</text><text>";
  const std::string tail = "</text></binding></visual><audio silent=\"true\"/></toast>";
  struct Case {
    const char* body;
    const char* text;  // the second line as it must stand in the XML
  } cases[] = {
      {"Hello", "Hello"},
      {"", ""},
      {"Аня зовёт", "Аня зовёт"},
      {"a & b < c > d \" e ' f", "a &amp; b &lt; c &gt; d &quot; e &apos; f"},
      {"&amp;", "&amp;amp;"},
      // A body cannot add elements, such as buttons, to the toast.
      {"</text></binding></visual><actions><action content=\"x\" arguments=\"y\"/></actions><toast>",
       "&lt;/text&gt;&lt;/binding&gt;&lt;/visual&gt;&lt;actions&gt;&lt;action content=&quot;x&quot; "
       "arguments=&quot;y&quot;/&gt;&lt;/actions&gt;&lt;toast&gt;"},
  };
  // Bodies are escaped afresh even when they look escaped already: "&amp;" becomes "&amp;amp;", so
  // the toast shows the very characters it was given.
  for (const auto& c : cases) EXPECT_EQ(toast_xml("Orvane Voice", c.body), head + c.text + tail) << c.body;
  // The title goes through the same escaping as the body.
  EXPECT_EQ(toast_xml("<T>", "b"), "<toast><visual><binding template=\"ToastGeneric\"><text>&lt;T&gt;</text><text>b" + tail);
}

// The base of the fakes: it counts references but never deletes. The count starts at 1 for the
// test's own hold, so 1 means that the code under test holds nothing and 2 that it holds one
// reference.
template <class I>
class Counted : public I {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    // A failed query must leave null in the out pointer, as COM requires.
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }  // the test owns the object
  HRESULT STDMETHODCALLTYPE GetIids(ULONG*, IID**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTrustLevel(TrustLevel*) override { return E_NOTIMPL; }
  std::atomic<ULONG> refs = 1;
};

// Serves as the key of a toast's handlers and as the offset in its registration tokens.
enum Event { activated, dismissed, failed };

// A toast that keeps its handlers as the platform does, and fires them on request.
class FakeToast final : public Counted<IToastNotification> {
 public:
  HRESULT STDMETHODCALLTYPE get_Content(IInspectable**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_ExpirationTime(IInspectable*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_ExpirationTime(IInspectable**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_Dismissed(IToastEventHandler* h, EventRegistrationToken* t) override {
    return add(dismissed, h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_Dismissed(EventRegistrationToken t) override { return remove(dismissed, t); }
  HRESULT STDMETHODCALLTYPE add_Activated(IToastEventHandler* h, EventRegistrationToken* t) override {
    return add(activated, h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_Activated(EventRegistrationToken t) override { return remove(activated, t); }
  HRESULT STDMETHODCALLTYPE add_Failed(IToastEventHandler* h, EventRegistrationToken* t) override {
    return add(failed, h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_Failed(EventRegistrationToken t) override { return remove(failed, t); }

  // As the platform delivers an event: the handler is held for the call.
  void fire(Event e, IInspectable* args = nullptr) {
    // The pointer is copied out of the map first, because the call may remove this very handler.
    // That erases the entry and drops the toast's reference, so without the extra AddRef the
    // handler could be destroyed while it runs. An event with no handler makes at() throw.
    IToastEventHandler* h = handlers.at(e).second;
    h->AddRef();
    h->Invoke(this, args);
    h->Release();
  }
  bool handler_answers(Event e, const GUID& iid) {
    void* out = nullptr;
    if (FAILED(handlers.at(e).second->QueryInterface(iid, &out))) return false;
    // A successful query added a reference, which is given back since only the answer matters.
    static_cast<IUnknown*>(out)->Release();
    return true;
  }

  // The token and the handler for each event. Each entry owns one reference to its handler, taken
  // in add and given back in remove.
  std::map<Event, std::pair<int64_t, IToastEventHandler*>> handlers;
  HRESULT fail_add = S_OK;

 private:
  HRESULT add(Event e, IToastEventHandler* h, EventRegistrationToken* t) {
    // Only the registration for the failed event can be refused. Handlers registered before it
    // must then be taken back by the caller.
    if (e == failed && FAILED(fail_add)) return fail_add;
    h->AddRef();
    // Gives 100 for activated, 101 for dismissed and 102 for failed, so a token used with the
    // wrong event is noticed in remove.
    t->value = 100 + e;
    handlers[e] = {t->value, h};
    return S_OK;
  }
  HRESULT remove(Event e, EventRegistrationToken t) {
    auto it = handlers.find(e);
    // An unknown event or a token that does not match changes nothing, so a handler cannot be
    // released twice.
    if (it == handlers.end() || it->second.first != t.value) return E_INVALIDARG;
    it->second.second->Release();
    handlers.erase(it);
    return S_OK;
  }
};

class FakeNotifier final : public Counted<IToastNotifier> {
 public:
  HRESULT STDMETHODCALLTYPE Show(IToastNotification*) override {
    // Takes no reference to the toast, so a count of 2 in the tests comes from show_and_keep and
    // not from this fake.
    ++shows;
    return result;
  }
  HRESULT result = S_OK;
  int shows = 0;
};

class FakeActivatedArgs final : public Counted<IToastActivatedEventArgs> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    // Answers just the one interface and leaves the rest to the base, which refuses them. The
    // reference added below belongs to the caller.
    if (!IsEqualGUID(iid, iid_toast_activated_args)) return Counted::QueryInterface(iid, out);
    *out = static_cast<IToastActivatedEventArgs*>(this);
    AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Arguments(HSTRING* out) override {
    // 11 is the length of "action=open" without its NUL. The caller owns the string it receives.
    return WindowsCreateString(L"action=open", 11, out);
  }
};

class FakeDismissedArgs final : public Counted<IToastDismissedEventArgs> {
 public:
  explicit FakeDismissedArgs(ToastDismissalReason r) : reason(r) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!IsEqualGUID(iid, iid_toast_dismissed_args)) return Counted::QueryInterface(iid, out);
    *out = static_cast<IToastDismissedEventArgs*>(this);
    AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Reason(ToastDismissalReason* out) override {
    *out = reason;
    return S_OK;
  }
  ToastDismissalReason reason;
};

// A toast is let go at its end: a click, a failure, or a dismissal by the user or the application.
// One that timed out stays for a click in the notification centre.
TEST(ToastLifetime, ReleasedAtItsEnd) {
  using R = ToastDismissalReason;
  struct Step {
    Event event;
    std::optional<R> reason;  // of a dismissal; none: the event carries no reason
    bool held_after;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    int clicks;
  } cases[] = {
      {"activated", {{activated, {}, false}}, 1},
      {"failed", {{failed, {}, false}}, 0},
      {"user cancelled", {{dismissed, R::user_canceled, false}}, 0},
      {"application hidden", {{dismissed, R::application_hidden, false}}, 0},
      {"dismissed without a reason", {{dismissed, {}, false}}, 0},
      {"timed out then activated", {{dismissed, R::timed_out, true}, {activated, {}, false}}, 1},
      {"timed out then cancelled in the centre", {{dismissed, R::timed_out, true}, {dismissed, R::user_canceled, false}}, 0},
  };
  for (const auto& c : cases) {
    FakeToast toast;
    FakeNotifier notifier;
    int clicks = 0;
    std::optional<std::string> arguments;
    // The checks compare against this count, so they hold whatever the starting number is.
    const auto before = held_toasts();
    ASSERT_TRUE(show_and_keep(notifier, toast, [&](const std::optional<std::string>& a) {
      ++clicks;
      arguments = a;
    }));
    EXPECT_EQ(notifier.shows, 1);
    EXPECT_EQ(held_toasts(), before + 1) << c.what;
    // One reference is the test's own, the other is the one kept for the shown toast.
    EXPECT_EQ(toast.refs, 2u) << "the shown toast is referenced";
    // One handler for each of activated, dismissed and failed.
    EXPECT_EQ(toast.handlers.size(), 3u);

    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      FakeActivatedArgs activated_args;
      // Filled only for a step with a reason. Otherwise args stays null for a dismissal, which
      // must end the toast as well.
      std::optional<FakeDismissedArgs> dismissed_args;
      IInspectable* args = nullptr;
      if (step.event == activated) args = &activated_args;
      if (step.reason) args = &dismissed_args.emplace(*step.reason);
      toast.fire(step.event, args);
      // For "timed out then activated" the count stays at 2 after the first step, with all
      // handlers in place. The click then brings it to 1, empties the map and adds the one click
      // expected.
      if (step.held_after) {
        EXPECT_EQ(toast.refs, 2u) << c.what << ": released at step " << i;
        EXPECT_EQ(toast.handlers.size(), 3u) << c.what << ": step " << i;
        EXPECT_EQ(held_toasts(), before + 1) << c.what << ": step " << i;
      } else {
        // The toast is a local variable, so no reference may be left when it goes out of scope.
        EXPECT_EQ(toast.refs, 1u) << c.what << ": still held after step " << i;
        EXPECT_TRUE(toast.handlers.empty()) << c.what << ": handlers left registered after step " << i;
        EXPECT_EQ(held_toasts(), before) << c.what << ": step " << i;
      }
    }
    EXPECT_EQ(clicks, c.clicks) << c.what;
    if (c.clicks) {
      // The text travels from get_Arguments of the event's arguments to the click callback.
      EXPECT_EQ(arguments, "action=open") << c.what;
    }
  }
}

// Toasts that time out one after another are held up to the bound; the oldest goes first.
TEST(ToastLifetime, HeldUpToTheBoundOldestFirst) {
  const auto before = held_toasts();
  // The checks below use absolute numbers, so this test has to start with nothing held.
  ASSERT_EQ(before, 0u) << "an earlier test left toasts held";
  // Held by pointer, so that a toast keeps its address as the vector grows: show_and_keep still
  // refers to the earlier ones.
  std::vector<std::unique_ptr<FakeToast>> toasts;
  FakeNotifier notifier;
  FakeDismissedArgs timed_out(ToastDismissalReason::timed_out);
  // Two more than the bound, so exactly the toasts 0 and 1 have to make room.
  for (size_t i = 0; i < max_held_toasts + 2; ++i) {
    toasts.push_back(std::make_unique<FakeToast>());
    ASSERT_TRUE(show_and_keep(notifier, *toasts.back(), [](const auto&) {}));
    // Timing out leaves the toast held, so only the bound can release it.
    toasts.back()->fire(dismissed, &timed_out);
  }
  EXPECT_EQ(held_toasts(), max_held_toasts);
  for (size_t i = 0; i < toasts.size(); ++i) {
    const bool released = i < 2;
    EXPECT_EQ(toasts[i]->refs, released ? 1u : 2u) << "toast " << i;
    EXPECT_EQ(toasts[i]->handlers.empty(), released) << "toast " << i;
  }
  // Ends the remaining toasts before their objects are destroyed. The loop starts at 2 because the
  // first two have no handlers left, and firing on them would throw.
  for (size_t i = 2; i < toasts.size(); ++i) toasts[i]->fire(failed);
  EXPECT_EQ(held_toasts(), 0u);
}

TEST(ToastLifetime, HandlersAnswerTheirOwnTypes) {
  FakeToast toast;
  FakeNotifier notifier;
  ASSERT_TRUE(show_and_keep(notifier, toast, [](const auto&) {}));
  // The interface that marks an object as agile; each handler has to answer it besides its own
  // type.
  const GUID agile = {0x94ea2b94, 0xe9cc, 0x49e0, {0xc0, 0xff, 0xee, 0x64, 0xca, 0x8f, 0x5b, 0x90}};
  const std::pair<Event, GUID> own[] = {{activated, iid_toast_activated_handler},
                                        {dismissed, iid_toast_dismissed_handler},
                                        {failed, iid_toast_failed_handler}};
  for (const auto& [event, iid] : own) {
    // Of the nine pairs only the three where the event matches the interface may succeed, so one
    // handler type cannot pass for another.
    for (const auto& [other, other_iid] : own) EXPECT_EQ(toast.handler_answers(event, other_iid), event == other);
    EXPECT_TRUE(toast.handler_answers(event, agile)) << "not agile: " << event;
  }
  // A dismissal without a reason ends the toast, so this local one does not stay held after the
  // test.
  toast.fire(dismissed);
}

TEST(ToastLifetime, NotHeldWhenShowingFails) {
  struct Case {
    const char* what;
    // The results the two fakes will give: show for the notifier, add for registering the failed
    // handler. Just one of them fails in each case.
    HRESULT show, add;
  } cases[] = {
      {"show refused", E_ACCESSDENIED, S_OK},
      {"a handler refused", S_OK, E_OUTOFMEMORY},
  };
  for (const auto& c : cases) {
    FakeToast toast;
    toast.fail_add = c.add;
    FakeNotifier notifier;
    notifier.result = c.show;
    const auto before = held_toasts();
    auto shown = show_and_keep(notifier, toast, [](const auto&) {});
    ASSERT_FALSE(shown) << c.what;
    EXPECT_TRUE(shown.error().starts_with("Windows API error: ")) << shown.error();
    // After a failure the toast must be as it was before the call: only the test's reference, no
    // handlers, and no change in the number held.
    EXPECT_EQ(toast.refs, 1u) << c.what;
    EXPECT_TRUE(toast.handlers.empty()) << c.what;
    EXPECT_EQ(held_toasts(), before) << c.what;
  }
}

}  // namespace
}  // namespace orvane::platform
