// The desktop's call-window functions: pressing the ring dialog's buttons
// from the window's own controls, and telling the program a call is open.

// Presses the answer or decline button of the ringing dialog for the
// desktop's event {group, act}; false when d is malformed or nothing of that
// kind rings any more.
export function deskRing(rings, d) {
  if (d === null || typeof d !== 'object' || typeof d.group !== 'boolean') return false;
  if (d.act !== 'answer' && d.act !== 'decline') return false;
  return rings.press(d.group, d.act === 'answer') === true;
}

const HEARTBEAT_MS = 20000;

// A setter of the "a call is open" flag. The program treats a call as over
// after 90 s without word, so while on the flag is sent again every 20 s.
// `every(f, ms)` and `stop(handle)` default to setInterval/clearInterval.
export function callFlag(desktop, send, every = (f, ms) => setInterval(f, ms), stop = (h) => clearInterval(h)) {
  let last = false;
  let beat = null;
  const post = (on) => {
    try {
      Promise.resolve(send('desk.call', { on })).catch(() => {});
    } catch {
      // The window then merely does not minimise on its close button.
    }
  };
  return function set(on) {
    on = Boolean(on);
    if (!desktop || on === last) return;
    last = on;
    if (beat !== null) {
      stop(beat);
      beat = null;
    }
    post(on);
    if (on) beat = every(() => post(true), HEARTBEAT_MS);
  };
}
