// A same-origin frame: it gets no chrome.webview of its own.
window.frameReady = true;
