// Media frame encryption under node's WebCrypto: the header codec, the
// known answers of suite 0x0005, what authentication covers, and the clear
// prefixes of short frames.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { test } from 'node:test';

const sf = await import('../../../web/call/sframe.js');

const hex = (b) => Buffer.from(b).toString('hex');
const unhex = (s) => new Uint8Array(Buffer.from(s, 'hex'));
const vectors = JSON.parse(fs.readFileSync(new URL('../../data/sframe-suite5-vectors.json', import.meta.url))).vectors;

test('headers encode and decode both ways', () => {
  const cases = [
    [0, 0, '00'],
    [1, 5, '15'],
    [1, 300, '19012c'],
    [8, 0, '8008'],
    [1000, 70000, '9a03e8011170'],
    [0, 7, '07'],
    [0, 8, '0808'],
    [7, 255, '78ff'],
    [255, 256, '89ff0100'],
    [0x123, 0x4567, '990123' + '4567'],
    [Number.MAX_SAFE_INTEGER, Number.MAX_SAFE_INTEGER, 'ee' + '1fffffffffffff' + '1fffffffffffff'],
  ];
  for (const [kid, ctr, want] of cases) {
    const h = sf.encodeHeader(kid, ctr);
    assert.equal(hex(h), want, `encode ${kid} ${ctr}`);
    assert.deepEqual(sf.decodeHeader(concat(h, [0xaa, 0xbb])), { kid, ctr, len: h.length }, `decode ${want}`);
  }
});

test('bad headers fail with their reason', () => {
  const cases = [
    [[], 'empty frame'],
    [[0x80], 'truncated header'],
    [[0x90, 0x01], 'truncated header'],
    [[0x08], 'truncated header'],
    [[0x99, 0x01, 0x23, 0x45], 'truncated header'],
    [[0xf0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff], 'header value too large'],
  ];
  for (const [bytes, message] of cases) {
    assert.throws(() => sf.decodeHeader(Uint8Array.from(bytes)), { message }, hex(bytes));
  }
  assert.throws(() => sf.decodeHeader(undefined), { message: 'empty frame' });
  for (const [kid, ctr] of [[-1, 0], [0, -1], [0.5, 0], [0, Number.MAX_SAFE_INTEGER + 1]]) {
    assert.throws(() => sf.encodeHeader(kid, ctr), /bad (KID|counter)/);
  }
});

function concat(a, b) {
  return Uint8Array.from([...a, ...b]);
}

test('the known answers of suite 0x0005', async () => {
  for (const v of vectors) {
    const key = await sf.deriveKey(unhex(v.base_key), v.kid);
    assert.equal(hex(key.salt), v.sframe_salt);
    const ct = await sf.encryptFrame(key, v.kid, v.ctr, unhex(v.pt), unhex(v.metadata));
    assert.equal(hex(ct), v.ct);
    const pt = await sf.decryptFrame(new Map([[v.kid, key]]), unhex(v.ct), unhex(v.metadata));
    assert.equal(hex(pt), v.pt);
    // The key itself: the vector's key under WebCrypto seals the same frame.
    const raw = await crypto.subtle.importKey('raw', unhex(v.sframe_key), 'AES-GCM', false, ['encrypt']);
    const again = await sf.encryptFrame({ key: raw, salt: key.salt }, v.kid, v.ctr, unhex(v.pt), unhex(v.metadata));
    assert.equal(hex(again), v.ct);
  }
});

test('keys of one base key differ by KID and have their own fingerprint', async () => {
  const base = unhex('000102030405060708090a0b0c0d0e0f');
  const [a, b, a2] = await Promise.all([sf.deriveKey(base, 0), sf.deriveKey(base, 1), sf.deriveKey(base, 0)]);
  assert.notEqual(a.id, b.id);
  assert.equal(a.id, a2.id);
  assert.notEqual(hex(a.salt), hex(b.salt));
  const frame = await sf.encryptFrame(a, 1, 0, unhex('0102'));
  await assert.rejects(sf.decryptFrame(new Map([[1, b]]), frame), 'a frame sealed with KID 0 key under header KID 1');
});

test('any altered byte of prefix, header, ciphertext or tag fails', async () => {
  const key = await sf.deriveKey(unhex('11'.repeat(32)), 1);
  const table = new Map([[1, key]]);
  const frame = Uint8Array.from({ length: 40 }, (_, i) => i + 1);
  const prefix = frame.subarray(0, 10);
  const sealed = await sf.encryptFrame(key, 1, 300, frame.subarray(10), prefix);
  assert.deepEqual(await sf.decryptFrame(table, sealed, prefix), frame.subarray(10));
  for (let i = 0; i < prefix.length; i++) {
    const p = Uint8Array.from(prefix);
    p[i] ^= 1;
    await assert.rejects(sf.decryptFrame(table, sealed, p), undefined, `prefix byte ${i}`);
  }
  // Header bytes (3 of them), a ciphertext byte and the last tag byte.
  for (const i of [0, 1, 2, 3, sealed.length - 1]) {
    const s = Uint8Array.from(sealed);
    s[i] ^= 0x01;
    await assert.rejects(sf.decryptFrame(table, s, prefix), undefined, `sealed byte ${i}`);
  }
  await assert.rejects(sf.decryptFrame(new Map([[0, key]]), sealed, prefix), { message: 'unknown KID' });
  await assert.rejects(sf.decryptFrame(table, sealed.subarray(0, 10), prefix), { message: 'truncated frame' });
});

// Seals a frame the way the sender does and opens it the way the receiver
// does, by the prefixes the receiver considers.
async function roundTrip(key, type, frame, ctr) {
  const p = sf.sendPrefix(type, frame.length);
  const sealed = concat(frame.subarray(0, p), await sf.encryptFrame(key, 0, ctr, frame.subarray(p), frame.subarray(0, p)));
  for (const q of sf.receivePrefixes(type, sealed)) {
    try {
      const plain = await sf.decryptFrame(new Map([[0, key]]), sealed.subarray(q), sealed.subarray(0, q));
      return { p, sealed, opened: concat(sealed.subarray(0, q), plain) };
    } catch {
      // the other split, if any
    }
  }
  return { p, sealed, opened: null };
}

test('clear prefixes: short frames go without one and open at the receiver', async () => {
  const key = await sf.deriveKey(unhex('22'.repeat(32)), 0);
  const rows = [
    // type, frame length, clear prefix sent
    [undefined, 0, 0], [undefined, 1, 0], [undefined, 50, 0],
    ['delta', 0, 0], ['delta', 1, 0], ['delta', 2, 0], ['delta', 3, 3], ['delta', 9, 3], ['delta', 10, 3],
    ['key', 0, 0], ['key', 1, 0], ['key', 2, 0], ['key', 3, 0], ['key', 9, 0], ['key', 10, 10], ['key', 200, 10],
  ];
  for (const [type, len, wantPrefix] of rows) {
    const frame = Uint8Array.from({ length: len }, (_, i) => (i * 37 + 5) & 0xff);
    // Small and large counters: the header length changes where a short
    // frame's bytes end up.
    for (const ctr of [0, 7, 300, 2 ** 40]) {
      const { p, sealed, opened } = await roundTrip(key, type, frame, ctr);
      const what = `${type} ${len} bytes, counter ${ctr}`;
      assert.equal(p, wantPrefix, what);
      assert.deepEqual(sealed.subarray(0, p), frame.subarray(0, p), `${what}: prefix clear`);
      assert.ok(opened, `${what}: opens`);
      assert.deepEqual(opened, frame, what);
    }
  }
});

test('a delta frame shorter than its prefix encrypts an empty plaintext when empty, and nothing of it stays clear', async () => {
  const key = await sf.deriveKey(unhex('33'.repeat(32)), 0);
  const empty = await roundTrip(key, 'delta', new Uint8Array(0), 0);
  assert.equal(empty.sealed.length, 1 + 16, 'header and tag only');
  const two = await roundTrip(key, 'delta', Uint8Array.from([0xde, 0xad]), 0);
  assert.equal(two.sealed.length, 1 + 2 + 16);
  assert.notEqual(hex(two.sealed.subarray(1, 3)), 'dead', 'the two bytes are encrypted');
});
