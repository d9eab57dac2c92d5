// The page kit's pure parts: the element builder's rules, zoom, the Enter
// key, device names and backup names.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { fakeDocument } from './fakedoc.mjs';

const { el, setDoc, setQuiet, downloadLink } = await import('../../../web/dom.js');
const zoom = await import('../../../web/zoom.js');
const { enterAction, enterSends } = await import('../../../web/enterkey.js');
const { devName } = await import('../../../web/devname.js');
const { backupName } = await import('../../../web/files.js');
const { makeOverlays } = await import('../../../web/overlays.js');
const { IC, icon, iconBtn, backBtn, cancelBtn } = await import('../../../web/icons.js');
setDoc(fakeDocument);

test('el takes only its own attributes and safe picture sources', () => {
  const refused = [
    ['a', { href: 'https://x' }, 'attribute not allowed: href'],
    ['div', { style: 'color:red' }, 'attribute not allowed: style'],
    ['img', { src: 'https://x' }, 'src not allowed'],
    ['img', { src: 'javascript:alert(1)' }, 'src not allowed'],
    ['img', { src: 'data:image/svg+xml;base64,AAAA' }, 'src not allowed'],
    ['img', { src: 'data:text/html;base64,AAAA' }, 'src not allowed'],
  ];
  for (const [tag, attrs, message] of refused) {
    assert.throws(() => el(tag, attrs), { message }, JSON.stringify(attrs));
  }
  for (const src of ['blob:https://zelvo.invalid/1', 'data:image/jpeg;base64,/9j/', 'data:image/png;base64,iVBO']) {
    assert.equal(el('img', { src }).getAttribute('src'), src);
  }
  assert.throws(() => downloadLink('https://x', 'a'), { message: 'href not allowed' });
});

test('el sets flags, listeners and text children', () => {
  const click = () => {};
  const node = el('button', { class: 'row', disabled: true, checked: false, onclick: click, 'data-val': 3 },
    'a <b>', 2, null, false, undefined, ['x', ['y']]);
  assert.equal(node.getAttribute('disabled'), '');
  assert.equal(node.hasAttribute('checked'), false);
  assert.equal(node.getAttribute('data-val'), '3');
  assert.equal(node.listeners.get('click'), click);
  assert.equal(node.hasAttribute('onclick'), false);
  assert.deepEqual(node.childNodes.map((c) => c.nodeType), [3, 3, 3, 3]);
  assert.equal(node.textContent, 'a <b>2xy', 'mark-up stays text');
});

test('the quiet keyboard on text fields only', () => {
  const quietAttrs = (n) => ['autocomplete', 'autocorrect', 'autocapitalize', 'spellcheck'].map((a) => n.getAttribute(a));
  const cases = [
    ['input', {}, ['off', 'off', 'off', 'false']],
    ['input', { type: 'password' }, ['off', 'off', 'off', 'false']],
    ['input', { type: 'search' }, ['off', 'off', 'off', 'false']],
    ['textarea', {}, ['off', 'off', 'off', 'false']],
    ['input', { type: 'password', autocomplete: 'one-time-code' }, ['one-time-code', 'off', 'off', 'false']],
    ['input', { type: 'number' }, [null, null, null, null]],
    ['input', { type: 'checkbox' }, [null, null, null, null]],
    ['div', {}, [null, null, null, null]],
  ];
  for (const [tag, attrs, want] of cases) assert.deepEqual(quietAttrs(el(tag, attrs)), want, `${tag} ${JSON.stringify(attrs)}`);
  setQuiet(false);
  try {
    assert.deepEqual(quietAttrs(el('input', {})), [null, null, null, null]);
  } finally {
    setQuiet(true);
  }
});

test('zoom: double tap, clamping and the wheel', () => {
  const view = { w: 400, h: 300 };
  const content = { w: 400, h: 300 };
  const z = zoom.toggle({ s: 1, x: 0, y: 0 }, 300, 150, view, content);
  assert.equal(z.s, 2.5);
  assert.deepEqual([z.x, z.y], [-150, 0], 'the tapped point stays under the finger');
  assert.deepEqual(zoom.toggle(z, 10, 10, view, content), { s: 1, x: 0, y: 0 });
  const corner = zoom.toggle({ s: 1, x: 0, y: 0 }, 0, 0, view, content);
  assert.deepEqual([corner.x, corner.y], [300, 225], 'offsets clamp to the picture edge');
  assert.equal(zoom.wheelFactor(1000), zoom.wheelFactor(300));
  assert.equal(zoom.wheelFactor(-1000), zoom.wheelFactor(-300));
  assert.ok(zoom.wheelFactor(-100) > 1 && zoom.wheelFactor(100) < 1, 'up zooms in');
  assert.equal(zoom.clampScale(9), 5);
  assert.equal(zoom.clampScale(0.2), 1);
  assert.deepEqual(zoom.pan({ s: 1, x: 0, y: 0 }, 50, 50, view, content), { s: 1, x: 0, y: 0 }, 'no pan when unzoomed');
  const p = zoom.pinch({ s: 1, x: 0, y: 0 }, 100, { x: 200, y: 150 }, 200, { x: 210, y: 150 }, view, content);
  assert.deepEqual(p, { s: 2, x: 10, y: 0 });
  assert.deepEqual(zoom.fitted({ w: 800, h: 300 }, view), { w: 400, h: 150 });
  assert.deepEqual(zoom.fitted({ w: 0, h: 0 }, view), view);
});

test('enterAction', () => {
  const key = (over) => ({ key: 'Enter', isComposing: false, keyCode: 13, ...over });
  const cases = [
    [key({ ctrlKey: true }), false, 'send'],
    [key({ metaKey: true }), false, 'send'],
    [key({}), true, 'send'],
    [key({}), false, null],
    [key({ shiftKey: true }), true, null],
    [key({ altKey: true }), true, null],
    [key({ isComposing: true, ctrlKey: true }), true, null],
    [key({ keyCode: 229 }), true, null],
    [{ key: 'a' }, true, null],
  ];
  for (const [e, sends, want] of cases) assert.equal(enterAction(e, sends), want, JSON.stringify([e, sends]));
  assert.deepEqual([enterSends(1, true), enterSends(2, false), enterSends(0, true), enterSends(0, false)], [true, false, false, true]);
});

test('devName', () => {
  const edge = 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36 Edg/120.0';
  const cases = [
    [edge, {}, 'ui.devComputer · Edge · Windows'],
    ['Mozilla/5.0 (X11; Linux x86_64; rv:120.0) Gecko/20100101 Firefox/120.0', {}, 'ui.devComputer · Firefox · Linux'],
    ['Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X) Version/17.0 Mobile Safari/604.1', {}, 'ui.devComputer · Safari · iOS'],
    ['Mozilla/5.0 (Macintosh) Chrome/1 OPR/2', {}, 'ui.devComputer · Opera · macOS'],
    ['Something', {}, 'ui.devComputer · ui.browser'],
    [edge, { desktop: true }, 'ui.devComputer · Zelvo · Linux'],
  ];
  for (const [ua, opt, want] of cases) assert.equal(devName(ua, opt), want, ua);
});

test('backupName uses the UTC day', () => {
  assert.equal(backupName(new Date(Date.UTC(2026, 0, 2, 23, 59))), 'zelvo-2026-01-02.zlbk');
  assert.equal(backupName(Date.UTC(1999, 11, 31, 0, 0)), 'zelvo-1999-12-31.zlbk');
});

test('overlays close in order and keep the ringing dialog', () => {
  const o = makeOverlays();
  const closed = [];
  const add = (name, cls) => {
    const close = () => {
      closed.push(name);
      o.remove(close);
    };
    o.add(close, cls);
  };
  add('sheet', 'sheet');
  add('ring', 'overlay ring-wrap');
  add('menu', 'menu');
  assert.equal(o.has('ring-wrap'), true);
  assert.equal(o.has('ring'), false);
  assert.equal(o.closeTop(), true);
  o.closeAll('ring-wrap');
  assert.deepEqual(closed, ['menu', 'sheet']);
  assert.equal(o.size(), 1);
  o.closeAll();
  assert.equal(o.closeTop(), false);
});

test('the 46 icons build as line drawings; icon buttons carry their label', () => {
  const names = ('chat people gear search plus pen back more phone video mic send pin mute shield warn timer qr link ' +
    'scan group note lock palette bell devices cloud info chev globe photo camera round poll clock eye1 check2 key ' +
    'user trash arch star callIn callOut x moon').split(' ');
  assert.deepEqual(Object.keys(IC).sort(), [...names].sort());
  for (const name of names) {
    const svg = icon(name, 'big');
    assert.equal(svg.namespaceURI, 'http://www.w3.org/2000/svg');
    assert.deepEqual([svg.getAttribute('class'), svg.getAttribute('viewBox'), svg.getAttribute('aria-hidden')], ['i big', '0 0 24 24', 'true']);
    assert.ok(svg.childNodes.length > 0, name);
    for (const shape of svg.childNodes) assert.ok(['PATH', 'CIRCLE', 'RECT'].includes(shape.tagName), name);
  }
  assert.throws(() => icon('nope'), { message: 'no icon nope' });

  const b = iconBtn('send', 'Send', () => {}, 'x');
  assert.deepEqual([b.tagName, b.getAttribute('type'), b.getAttribute('class'), b.getAttribute('aria-label'), b.getAttribute('title')],
    ['BUTTON', 'button', 'ib x', 'Send', 'Send']);
  assert.equal(b.childNodes[1].getAttribute('class'), 'sr');
  assert.equal(b.textContent, 'Send');
  const back = backBtn(() => {});
  assert.deepEqual([back.getAttribute('class'), back.hasAttribute('data-back'), back.getAttribute('aria-label')], ['ib back', true, 'ui.back']);
  const cancel = cancelBtn(() => {}, 'link');
  assert.deepEqual([cancel.getAttribute('aria-label'), cancel.getAttribute('data-key')], ['ui.cancel', 'link']);
  assert.equal(cancelBtn(() => {}).hasAttribute('data-key'), false);
});
