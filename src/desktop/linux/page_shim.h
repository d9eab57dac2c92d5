// The page's side of the web view's message channel: a small script the
// browser runs at the start of every document, which gives the top frame the
// "chrome.webview" object the pages expect (postMessage of strings, 'message'
// events whose data is the host's text), so the pages run unchanged.
#pragma once

#include <string>
#include <string_view>

namespace zelvo::desktop {

// The binding the page's texts leave through (Runtime.addBinding). The shim
// takes it out of the top frame's global scope at the first postMessage;
// whoever calls it, the host accepts calls from the top frame's main world
// only.
inline constexpr std::string_view kPageBinding = "__zelvoPost";

// The script installed on every new document. It does nothing outside the
// top frame.
std::string_view PageShim();

// The expression that holds the page open, or lets it go: while held, the
// page's beforeunload asks before it is left (see WebView::HoldWindow).
std::string HoldExpression(bool on);

// The expression that hands `text` to the page as one 'message' event.
std::string DeliverExpression(std::string_view text);

}  // namespace zelvo::desktop
