// When the group call page dials the media server again after a refused
// join, and with which credential.

export const SEAT_PAUSE_MS = 1500;
export const MAX_RETRIES = 2;

const CREDENTIAL_REFUSED = new Set(['noturn', 'auth', 'bad']);

// The retry rule of one page. next(why, auth) answers a refused join:
// {retry, auth, wait}. "seat" (the seat tag in use) retries with the same
// credential after 1,500 ms × the retry's number; a refused TURN credential
// retries at once with the mailbox secret (auth false). At most `max`
// retries in a row; joined() starts the count again.
export function makeRetry(max = MAX_RETRIES) {
  let count = 0;
  return {
    next(why, auth) {
      if (count >= max) return { retry: false, auth, wait: 0 };
      if (why === 'seat') {
        count++;
        return { retry: true, auth, wait: SEAT_PAUSE_MS * count };
      }
      if (auth && CREDENTIAL_REFUSED.has(why)) {
        count++;
        return { retry: true, auth: false, wait: 0 };
      }
      return { retry: false, auth, wait: 0 };
    },
    joined() {
      count = 0;
    },
  };
}

// Drops `socket` without its close handler (the server closes it after a
// refused join, and that close must not end the call), then redials: at
// once for a wait of 0, else after the wait unless the call ended by then.
export function later(socket, wait, redial, ended, timers = globalThis) {
  if (socket) {
    socket.onclose = null;
    try {
      socket.close();
    } catch {
      // already closed
    }
  }
  if (wait === 0) {
    redial();
    return;
  }
  timers.setTimeout(() => {
    if (!ended()) redial();
  }, wait);
}
