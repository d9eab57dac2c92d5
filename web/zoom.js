// Photo zoom by fingers, mouse and wheel. The state {s, x, y} is the scale
// and the pan offset in pixels from the centre of the frame; sizes are
// {w, h}.

export const MIN = 1;
export const MAX = 5;
export const TAP_ZOOM = 2.5;
const DOUBLE_TAP_MS = 300;
const DOUBLE_TAP_PX = 30;
const MOVE_PX = 4;
const ZOOMED = 1.01;

export function clampScale(s) {
  return Math.min(MAX, Math.max(MIN, Number.isFinite(s) ? s : MIN));
}

// The scale that fits a picture of natural size into the view.
export function fitted(natural, view) {
  if (!natural || !natural.w || !natural.h) return { w: view.w, h: view.h };
  const k = Math.min(view.w / natural.w, view.h / natural.h);
  return { w: natural.w * k, h: natural.h * k };
}

export function clampPan(st, view, content) {
  const s = clampScale(st.s);
  const limit = (c, v) => Math.max(0, (c * s - v) / 2);
  const lx = limit(content.w, view.w);
  const ly = limit(content.h, view.h);
  return { s, x: Math.min(lx, Math.max(-lx, st.x)), y: Math.min(ly, Math.max(-ly, st.y)) };
}

// Zooms by f keeping the frame point (px, py) (from the top left) in place.
export function zoomAt(st, f, px, py, view, content) {
  const s = clampScale(st.s * f);
  const k = s / st.s;
  const cx = px - view.w / 2;
  const cy = py - view.h / 2;
  return clampPan({ s, x: cx - (cx - st.x) * k, y: cy - (cy - st.y) * k }, view, content);
}

export function toggle(st, px, py, view, content) {
  if (st.s > ZOOMED) return { s: 1, x: 0, y: 0 };
  return zoomAt(st, TAP_ZOOM / st.s, px, py, view, content);
}

export function pan(st, dx, dy, view, content) {
  return clampPan({ s: st.s, x: st.x + dx, y: st.y + dy }, view, content);
}

export function pinch(st0, d0, m0, d1, m1, view, content) {
  const z = zoomAt(st0, d0 === 0 ? 1 : d1 / d0, m0.x, m0.y, view, content);
  return clampPan({ s: z.s, x: z.x + (m1.x - m0.x), y: z.y + (m1.y - m0.y) }, view, content);
}

export function wheelFactor(deltaY) {
  return Math.exp(-Math.min(300, Math.max(-300, deltaY)) * 0.002);
}

// Zoom on the picture `img` inside the frame `box`; `now` is the clock.
export function attachZoom(box, img, now = () => Date.now()) {
  let st = { s: 1, x: 0, y: 0 };
  const pointers = new Map();
  let gesture = null;
  let lastTap = null;

  const view = () => {
    const r = box.getBoundingClientRect();
    return { w: r.width, h: r.height };
  };
  const content = () => fitted({ w: img.naturalWidth, h: img.naturalHeight }, view());
  const at = (e) => {
    const r = box.getBoundingClientRect();
    return { x: e.clientX - r.left, y: e.clientY - r.top };
  };
  const draw = () => {
    img.style.transform = st.s === 1 && st.x === 0 && st.y === 0 ? '' : `translate(${st.x}px, ${st.y}px) scale(${st.s})`;
    box.classList.toggle('zoomed', st.s > ZOOMED);
  };
  const start = () => {
    const pts = [...pointers.values()];
    if (pts.length >= 2) {
      const [a, b] = pts;
      gesture = { kind: 'pinch', st0: st, d0: Math.hypot(a.x - b.x, a.y - b.y), m0: { x: (a.x + b.x) / 2, y: (a.y + b.y) / 2 }, moved: true };
    } else if (pts.length === 1) {
      gesture = { kind: 'drag', from: pts[0], st0: st, zoomed: st.s > ZOOMED, moved: false };
    } else {
      gesture = null;
    }
  };

  box.addEventListener('pointerdown', (e) => {
    pointers.set(e.pointerId, at(e));
    try {
      box.setPointerCapture(e.pointerId);
    } catch {
      // capture is a nicety
    }
    start();
  });
  box.addEventListener('pointermove', (e) => {
    if (!pointers.has(e.pointerId) || !gesture) return;
    pointers.set(e.pointerId, at(e));
    const pts = [...pointers.values()];
    if (gesture.kind === 'pinch' && pts.length >= 2) {
      const [a, b] = pts;
      st = pinch(gesture.st0, gesture.d0, gesture.m0, Math.hypot(a.x - b.x, a.y - b.y), { x: (a.x + b.x) / 2, y: (a.y + b.y) / 2 }, view(), content());
      draw();
    } else if (gesture.kind === 'drag') {
      const p = pts[0];
      const dx = p.x - gesture.from.x;
      const dy = p.y - gesture.from.y;
      if (Math.hypot(dx, dy) > MOVE_PX) gesture.moved = true;
      if (gesture.zoomed) {
        st = pan(gesture.st0, dx, dy, view(), content());
        draw();
      }
    }
  });
  const up = (e) => {
    if (!pointers.has(e.pointerId)) return;
    const p = pointers.get(e.pointerId);
    pointers.delete(e.pointerId);
    const wasMoved = gesture ? gesture.moved : true;
    if (e.type === 'pointerup' && e.pointerType !== 'mouse' && !wasMoved && pointers.size === 0) {
      const t = now();
      if (lastTap && t - lastTap.t <= DOUBLE_TAP_MS && Math.hypot(p.x - lastTap.x, p.y - lastTap.y) <= DOUBLE_TAP_PX) {
        st = toggle(st, p.x, p.y, view(), content());
        draw();
        lastTap = null;
      } else {
        lastTap = { t, x: p.x, y: p.y };
      }
    }
    start();
  };
  box.addEventListener('pointerup', up);
  box.addEventListener('pointercancel', up);
  box.addEventListener('pointerleave', up);
  box.addEventListener('dblclick', (e) => {
    const p = at(e);
    st = toggle(st, p.x, p.y, view(), content());
    draw();
  });
  box.addEventListener('wheel', (e) => {
    e.preventDefault();
    const p = at(e);
    st = zoomAt(st, wheelFactor(e.deltaY), p.x, p.y, view(), content());
    draw();
  }, { passive: false });

  return {
    state: () => ({ ...st }),
    reset() {
      st = { s: 1, x: 0, y: 0 };
      pointers.clear();
      gesture = null;
      lastTap = null;
      draw();
    },
  };
}
