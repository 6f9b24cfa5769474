#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "platform/launch.h"
#include "support/url.h"

namespace orvane {

// When `url` is a YouTube video, channel or sign-in link, asks `launcher` to open its canonical
// address and answers true (also when the browser could not be started); otherwise false.
bool open_youtube_externally(const Url& url, platform::Launcher& launcher);

// The decoded value of the first query pair named `name`; none when there is no such pair.
std::optional<std::string> query_value(const Url& url, std::string_view name);

// query_value of "v".
std::optional<std::string> query_video_id(const Url& url);

}  // namespace orvane
