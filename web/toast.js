// The pop-up line: a message shows for 4 s, fades, and is then taken out of
// the box so that old texts do not stay readable by assistive tools.

const SHOW_MS = 4000;
const EMPTY_AFTER_MS = 400;  // a little longer than the style sheet's 0.2 s fade

export function makeToast(box, timers = globalThis) {
  let hide = null;
  let empty = null;
  return function toast(msg) {
    if (msg === undefined || msg === null || String(msg) === '') return;
    if (hide !== null) timers.clearTimeout(hide);
    if (empty !== null) timers.clearTimeout(empty);
    box.textContent = String(msg);
    box.classList.add('on');
    hide = timers.setTimeout(() => {
      hide = null;
      box.classList.remove('on');
      empty = timers.setTimeout(() => {
        empty = null;
        box.textContent = '';
      }, EMPTY_AFTER_MS);
    }, SHOW_MS);
  };
}
