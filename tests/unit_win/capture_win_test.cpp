// The process-loopback completion handler's COM contract, and the capture's failure path where
// process loopback is absent (Wine): only the end message.
#include <gtest/gtest.h>

#include <chrono>

#include "fakes/fake_audio.h"
#include "fakes/fake_processes.h"
#include "fakes/fake_shell.h"
#include "loopback/capture.h"
#include "platform/capture_win.h"

#include <inspectable.h>

namespace orvane::platform {
namespace {

using namespace std::chrono_literals;

const GUID iid_weak_reference_source = {0x00000038, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// Joins the multithreaded apartment for its scope. Only a successful CoInitializeEx may be
// balanced by CoUninitialize, hence the flag.
struct ComThread {
  ComThread() { ok = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)); }
  ~ComThread() {
    if (ok) CoUninitialize();
  }
  bool ok = false;
};

// COM promises that a query for IUnknown gives the same pointer for the same object, whichever
// interface it is asked through. The reference is returned at once, so the result is for comparing
// only and the caller must keep the object alive.
IUnknown* identity(IUnknown* p) {
  IUnknown* id = nullptr;
  if (FAILED(p->QueryInterface(__uuidof(IUnknown), reinterpret_cast<void**>(&id)))) return nullptr;
  id->Release();
  return id;
}

TEST(CaptureWin, TheHandlerIsAnAgileObjectWithOneIdentity) {
  ComThread com;
  ASSERT_TRUE(com.ok);
  auto channel = std::make_shared<CompletionChannel>();
  IActivateAudioInterfaceCompletionHandler* handler = make_activation_handler(channel);
  IUnknown* self = identity(handler);
  ASSERT_NE(self, nullptr);

  for (const GUID* iid : {&__uuidof(IUnknown), &__uuidof(IInspectable), &__uuidof(IAgileObject), &iid_weak_reference_source,
                          &__uuidof(IActivateAudioInterfaceCompletionHandler), &__uuidof(IMarshal)}) {
    IUnknown* got = nullptr;
    ASSERT_EQ(handler->QueryInterface(*iid, reinterpret_cast<void**>(&got)), S_OK);
    ASSERT_NE(got, nullptr);
    // The free-threaded marshaler is aggregated: it answers with the handler's identity too.
    EXPECT_EQ(identity(got), self);
    // Gives back the reference that QueryInterface added; the count of 0 expected at the end
    // depends on it.
    got->Release();
  }

  // Starts as a non-null value, to show that a refused query writes null into it.
  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(handler->QueryInterface(__uuidof(IDispatch), &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(handler->QueryInterface(__uuidof(IUnknown), nullptr), E_POINTER);

  IInspectable* inspectable = nullptr;
  ASSERT_EQ(handler->QueryInterface(__uuidof(IInspectable), reinterpret_cast<void**>(&inspectable)), S_OK);
  // The count, the list and the trust level below all start with wrong values, so the checks pass
  // only if the calls really write them.
  ULONG count = 7;
  IID* iids = reinterpret_cast<IID*>(1);
  EXPECT_EQ(inspectable->GetIids(&count, &iids), S_OK);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(iids, nullptr);
  TrustLevel level = FullTrust;
  EXPECT_EQ(inspectable->GetTrustLevel(&level), S_OK);
  EXPECT_EQ(level, BaseTrust);
  inspectable->Release();

  // A completion is one message; the last release closes the channel.
  EXPECT_EQ(handler->ActivateCompleted(nullptr), S_OK);
  // The completion was delivered on this thread, so its message is already there and no wait is
  // needed.
  EXPECT_TRUE(channel->wait_for(0ms));
  // This is the reference from make_activation_handler. Reaching 0 shows that each query above was
  // balanced.
  EXPECT_EQ(handler->Release(), 0u);
  // Returns false for a closed channel as well as for a timeout; the closed flag checked next
  // tells them apart.
  EXPECT_FALSE(channel->wait_for(5s));
  EXPECT_TRUE(channel->closed);
}

// Wine's ntdll exports this function, while that of Windows does not.
bool under_wine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

TEST(CaptureWin, WithoutProcessLoopbackTheCaptureSendsOnlyItsEndMessage) {
  if (!under_wine()) GTEST_SKIP() << "process loopback is there outside Wine";
  const uint32_t pid = GetCurrentProcessId();
  fakes::FakeAudio audio;
  fakes::FakeProcesses processes;
  // The process list and the audio sessions are fakes that both know this process; only the
  // capture itself is the real one.
  processes.set(fakes::ProcessWorld{.processes = {{pid, u"self.exe", 1}}});
  audio.add_process(pid, u"C:\\tests\\self.exe");
  audio.add(0, fakes::FakeSession{.owner = pid});
  auto capture = make_capture();

  auto sent = std::make_shared<fakes::FakeChannel::Log>();
  // The sender stays in scope during the call and sends nothing, so the capture does not end
  // through a stop request.
  auto [sender, receiver] = make_stop_channel();
  // Called directly on the test's thread, so the log is complete when it returns.
  capture_thread(CaptureJob{std::move(receiver), pid, "self.exe", std::make_unique<fakes::FakeChannel>(1, sent)},
                 CaptureFacilities{audio, processes, *capture});
  // The one message is empty: it marks the end, with no audio before it.
  EXPECT_EQ(sent->all, std::vector<std::string>{"bytes:0"});
  // Each audio start must be matched by an end on this failure path too.
  EXPECT_EQ(audio.threads_ended(), audio.starts());
}

}  // namespace
}  // namespace orvane::platform
