// The helpers a linked computer shares with the phone pages: move code and
// size texts, move failure messages, and what the scanner accepts.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { test } from 'node:test';

import { serveTables } from './tables.mjs';

const table = (code) => JSON.parse(fs.readFileSync(new URL(`../../../web/i18n/${code}.json`, import.meta.url)));
serveTables({ ru: table('ru'), en: table('en') });
const { useLang, t } = await import('../../../web/i18n.js');
const transfer = await import('../../../web/screens/transfer.js');
const { qrText } = await import('../../../web/scan/qrtext.js');
const { noCameraText } = await import('../../../web/scan/scan.js');

test('codeText splits six characters, leaves the rest', () => {
  const cases = [['123456', '123 456'], ['12345', '12345'], ['1234567', '1234567'], ['', ''], [null, '']];
  for (const [code, want] of cases) assert.equal(transfer.codeText(code), want, String(code));
});

test('mb: one decimal in the loaded language', async () => {
  await useLang('en');
  assert.equal(transfer.mb(524288), '0.5');
  assert.equal(transfer.mb(-5), '0.0');
  assert.equal(transfer.mb(1048576 * 12.34), '12.3');
  await useLang('ru');
  assert.equal(transfer.mb(524288), '0,5');
  await useLang('en');
});

test('xferMsg by the error key', () => {
  const err = (k, message = 'raw words') => Object.assign(new Error(message), { code: { k } });
  const cases = [
    [err('err.xfer.noLan'), t('ui.xferErrNoLan')],
    [err('err.core.transfer'), t('ui.xferErrLink')],
    [err('err.xfer.inCall'), t('ui.xferCallFirst')],
    [err('err.xfer.busy', 'busy words'), t('err.xfer.busy')],
    [err('err.core.notPrimary'), t('err.core.notPrimary')],
    [err('err.other.thing', 'disk full'), t('ui.xferErrOther', { err: 'disk full' })],
    [new Error('plain'), t('ui.xferErrOther', { err: 'plain' })],
  ];
  for (const [e, want] of cases) assert.equal(transfer.xferMsg(e), want, e.message);
  assert.match(transfer.xferMsg(new Error('plain')), /plain/);
});

test('on this computer the move stays idle', () => {
  assert.equal(transfer.boot({ id: 'A1' }), null);
  assert.equal(transfer.holdsLock(), false);
  assert.equal(transfer.active(), false);
});

const b = (n, c = 'A') => c.repeat(n);
const bytes = (s, rest) => [...Buffer.from(s, 'latin1'), ...rest];

test('qrText accepts the known codes and passes them on in the right form', () => {
  const cases = [
    [`ZLL2:${b(2012)}`, undefined, `ZLL2:${b(2012)}`],
    [`ZLL2:${b(2013)}`, undefined, ''],
    [`https://zelvo.example:8443/l#ZLL1:${b(10)}`, undefined, `https://zelvo.example:8443/l#ZLL1:${b(10)}`],
    [`http://zelvo.example/l#ZLL1:${b(10)}`, undefined, ''],
    [`https://zelvo.example/i#ZL3:${b(87)}`, undefined, ''],
    [`https://zelvo.example/i#ZL3:${b(88)}`, undefined, `ZL3:${b(88)}`],
    [`https://zelvo.example/i#ZL3:${b(401)}`, undefined, ''],
    ['ZL1:abc-_9', undefined, 'ZL1:abc-_9'],
    ['ZLS2:x', undefined, 'ZLS2:x'],
    ['ZL2:', undefined, ''],
    ['ZL2:ab+c', undefined, ''],
    ['ZLT2:192.168.1.5:8443:abc', undefined, 'ZLT2:192.168.1.5:8443:abc'],
    ['ZLT1:1,2:9:x', undefined, 'ZLT1:1,2:9:x'],
    ['ZLT2:192.168.a.5:8443:abc', undefined, ''],
    ['hello', undefined, ''],
    ['', bytes('ZL2:', []), ''],
    ['garbled', bytes('ZL2:', [0xfb, 0xff, 0x01]), 'ZL2:-_8B'],
    ['garbled', bytes('ZL1:', [1, 2]), ''],
  ];
  for (const [text, raw, want] of cases) assert.equal(qrText(text, raw), want, `${text.slice(0, 40)} ${raw ? raw.length : ''}`);
});

test('the scanner page shows its e parameter, else the English words', () => {
  assert.equal(noCameraText('?e=Keine%20Kamera&t=1'), 'Keine Kamera');
  assert.equal(noCameraText(''), 'No access to the camera');
  assert.equal(noCameraText('?e=<b>x</b>'), '<b>x</b>');
});

const { takeInvite, clearInvite, hostLinkKind, INVITE_KEY } = await import('../../../web/invite.js');

function memStore(init = {}) {
  const m = new Map(Object.entries(init));
  return { getItem: (k) => (m.has(k) ? m.get(k) : null), setItem: (k, v) => m.set(k, String(v)), removeItem: (k) => m.delete(k), m };
}

test('takeInvite: the lengths of both invite forms, bad links and the kept copy', () => {
  const cases = [
    [`ZL2:${b(200)}`, { link: `ZL2:${b(200)}`, bad: false }],
    [`ZL2:${b(199)}`, { link: '', bad: true }],
    [`ZL3:${b(88)}`, { link: `ZL3:${b(88)}`, bad: false }],
    [`ZL3:${b(87)}`, { link: '', bad: true }],
    [`ZL2:${b(199)}+`, { link: '', bad: true }],
    ['ZL1:abc', { link: '', bad: true }],
    ['', { link: '', bad: false }],
    ['something', { link: '', bad: false }],
  ];
  for (const [hash, want] of cases) assert.deepEqual(takeInvite(hash, memStore()), want, hash.slice(0, 12) + hash.length);
  const store = memStore();
  takeInvite(`ZL3:${b(88)}`, store);
  assert.deepEqual(takeInvite('', store), { link: `ZL3:${b(88)}`, bad: false }, 'the kept copy');
  assert.deepEqual(takeInvite('ZL2:short', store), { link: '', bad: true });
  assert.equal(store.getItem(INVITE_KEY), null, 'a bad link clears the kept copy');
  takeInvite(`ZL3:${b(88)}`, store);
  clearInvite(store);
  assert.deepEqual(takeInvite('', store), { link: '', bad: false });
  const broken = { getItem: () => { throw new Error('denied'); }, setItem: () => { throw new Error('denied'); }, removeItem: () => { throw new Error('denied'); } };
  assert.deepEqual(takeInvite(`ZL3:${b(88)}`, broken), { link: `ZL3:${b(88)}`, bad: false }, 'storage failures are ignored');
  assert.deepEqual(takeInvite('', broken), { link: '', bad: false });
});

test('hostLinkKind', () => {
  const cases = [['ZL2:x', 'invite'], ['ZL3:x', 'invite'], ['ZLL2:x', 'phone'], ['ZLLx:', ''], ['ZL1:x', ''], ['', '']];
  for (const [link, want] of cases) assert.equal(hostLinkKind(link), want, link);
});

const { linkMsg, unlinkMsg } = await import('../../../web/screens/linkphone.js');

test('linkMsg and unlinkMsg by the error key, with a catch-all', () => {
  const err = (k) => Object.assign(new Error('raw'), { code: { k } });
  const link = [
    ['err.core.linkCode', 'ui.linkErrCode'], ['err.core.linkExpired', 'ui.linkErrExpired'], ['err.link.host', 'ui.linkErrHost'],
    ['err.link.gone', 'ui.linkErrGone'], ['err.link.busy', 'ui.linkErrBusy'], ['err.core.devFull', 'ui.devFull'],
    ['err.link.pc', 'ui.linkErrPC'], ['err.link.tooBig', 'ui.linkErrTooBig'], ['err.link.key', 'ui.linkErrKey'],
    ['err.core.notPrimary', 'ui.linkErrPrimary'], ['err.what.else', 'ui.linkErrOther'],
  ];
  for (const [k, want] of link) assert.equal(linkMsg(err(k)), t(want), k);
  const unlink = [['err.link.busy', 'ui.unlinkBusy'], ['err.core.devList', 'ui.unlinkGone'], ['err.core.notPrimary', 'ui.unlinkPrimary'], ['x', 'ui.unlinkErr']];
  for (const [k, want] of unlink) assert.equal(unlinkMsg(err(k)), t(want), k);
  assert.equal(linkMsg(new Error('no code')), t('ui.linkErrOther'));
  assert.ok(![...link, ...unlink].some(([, key]) => t(key) === key), 'every message has words');
});
