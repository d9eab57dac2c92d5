// The browser build's record store (idb.js) and key vault (vault.js) in
// chromium, one tab and two: records, the all-or-nothing replace, the key
// created once and never readable, the wrap format, the wipe and the busy
// error. The program itself refuses to serve these modules; the harness
// serves them at /browser/.
import assert from 'node:assert/strict';
import { after, before, beforeEach, test } from 'node:test';

import { startHarness } from '../harness.mjs';

let h;
let other;
before(async () => {
  h = await startHarness({ fixtures: true });
  await h.goto('fixtures/plain.html');
  other = await h.context.newPage();
  await other.goto('https://zelvo.invalid/web/fixtures/plain.html');
});
after(async () => {
  await h.close();
  assert.deepEqual(h.errors, [], 'devhost took every line');
});
beforeEach(async () => {
  await h.page.evaluate(async () => (await import('/browser/vault.js')).wipe());
});

// Runs `f(idb, vault, arg)` in a tab, with the modules loaded there once;
// bytes cross as plain arrays.
async function inTab(tab, f, arg) {
  await tab.evaluate(async () => {
    window.zl ??= [await import('/browser/idb.js'), await import('/browser/vault.js')];
  });
  // The expression is built here from this file's own functions.
  return tab.evaluate(`(${f})(window.zl[0], window.zl[1], ${JSON.stringify(arg)})`);
}
const inPage = (f, arg) => inTab(h.page, f, arg);

test('the program refuses the browser build modules and serves the call media worker', async () => {
  const cases = [
    ['/web/worker.js', 404],
    ['/web/idb.js', 404],
    ['/web/vault.js', 404],
    ['/web/wasm_exec.js', 404],
    ['/web/call/worker.js', 200],
  ];
  const got = await h.page.evaluate(
    (paths) => Promise.all(paths.map(async (p) => [p, (await fetch(p)).status])),
    cases.map(([p]) => p),
  );
  assert.deepEqual(got, cases);
});

test('records are put, listed, deleted and replaced as a whole', async () => {
  const got = await inPage(async (idb) => {
    const list = async () => (await idb.all()).map((r) => [r.name, Array.from(r.bytes)]).sort();
    const steps = {};
    await idb.put('a', new Uint8Array([1, 2]));
    await idb.put('b', new Uint8Array([3]));
    await idb.put('a', new Uint8Array([9]));
    steps.put = await list();
    await idb.del('b');
    await idb.del('missing');
    steps.del = await list();
    await idb.replaceAll([
      { name: 'x', bytes: new Uint8Array([7]) },
      { name: 'y', bytes: new Uint8Array([8, 8]) },
    ]);
    steps.replaced = await list();
    steps.badReplace = await idb.replaceAll([{ name: 'z', bytes: new Uint8Array([1]) }, { name: 'w', bytes: 'text' }]).then(
      () => 'accepted',
      (e) => e.message,
    );
    steps.afterBad = await list();
    steps.badPut = await idb.put('', new Uint8Array([1])).then(
      () => 'accepted',
      (e) => e.message,
    );
    await idb.replaceAll([]);
    steps.emptied = await list();
    return steps;
  });
  assert.deepEqual(got.put, [['a', [9]], ['b', [3]]]);
  assert.deepEqual(got.del, [['a', [9]]]);
  assert.deepEqual(got.replaced, [['x', [7]], ['y', [8, 8]]]);
  assert.equal(got.badReplace, 'a record must be bytes');
  assert.deepEqual(got.afterBad, got.replaced, 'a refused replace keeps every old record');
  assert.equal(got.badPut, 'a record needs a name');
  assert.deepEqual(got.emptied, []);
});

test('the lock record and the key live in the kek store beside the records', async () => {
  const got = await inPage(async (idb) => {
    const before = [await idb.getLock(), await idb.getKek()];
    await idb.putLock(new Uint8Array([5, 6]));
    await idb.put('r', new Uint8Array([1]));
    await idb.replaceAll([]);
    return { before, lock: Array.from(await idb.getLock()) };
  });
  assert.deepEqual(got.before, [null, null]);
  assert.deepEqual(got.lock, [5, 6], 'replacing the records leaves the lock record');
});

test('two tabs creating the key at once end with one key', async () => {
  const make = (idb) =>
    crypto.subtle
      .generateKey({ name: 'AES-GCM', length: 256 }, false, ['encrypt', 'decrypt'])
      .then((k) => idb.getOrPutKek(k));
  const sealWith = async (idb, vault, k) => {
    const wrapped = await vault.wrap(new Uint8Array([4, 2]));
    return Array.from(wrapped);
  };
  // Both tabs race to create; each then wraps, and the other tab must open it.
  await Promise.all([inPage(make), inTab(other, make)]);
  const [a, b] = await Promise.all([inPage(sealWith), inTab(other, sealWith)]);
  const open = (idb, vault, blob) => vault.unwrap(new Uint8Array(blob)).then((p) => Array.from(p));
  assert.deepEqual(await inTab(other, open, a), [4, 2]);
  assert.deepEqual(await inPage(open, b), [4, 2]);
});

test('parallel first wraps in two tabs share one key that no page can read', async () => {
  const wrapMany = (idb, vault) =>
    Promise.all([1, 2, 3].map((n) => vault.wrap(new Uint8Array([n])).then((w) => Array.from(w))));
  const [mine, theirs] = await Promise.all([inPage(wrapMany), inTab(other, wrapMany)]);
  const got = await inPage(
    async (idb, vault, blobs) => {
      const k = await idb.getKek();
      const opened = await Promise.all(blobs.map((b) => vault.unwrap(new Uint8Array(b)).then((p) => p[0])));
      const exported = await crypto.subtle.exportKey('raw', k).then(
        () => 'exported',
        (e) => e.name,
      );
      return { opened, extractable: k.extractable, algorithm: [k.algorithm.name, k.algorithm.length], exported };
    },
    [...mine, ...theirs],
  );
  assert.deepEqual(got.opened, [1, 2, 3, 1, 2, 3]);
  assert.equal(got.extractable, false);
  assert.deepEqual(got.algorithm, ['AES-GCM', 256]);
  assert.equal(got.exported, 'InvalidAccessError');
});

test('a wrap is a fresh 12-byte nonce and AES-GCM over the key with the additional data "vault"', async () => {
  const got = await inPage(async (idb, vault) => {
    const plain = new Uint8Array(32).map((_, i) => i);
    const w1 = await vault.wrap(plain);
    const w2 = await vault.wrap(plain);
    const k = await idb.getKek();
    const open = (w, aad) =>
      crypto.subtle
        .decrypt({ name: 'AES-GCM', iv: w.subarray(0, 12), additionalData: new TextEncoder().encode(aad) }, k, w.subarray(12))
        .then((p) => Array.from(new Uint8Array(p)), (e) => e.name);
    const tampered = w1.slice();
    tampered[20] ^= 1;
    const fails = async (b) => vault.unwrap(b).then(() => 'opened', (e) => e.message);
    return {
      len: w1.length,
      sameNonce: w1.subarray(0, 12).every((b, i) => b === w2[i]),
      byHand: await open(w1, 'vault'),
      otherAad: await open(w1, 'other'),
      roundTrip: Array.from(await vault.unwrap(w2)),
      tampered: await fails(tampered),
      short: await fails(new Uint8Array(27)),
      notBytes: await fails('text'),
      plain: Array.from(plain),
    };
  });
  assert.equal(got.len, 12 + 32 + 16);
  assert.equal(got.sameNonce, false);
  assert.deepEqual(got.byHand, got.plain);
  assert.equal(got.otherAad, 'OperationError');
  assert.deepEqual(got.roundTrip, got.plain);
  assert.equal(got.tampered, 'the wrapped key does not open with this browser key');
  assert.equal(got.short, 'the wrapped key is too short');
  assert.equal(got.notBytes, 'the vault takes bytes');
});

test('a wipe deletes everything and closes the other tab, which opens a fresh database after', async () => {
  const w = await inPage(async (idb, vault) => {
    await idb.put('r', new Uint8Array([1]));
    return Array.from(await vault.wrap(new Uint8Array([3])));
  });
  // The other tab holds its own connection open.
  assert.equal((await inTab(other, (idb) => idb.all())).length, 1);
  await inPage((idb, vault) => vault.wipe());
  const after = await inTab(other, async (idb, vault, blob) => ({
    records: (await idb.all()).length,
    kek: await idb.getKek(),
    old: await vault.unwrap(new Uint8Array(blob)).then(() => 'opened', (e) => e.message),
  }), w);
  assert.deepEqual(after, { records: 0, kek: null, old: 'the wrapped key does not open with this browser key' });
});

test('a wipe blocked by a tab that keeps the database open fails with the busy error', async () => {
  await inPage((idb) => idb.put('r', new Uint8Array([1])));
  // A connection that ignores version changes, as an old page would hold it.
  await other.evaluate(
    () =>
      new Promise((resolve, reject) => {
        const req = indexedDB.open('zelvo', 1);
        req.onsuccess = () => {
          window.heldDb = req.result;
          resolve();
        };
        req.onerror = () => reject(req.error);
      }),
  );
  const err = await inPage((idb) => idb.wipe().then(() => null, (e) => ({ message: e.message, code: e.code })));
  assert.deepEqual(err, {
    message: 'database zelvo is busy in another tab - close it and retry [ui.err.dbBusy]',
    code: 'ui.err.dbBusy',
  });
  await other.evaluate(() => window.heldDb.close());
  // Once the other tab lets go, the wipe goes through.
  await inPage((idb) => idb.wipe());
  assert.deepEqual(await inPage((idb) => idb.all()), []);
});

test('in a worker the modules are the globals zlIdb and zlVault over one database', async () => {
  const got = await h.page.evaluate(
    () =>
      new Promise((resolve, reject) => {
        const worker = new Worker('/web/fixtures/vaultworker.js', { type: 'module' });
        worker.onmessage = (e) => resolve(e.data);
        worker.onerror = (e) => reject(new Error(e.message || 'worker failed'));
        worker.postMessage([6]);
      }),
  );
  assert.deepEqual(got, { idb: 'function', vault: 'function' });
  const opened = await inPage(async (idb, vault) => {
    const rec = (await idb.all()).find((r) => r.name === 'w');
    return Array.from(await vault.unwrap(rec.bytes));
  });
  assert.deepEqual(opened, [6], 'the page opens what the worker wrapped');
});
