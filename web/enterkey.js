// The Enter key: of the message field, and of every form with one main
// button. The engine setting EnterSend (the message field only): 0 as
// usual on the device (sends unless on a touch screen), 1 Enter sends, 2
// Enter makes a new line. Ctrl/Meta+Enter always sends; nothing is sent
// while an input method composes.

export function touchDevice(native, win = globalThis) {
  if (native && native.kind === 'android') return true;
  if (native && native.kind === 'desktop') return false;
  try {
    return win.matchMedia('(hover: none) and (pointer: coarse)').matches;
  } catch {
    return false;
  }
}

export function enterSends(pref, touch) {
  if (pref === 1) return true;
  if (pref === 2) return false;
  return !touch;
}

export function enterAction(e, sends) {
  if (e.key !== 'Enter' || e.isComposing || e.keyCode === 229) return null;
  if (e.ctrlKey || e.metaKey) return 'send';
  if (!sends || e.shiftKey || e.altKey) return null;
  return 'send';
}

let sendsNow = !touchDevice(null);

export function setEnterSend(on) {
  sendsNow = Boolean(on);
}

export function enterSendsNow() {
  return sendsNow;
}

// A form's Enter: Enter in any of `fields` presses `button` as a click
// does, so a form submits by the one way its button does, and not while
// the button is disabled. Returns the button.
export function enterPresses(button, ...fields) {
  for (const field of fields.flat()) {
    if (!field) continue;
    field.addEventListener('keydown', (e) => {
      if (enterAction(e, true) !== 'send') return;
      e.preventDefault();
      button.click();
    });
  }
  return button;
}
