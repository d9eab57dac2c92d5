// Incoming calls as the page shows them: at most one ring per kind ("one"
// and "group"), each its own card, one tone while any rings.

const slotOf = (group) => (group ? 'group' : 'one');

// ops: {show(card, {yes, no}) → close, sound() → stop, notify(kind, card) →
// notification with close, or none}.
export function makeRings(ops) {
  const slots = new Map();
  let tone = null;

  const quiet = () => {
    if (slots.size > 0 || tone === null) return;
    const stop = tone;
    tone = null;
    try {
      stop();
    } catch {
      // a tone that fails to stop is silent anyway
    }
  };

  const drop = (kind) => {
    const s = slots.get(kind);
    if (!s) return;
    slots.delete(kind);
    s.close();
    if (s.note) {
      try {
        s.note.close();
      } catch {
        // already gone
      }
    }
  };

  const rings = {
    start(group, card, yes, no) {
      const kind = slotOf(group);
      drop(kind);
      const slot = { card, note: null, close: () => {} };
      const act = (f) => () => {
        if (slots.get(kind) === slot) {
          drop(kind);
          quiet();
        }
        f();
      };
      slot.actions = { yes: act(yes), no: act(no) };
      slots.set(kind, slot);
      slot.close = ops.show(card, slot.actions) || (() => {});
      if (tone === null) {
        try {
          tone = ops.sound() || null;
        } catch {
          tone = null;
        }
      }
      rings.notify();
    },
    stop(group) {
      if (typeof group === 'boolean') drop(slotOf(group));
      else for (const kind of [...slots.keys()]) drop(kind);
      quiet();
    },
    press(group, yes) {
      const s = slots.get(slotOf(group));
      if (!s) return false;
      (yes ? s.actions.yes : s.actions.no)();
      return true;
    },
    notify() {
      for (const [kind, s] of slots) {
        if (s.note) continue;
        try {
          s.note = ops.notify(kind, s.card) || null;
        } catch {
          s.note = null;
        }
      }
    },
    ringing: (group) => slots.has(slotOf(group)),
  };
  return rings;
}

// The tone: the usual double ring, or a short quiet beep while a call page
// is open (a second call must not drown the first).
export function ringTone(inCall) {
  return inCall
    ? { hz: [440], len: 0.4, every: 4000, gain: 0.03 }
    : { hz: [440, 480], len: 2, every: 6000, gain: 0.08 };
}

// The phone's host plays its own ringtone (silent mode, vibration); the
// page stays silent there.
export function pageSound(onPhoneHost, player) {
  return onPhoneHost ? () => () => {} : player;
}
