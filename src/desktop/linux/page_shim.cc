#include "desktop/linux/page_shim.h"

#include "base/json_writer.h"

namespace zelvo::desktop {

std::string_view PageShim() {
  return R"JS((() => {
  'use strict';
  if (window !== window.top) return;
  // The browser adds the binding after this script has run: it is taken
  // out of the global scope on first use.
  let send = null;
  const events = new EventTarget();
  const webview = Object.freeze({
    postMessage(message) {
      // The host takes strings only, as the pages send them.
      if (typeof message !== 'string') return;
      if (send === null && typeof window.__zelvoPost === 'function') {
        send = window.__zelvoPost;
        delete window.__zelvoPost;
      }
      if (send !== null) send(message);
    },
    addEventListener: (type, listener, options) => events.addEventListener(type, listener, options),
    removeEventListener: (type, listener, options) => events.removeEventListener(type, listener, options),
  });
  if (typeof window.chrome !== 'object' || window.chrome === null) {
    Object.defineProperty(window, 'chrome', {value: {}, configurable: false, writable: false});
  }
  Object.defineProperty(window.chrome, 'webview', {value: webview, configurable: false, writable: false});
  Object.defineProperty(window, '__zelvoDeliver', {
    value: (text) => { events.dispatchEvent(new MessageEvent('message', {data: text})); },
    configurable: false, writable: false, enumerable: false,
  });
  // While the host holds the window open (a call runs in it), leaving the
  // page, the window's close above all, asks first; the host answers.
  let held = false;
  Object.defineProperty(window, '__zelvoHold', {
    value: (on) => { held = on === true; },
    configurable: false, writable: false, enumerable: false,
  });
  window.addEventListener('beforeunload', (e) => {
    if (!held) return;
    e.preventDefault();
    e.returnValue = '';
  });
})();
)JS";
}

std::string HoldExpression(bool on) { return on ? "__zelvoHold(true)" : "__zelvoHold(false)"; }

std::string DeliverExpression(std::string_view text) {
  // A JSON string is a JavaScript string literal; the writer also escapes
  // U+2028 and U+2029, which older script parsers did not take in strings.
  std::string expr;
  // Quoting adds little to the texts the bridge sends; room for some
  // escapes keeps a large text from being copied as the literal grows.
  expr.reserve(text.size() + text.size() / 8 + 32);
  expr = "__zelvoDeliver(";
  json::AppendQuoted(expr, text);
  expr += ')';
  return expr;
}

}  // namespace zelvo::desktop
