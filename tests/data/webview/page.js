// The test page: announces its generation (the query parameter "g"), keeps
// every text the host sends, and lets the test send calls through the
// web view's channel.
const gen = Number(new URLSearchParams(location.search).get('g') || '0');
const received = [];
const waiters = [];

window.chrome.webview.addEventListener('message', (e) => {
  received.push(e.data);
  for (const w of waiters.splice(0)) w();
});

window.page = {
  gen,
  received,
  send(msg) { window.chrome.webview.postMessage(JSON.stringify(msg)); },
  // Sends one call and resolves with the length of the text that answers
  // it (matched by id).
  call(msg) {
    return new Promise((resolve) => {
      const start = received.length;
      const check = () => {
        for (let i = start; i < received.length; ++i) {
          const text = received[i];
          if (JSON.parse(text).id === msg.id) { received.length = 0; resolve(text.length); return; }
        }
        waiters.push(check);
      };
      waiters.push(check);
      page.send(msg);
    });
  },
  // Resolves with the received texts once there are at least n.
  until(n, ms = 20000) {
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`only ${received.length} of ${n} texts`)), ms);
      const check = () => {
        if (received.length >= n) { clearTimeout(timer); resolve(received.slice()); } else { waiters.push(check); }
      };
      check();
    });
  },
};

page.send({gen, id: 0, m: 'desk.page'});
