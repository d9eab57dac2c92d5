// The end of a call page: the final words stay a moment, then the page waits
// for its "/api/end" to leave, but never long.

export const END_WAIT_MS = 3000;

export function closeDelay(reason) {
  return reason === 'hangup' ? 700 : 1800;
}

// Settles when `request` settles (either way) or after `ms`, whichever is first.
export function settledWithin(request, ms = END_WAIT_MS, timers = globalThis) {
  return new Promise((resolve) => {
    const t = timers.setTimeout(resolve, ms);
    Promise.resolve(request).then(() => {}, () => {}).then(() => {
      timers.clearTimeout(t);
      resolve();
    });
  });
}
