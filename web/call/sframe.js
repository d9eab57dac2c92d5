// Media frame encryption of our calls: the frame header, key derivation and
// the sealing and opening of one encoded frame, with AES-256-GCM and keys
// derived by HKDF-SHA512 (cipher suite 0x0005 of RFC 9605). Shared by the
// call pages and their transform worker; WebCrypto only, no page state.
//
// An encrypted frame is: clear prefix ‖ header ‖ ciphertext ‖ 16-byte tag,
// and the tag covers header ‖ clear prefix. The clear prefix is the VP8
// payload header the RTP packetiser reads: 10 bytes of a key frame, 3 of any
// other video frame, none of an audio frame.

const SUITE = 0x0005;
const TAG_BYTES = 16;
const KEY_LABEL = 'SFrame 1.0 Secret key ';
const SALT_LABEL = 'SFrame 1.0 Secret salt ';
const enc = new TextEncoder();

// The largest KID or counter a header carries and JavaScript counts exactly.
const MAX_VALUE = Number.MAX_SAFE_INTEGER;

// `value` big-endian in the fewest bytes that hold it (at least one).
function beBytes(value) {
  const out = [];
  let v = value;
  do {
    out.unshift(v % 256);
    v = Math.floor(v / 256);
  } while (v > 0);
  return out;
}

function checkValue(value, what) {
  if (!Number.isSafeInteger(value) || value < 0 || value > MAX_VALUE) throw new Error(`bad ${what}`);
}

// The header of a frame under `kid` with `ctr`: the config byte X|KKK|Y|CCC,
// then the KID bytes when the KID is 8 or more, then the counter bytes when
// the counter is 8 or more.
export function encodeHeader(kid, ctr) {
  checkValue(kid, 'KID');
  checkValue(ctr, 'counter');
  const out = [0];
  if (kid < 8) out[0] |= kid << 4;
  else {
    const b = beBytes(kid);
    out[0] |= 0x80 | ((b.length - 1) << 4);
    out.push(...b);
  }
  if (ctr < 8) out[0] |= ctr;
  else {
    const b = beBytes(ctr);
    out[0] |= 0x08 | (b.length - 1);
    out.push(...b);
  }
  return Uint8Array.from(out);
}

function readBE(bytes, at, n) {
  let v = 0;
  for (let i = 0; i < n; i++) v = v * 256 + bytes[at + i];
  if (v > MAX_VALUE) throw new Error('header value too large');
  return v;
}

// The header at the start of `bytes`: {kid, ctr, len}.
export function decodeHeader(bytes) {
  if (!bytes || bytes.length === 0) throw new Error('empty frame');
  const c = bytes[0];
  let at = 1;
  let kid = (c >> 4) & 7;
  if (c & 0x80) {
    const n = kid + 1;
    if (at + n > bytes.length) throw new Error('truncated header');
    kid = readBE(bytes, at, n);
    at += n;
  }
  let ctr = c & 7;
  if (c & 0x08) {
    const n = ctr + 1;
    if (at + n > bytes.length) throw new Error('truncated header');
    ctr = readBE(bytes, at, n);
    at += n;
  }
  return { kid, ctr, len: at };
}

// KID as 8 bytes big-endian followed by the suite number: the label tail.
function labelTail(kid) {
  const tail = new Uint8Array(10);
  let v = kid;
  for (let i = 7; i >= 0; i--) {
    tail[i] = v % 256;
    v = Math.floor(v / 256);
  }
  tail[8] = SUITE >> 8;
  tail[9] = SUITE & 0xff;
  return tail;
}

function concat(...parts) {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

function hex(bytes) {
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

// The frame key and salt of `kid` from a base key: HKDF-SHA512 with an empty
// salt, the key and salt labels followed by the KID and the suite. `id` is a
// fingerprint of the derived key (so of base key and KID together) that
// names it without keeping its bytes.
export async function deriveKey(baseKey, kid) {
  checkValue(kid, 'KID');
  const ikm = await crypto.subtle.importKey('raw', baseKey, 'HKDF', false, ['deriveBits']);
  const tail = labelTail(kid);
  const expand = (label, bits) => crypto.subtle.deriveBits(
    { name: 'HKDF', hash: 'SHA-512', salt: new Uint8Array(0), info: concat(enc.encode(label), tail) }, ikm, bits);
  const [rawBits, saltBits] = await Promise.all([expand(KEY_LABEL, 256), expand(SALT_LABEL, 96)]);
  const raw = new Uint8Array(rawBits);
  const salt = new Uint8Array(saltBits);
  let key;
  let digest;
  try {
    [key, digest] = await Promise.all([
      crypto.subtle.importKey('raw', raw, 'AES-GCM', false, ['encrypt', 'decrypt']),
      crypto.subtle.digest('SHA-256', raw),
    ]);
  } finally {
    raw.fill(0);
  }
  const id = hex(new Uint8Array(digest));
  return { key, salt, id };
}

// The salt XOR the counter written as 12 bytes big-endian.
function nonceOf(salt, ctr) {
  const nonce = Uint8Array.from(salt);
  let v = ctr;
  for (let i = 11; i >= 0 && v > 0; i--) {
    nonce[i] ^= v % 256;
    v = Math.floor(v / 256);
  }
  return nonce;
}

// header ‖ ciphertext ‖ tag of `plaintext` under `key` (from deriveKey),
// the tag also covering `metadata` (the frame's clear prefix).
export async function encryptFrame(key, kid, ctr, plaintext, metadata = new Uint8Array(0)) {
  const header = encodeHeader(kid, ctr);
  const sealed = await crypto.subtle.encrypt(
    { name: 'AES-GCM', iv: nonceOf(key.salt, ctr), additionalData: concat(header, metadata), tagLength: 128 },
    key.key, plaintext);
  return concat(header, new Uint8Array(sealed));
}

// The plaintext of header ‖ ciphertext ‖ tag in `data`, with the key of the
// header's KID from `table` (a Map KID → key from deriveKey); fails on an
// unknown KID and on any authentication failure.
export async function decryptFrame(table, data, metadata = new Uint8Array(0)) {
  const h = decodeHeader(data);
  const key = table.get(h.kid);
  if (!key) throw new Error('unknown KID');
  if (data.length - h.len < TAG_BYTES) throw new Error('truncated frame');
  const plain = await crypto.subtle.decrypt(
    { name: 'AES-GCM', iv: nonceOf(key.salt, h.ctr), additionalData: concat(data.subarray(0, h.len), metadata), tagLength: 128 },
    key.key, data.subarray(h.len));
  return new Uint8Array(plain);
}

// The clear prefix length for a frame of `type` ('key', another video type,
// or undefined for audio).
function prefixFor(type) {
  if (type === undefined || type === null) return 0;
  return type === 'key' ? 10 : 3;
}

// How many leading bytes of a frame to send clear. A frame shorter than its
// prefix goes with none at all: clearing it whole would leave the receiver
// unable to tell where the header starts.
export function sendPrefix(type, length) {
  const p = prefixFor(type);
  return length >= p ? p : 0;
}

// The ways an encrypted frame of `type` and `length` bytes can split into
// clear prefix and the rest, most likely first: the frame's usual prefix
// when anything follows it (a rest too short for a header and a tag still
// names a KID, which the receiver counts by), and none when the frame can
// be one that was shorter than its prefix. Authentication decides between
// them.
export function receivePrefixes(type, data) {
  const p = prefixFor(type);
  const out = [];
  if (data.length > p) out.push(p);
  if (p > 0) {
    try {
      const h = decodeHeader(data);
      const plainLen = data.length - h.len - TAG_BYTES;
      if (plainLen >= 0 && plainLen < p) out.push(0);
    } catch {
      // not a header at the start: the frame was not sent without a prefix
    }
  }
  return out;
}
