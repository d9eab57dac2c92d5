// The caller's view of the peer's devices ringing: "answering" from one of
// them wins over a later plain ring from another, so the status stays at
// connecting and the ring-back stays off.

export function ringState() {
  let answering = false;
  let ringback = false;
  return {
    // The status text key a ring sets (or null) given the page's state.
    onRing(reason, { connected, ended }) {
      if (ended) return null;
      if (reason === 'answering') {
        answering = true;
        ringback = false;
        return connected ? null : 'connecting';
      }
      if (answering || connected) return null;
      ringback = true;
      return 'ringingThere';
    },
    stop() {
      ringback = false;
    },
    get ringback() {
      return ringback;
    },
  };
}
