// UTF-8 from the wide texts the plug-in's answers arrive in (UTF-16 on
// Windows, UTF-32 elsewhere), without a Windows call, so that the state's
// JSON is made the same way in both builds.
#pragma once

#include <string>
#include <type_traits>

namespace zentrel::web {

// A lone surrogate or a value beyond Unicode becomes U+FFFD, as Windows'
// own conversion does.
std::string WideToUtf8(const std::wstring& text);

}  // namespace zentrel::web
