// Stands in for a release's installer: writes the command line it was started with, and whether
// the clean-up marker was already there, to the file that ORVANE_TEST_INSTALLER_OUT names.
#include <windows.h>

#include <string>

int main() {
  wchar_t out[MAX_PATH], marker[MAX_PATH];
  if (!GetEnvironmentVariableW(L"ORVANE_TEST_INSTALLER_OUT", out, MAX_PATH)) return 2;
  bool cleaned = GetEnvironmentVariableW(L"ORVANE_TEST_CLEANUP_MARKER", marker, MAX_PATH) &&
                 GetFileAttributesW(marker) != INVALID_FILE_ATTRIBUTES;
  std::wstring text = std::wstring(cleaned ? L"cleaned-up\n" : L"not-cleaned-up\n") + GetCommandLineW();
  std::wstring tmp = std::wstring(out) + L".tmp";
  HANDLE f = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return 3;
  DWORD written = 0;
  WriteFile(f, text.data(), static_cast<DWORD>(text.size() * sizeof(wchar_t)), &written, nullptr);
  CloseHandle(f);
  return MoveFileExW(tmp.c_str(), out, MOVEFILE_REPLACE_EXISTING) ? 0 : 4;
}
