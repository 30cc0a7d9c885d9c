#pragma once

namespace qln {

// The program's version, as the application object reports it and the
// window title and the About page show it.
inline constexpr const char kAppVersion[] = "1.1.7-beta";

// The product's web page: Help > Website, the documentation fallback, the
// About page and any generated page that links back to the product.
inline constexpr const char kWebsiteUrl[] = "https://vardex.audio/quillon";

// The contact address web services ask to find in a client's User-Agent.
inline constexpr const char kContactAddress[] = "support@quillon.invalid";

}  // namespace qln
