// DOS-style name patterns, shared by both directory listings so that they agree on every name.
#pragma once

#include <string_view>

namespace platform {

// '*' matches any run of characters, '?' exactly one; letters compare without regard to case.
// A pattern ending in ".*" also matches names without a dot, so "*.*" matches every name.
bool wildcardMatch(std::string_view name, std::string_view pattern);

}  // namespace platform
