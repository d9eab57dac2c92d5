// The browser build's engine worker, stood in for: served by the harness at
// /web/worker.js (the program itself refuses that path) to pages whose
// harness runs the roles. It speaks the real worker's messages to the page
// ({id, m, a} in; {ready}, {id, r}, {id, err, code} and {ev, d} out) and
// hands every call to the test's handler over the harness's own routes:
// POST /harness/call {m, a, b64} answered {r | r64 | err, code}, and the
// session's events from the stream /harness/events. Ready once that stream
// is open, so that no event pushed after the boot is missed.
import { b64, BIN, u8of } from '/web/host.js';

let ready = false;
const events = new EventSource('/harness/events');
events.onopen = () => {
  if (ready) return;
  ready = true;
  postMessage({ ready: true });
};
events.onmessage = (e) => postMessage(JSON.parse(e.data));

// The bytes of a call, chosen as the page's own host worker chooses them.
function split(m, a) {
  const args = a && typeof a === 'object' ? { ...a } : {};
  const { jpeg, file } = args;
  delete args.jpeg;
  delete args.file;
  const raw = m === 'restore' ? file : jpeg !== undefined || BIN.includes(m) ? jpeg : undefined;
  const bytes = raw instanceof Uint8Array ? raw : raw instanceof ArrayBuffer ? new Uint8Array(raw) : null;
  return { args, bytes, needed: raw !== undefined || m === 'restore' || BIN.includes(m) };
}

self.onmessage = async (e) => {
  const { id, m, a } = e.data || {};
  const { args, bytes, needed } = split(m, a);
  if (needed && bytes === null) {
    postMessage({ id, err: 'bytes needed (Uint8Array or ArrayBuffer)' });
    return;
  }
  let answer;
  try {
    const res = await fetch('/harness/call', {
      method: 'POST',
      body: JSON.stringify({ m, a: args, ...(bytes ? { b64: b64(bytes) } : {}) }),
    });
    answer = await res.json();
  } catch (err) {
    answer = { err: String((err && err.message) || err) };
  }
  if ('r64' in answer) postMessage({ id, r: answer.r64 === null ? null : u8of(answer.r64) });
  else if ('err' in answer) postMessage({ id, err: answer.err, ...(answer.code !== undefined ? { code: answer.code } : {}) });
  else postMessage({ id, r: answer.r === undefined ? null : answer.r });
};
