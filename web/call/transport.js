// How a call page reaches the calls hub. Inside the shell's frame (`pm=1`)
// every request goes to the parent window, which relays it to the program;
// only answers from the parent, of our own origin and for an id still
// awaited, are taken.

export function pageNo(win) {
  return new URLSearchParams(win.location.search).get('p') ?? '';
}

function inShellFrame(win) {
  return new URLSearchParams(win.location.search).get('pm') === '1';
}

// `path` with the page number appended, so the hub can refuse a page that is
// no longer its current one.
function withPage(win, path) {
  return `${path}${path.includes('?') ? '&' : '?'}p=${encodeURIComponent(pageNo(win))}`;
}

// A request function (path, data) → parsed JSON answer; with data a POST.
export function makeApi(win) {
  if (!inShellFrame(win)) return directApi(win);
  let nextId = 0;
  const waiting = new Map();
  win.addEventListener('message', (ev) => {
    if (ev.source !== win.parent || ev.origin !== win.location.origin) return;
    const d = ev.data;
    if (!d || d.rpc !== 'api' || !waiting.has(d.id)) return;
    const { resolve, reject } = waiting.get(d.id);
    waiting.delete(d.id);
    if (typeof d.status !== 'number' || d.status >= 400) {
      reject(new Error(`HTTP ${d.status}`));
      return;
    }
    try {
      resolve(JSON.parse(d.body));
    } catch (e) {
      reject(e);
    }
  });
  return (path, data) => new Promise((resolve, reject) => {
    const id = ++nextId;
    waiting.set(id, { resolve, reject });
    win.parent.postMessage({ rpc: 'api', id, path: withPage(win, path), data: data === undefined ? null : data },
      win.location.origin);
  });
}

// A host that serves the call pages itself answers on the page's own origin;
// its token rides in "X-T".
function directApi(win) {
  const token = new URLSearchParams(win.location.search).get('t') ?? '';
  return async (path, data) => {
    const init = { headers: { 'X-T': token } };
    if (data !== undefined) {
      init.method = 'POST';
      init.headers['Content-Type'] = 'application/json';
      init.body = JSON.stringify(data);
    }
    const r = await win.fetch(withPage(win, path), init);
    return r.json();
  };
}

export function closePage(win) {
  if (inShellFrame(win)) win.parent.postMessage({ rpc: 'close' }, win.location.origin);
  else win.close();
}
