// The frame transform of a call page: its keys, the send counter, the
// receive tables, the replay windows of group keys and the counters the page
// shows. One instance lives in the page's module worker (RTCRtpScriptTransform)
// or, where the engine has none, on the page's own thread (encoded streams).
// A send frame with no key is dropped: a call never sends clear media.

import { decodeHeader, decryptFrame, deriveKey, encryptFrame, receivePrefixes, sendPrefix } from './sframe.js';

export const REPLAY_WINDOW = 1024;
export const REPLAY_PRUNE_AT = 2048;
export const STATS_EVERY_MS = 5000;
// The most versions of one participant's key a receiver holds: as many as
// a full room's joins can draw while the sender's first switch still waits.
export const MAX_RECV_VERSIONS = 16;

const COUNTERS = ['enc', 'dec', 'bad', 'nokey', 'hs', 'hr', 'rin', 'alien', 'replay'];

function wipeBytes(b) {
  if (b && typeof b.fill === 'function') b.fill(0);
}

// The keys of `list` (newest first) a sender may still seal under once a
// newer version arrives: the newest, and older ones for as long as none
// newer has opened a frame. Rotations less than a switch delay apart leave
// the sender on its oldest key (each new key restarts its delay), so
// keeping only the newest would drop the key in use.
function stillInUse(list) {
  const out = [];
  for (const k of list) {
    if (out.length === MAX_RECV_VERSIONS - 1) break;
    out.push(k);
    if (k.hi >= 0) break;
  }
  return out;
}

function bytesOf(b) {
  if (b instanceof Uint8Array) return b;
  if (b instanceof ArrayBuffer) return new Uint8Array(b);
  if (Array.isArray(b)) return Uint8Array.from(b);
  throw new Error('key bytes expected');
}

// A fresh transform state. `timers` replaces setTimeout/clearTimeout (tests);
// `onCounter` sees every send counter taken with its key (tests).
export function createCipher({ timers = globalThis, onCounter = null } = {}) {
  const counts = Object.fromEntries(COUNTERS.map((c) => [c, 0]));
  let send = null; // { key, kid, ver }
  let ownKid = 0;
  let counter = 0;
  let oneRecv = new Map(); // KID → key
  let groupRecv = null; // KID → [key, previous key]
  let pending = null;
  let switchTimer = null;
  // The next unused counter of every key this page sent under, by the key's
  // fingerprint (which covers the KID). A key delivered again resumes here,
  // so no (key, KID, counter) ever seals two frames.
  const nextCounter = new Map();
  // Key messages apply one after another in arrival order, each once its
  // derivations finished.
  let keyQueue = Promise.resolve();

  function queue(step) {
    keyQueue = keyQueue.then(step).catch(() => {
      // a failed derivation leaves the previous keys in place
    });
    return keyQueue;
  }

  function useSendKey(key, kid) {
    if (send) nextCounter.set(send.key.id, Math.max(nextCounter.get(send.key.id) ?? 0, counter));
    send = { key, kid };
    ownKid = kid;
    counter = nextCounter.get(key.id) ?? 0;
  }

  function stopSwitch() {
    if (switchTimer !== null) timers.clearTimeout(switchTimer);
    switchTimer = null;
  }

  function forget() {
    if (send) nextCounter.set(send.key.id, Math.max(nextCounter.get(send.key.id) ?? 0, counter));
    send = null;
    oneRecv = new Map();
    groupRecv = null;
    pending = null;
    stopSwitch();
  }

  // One-to-one keys {send, recv, kid}; nothing forgets every key.
  function onKeys(keys) {
    if (!keys) return queue(forget);
    const given = [keys.send, keys.recv];
    return queue(async () => {
      try {
        const kid = keys.kid === 1 ? 1 : 0;
        const [s, r] = await Promise.all([deriveKey(bytesOf(keys.send), kid), deriveKey(bytesOf(keys.recv), 1 - kid)]);
        groupRecv = null;
        pending = null;
        stopSwitch();
        useSendKey(s, kid);
        oneRecv = new Map([[1 - kid, r]]);
      } finally {
        given.forEach(wipeBytes);
      }
    });
  }

  // A group key event {send: {kid, ver, key}, recv: [{kid, ver, key}], switchMs}.
  // Its keys derive at once rather than one after another: a switch
  // delay runs at the senders meanwhile.
  function onGroupKeys(ev) {
    return queue(async () => {
      const given = [ev.send?.key, ...(ev.recv ?? []).map((r) => r.key)];
      try {
        const old = groupRecv ?? new Map();
        const lists = (ev.recv ?? []).map(async (r) => {
          const list = old.get(r.kid) ?? [];
          if (list.some((k) => k.ver === r.ver)) return [r.kid, list];
          const key = await deriveKey(bytesOf(r.key), r.kid);
          return [r.kid, [{ ...key, ver: r.ver, hi: -1, seen: new Set() }, ...stillInUse(list)]];
        });
        const s = ev.send;
        const known = (k) => k && k.kid === s.kid && k.ver === s.ver;
        const own = s && !known(send) && !known(pending) ? deriveKey(bytesOf(s.key), s.kid) : null;
        const [entries, mine] = await Promise.all([Promise.all(lists), own]);
        groupRecv = new Map(entries);
        if (!mine) return;
        stopSwitch();
        const fresh = { key: mine, kid: s.kid, ver: s.ver };
        if (!send || send.kid !== s.kid || !ev.switchMs) {
          useSendKey(mine, s.kid);
          send.ver = s.ver;
          pending = null;
          return;
        }
        pending = fresh;
        switchTimer = timers.setTimeout(() => {
          switchTimer = null;
          if (pending !== fresh) return;
          useSendKey(fresh.key, fresh.kid);
          send.ver = fresh.ver;
          pending = null;
        }, ev.switchMs);
      } finally {
        given.forEach(wipeBytes);
      }
    });
  }

  // The sealed frame data of one send frame, or null when it is dropped.
  // The counter is taken before the first await, so frames sealed at once
  // never share one.
  function sealFrame(data, type) {
    if (!send) {
      counts.nokey++;
      return null;
    }
    const { key, kid } = send;
    const ctr = counter++;
    nextCounter.set(key.id, counter);
    if (onCounter) onCounter(key.id, kid, ctr);
    const p = sendPrefix(type, data.length);
    const prefix = data.subarray(0, p);
    return encryptFrame(key, kid, ctr, data.subarray(p), prefix).then((sealed) => {
      const out = new Uint8Array(p + sealed.length);
      out.set(prefix, 0);
      out.set(sealed, p);
      counts.enc++;
      return out;
    });
  }

  // Replay check of a group key, after its frame authenticated.
  function acceptCounter(key, ctr) {
    if (ctr <= key.hi - REPLAY_WINDOW || key.seen.has(ctr)) return false;
    key.seen.add(ctr);
    if (ctr > key.hi) key.hi = ctr;
    if (key.seen.size > REPLAY_PRUNE_AT) {
      for (const c of key.seen) if (c <= key.hi - REPLAY_WINDOW) key.seen.delete(c);
    }
    return true;
  }

  // The opened frame data of one received frame, or null when it is dropped
  // (and counted). `streamKid` labels a group receiver; 0 or none is a
  // receiver whose KID is not known, where nothing plays.
  async function openFrame(data, type, streamKid) {
    if (data.length === 0) return null;
    counts.rin++;
    let sawOwnKid = false;
    let sawOtherKid = false;
    for (const p of receivePrefixes(type, data)) {
      const rest = data.subarray(p);
      const prefix = data.subarray(0, p);
      let header;
      try {
        header = decodeHeader(rest);
      } catch {
        continue;
      }
      if (!groupRecv) {
        try {
          const plain = await decryptFrame(oneRecv, rest, prefix);
          return done(prefix, plain);
        } catch {
          continue;
        }
      }
      // Another participant's header is alien whether or not a tag follows
      // it; a frame of the stream's own KID too short for its tag fails to
      // open below and is only bad.
      if (!streamKid || header.kid !== streamKid) {
        sawOtherKid = true;
        continue;
      }
      sawOwnKid = true;
      for (const key of groupRecv.get(header.kid) ?? []) {
        let plain;
        try {
          plain = await decryptFrame(new Map([[header.kid, key]]), rest, prefix);
        } catch {
          continue;
        }
        if (!acceptCounter(key, header.ctr)) {
          counts.replay++;
          counts.bad++;
          return null;
        }
        return done(prefix, plain);
      }
    }
    if (groupRecv && sawOtherKid && !sawOwnKid) counts.alien++;
    counts.bad++;
    return null;
  }

  function done(prefix, plain) {
    const out = new Uint8Array(prefix.length + plain.length);
    out.set(prefix, 0);
    out.set(plain, prefix.length);
    counts.dec++;
    return out;
  }

  // Runs frames from `readable` to `writable`: "send" seals, "recv" opens;
  // `kid` is the group stream's KID or a function giving it per frame.
  function transform(readable, writable, dir, kid) {
    const sending = dir === 'send';
    if (sending) counts.hs++;
    else counts.hr++;
    return readable.pipeThrough(new TransformStream({
      async transform(frame, out) {
        const data = new Uint8Array(frame.data);
        const type = frameType(frame);
        const result = sending ? sealFrame(data, type) : openFrame(data, type, typeof kid === 'function' ? kid(frame) : kid);
        const bytes = await result;
        if (!bytes) return;
        frame.data = bytes.buffer;
        out.enqueue(frame);
      },
    })).pipeTo(writable).catch(() => {
      // the stream ended with its sender or receiver
    });
  }

  return {
    onKeys,
    onGroupKeys,
    transform,
    sealFrame,
    openFrame,
    settled: () => keyQueue,
    // The counters and the version of the group send key in use (0: none).
    stats: () => ({ ...counts, sendVer: send?.ver ?? 0 }),
  };
}

// Video frames carry a type ("key", "delta", …); audio frames have none.
function frameType(frame) {
  return typeof frame.type === 'string' ? frame.type : undefined;
}

// The page's one transform state, for pages that run it on their own thread.
const shared = createCipher();
export const { onKeys, onGroupKeys, transform, stats } = shared;

// The worker's entry: key messages, one transform per script-transform
// event with its {dir, kid} options, the counters every 5 s and whenever a
// {stats} message asks for them.
const inWorker = typeof WorkerGlobalScope !== 'undefined' && globalThis instanceof WorkerGlobalScope;
if (inWorker) {
  globalThis.onmessage = (ev) => {
    const m = ev.data ?? {};
    if ('keys' in m) onKeys(m.keys);
    else if ('gkeys' in m) onGroupKeys(m.gkeys);
    else if ('wipe' in m) onKeys(null);
    else if ('stats' in m) globalThis.postMessage({ stats: stats() });
  };
  globalThis.onrtctransform = (ev) => {
    const t = ev.transformer;
    const { dir, kid } = t.options ?? {};
    transform(t.readable, t.writable, dir, kid);
  };
  setInterval(() => globalThis.postMessage({ stats: stats() }), STATS_EVERY_MS);
}
