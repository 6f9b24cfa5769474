#pragma once
// The patterns of the resolved access table: window-label globs and remote URL patterns. The
// check itself is `ResolvedAccess::check` (shell/context.h).
#include <string_view>

namespace orvane::shell {

// A glob over window labels: "*" any run, "?" one byte.
bool glob_match(std::string_view pattern, std::string_view label);
bool valid_label_glob(std::string_view pattern);

// Remote patterns are an origin and a path prefix ending in "*"; user, query and fragment are
// wildcards, as in a URL pattern built from such a string.
bool valid_remote_pattern(std::string_view pattern);
bool remote_matches(std::string_view pattern, std::string_view page_url);

}  // namespace orvane::shell
